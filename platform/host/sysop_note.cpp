/*
 * Looks at descriptor 2 afresh for each note, so a later redirection counts, and drops the text if
 * it is closed or the installed test claims its file.
 */
#include "platform/host/sysop_note.h"

#include <unistd.h>

#include "platform/host/descriptor.h"

namespace platform::host {

namespace {
std::function<bool(const struct stat&)> g_line_reaches;
}  // namespace

void SetLineReachesTest(std::function<bool(const struct stat&)> test) { g_line_reaches = std::move(test); }

void NoteForSysop(std::string_view text) {
  struct stat err {};
  if (fstat(2, &err) != 0) return;  // nowhere to write
  if (g_line_reaches && g_line_reaches(err)) return;
  WriteAll(2, text);
}

}  // namespace platform::host
