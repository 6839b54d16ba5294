/*
 * Runs one directory search at a time over the machine's file services, keeping its place and the
 * found entry in a single shared record. A find-first call starts the search, FindNextEntry moves
 * it on, and the Entry functions read what the last call left there. So read or delete an entry
 * only after error 0 and before the next find.
 */
#include "prune/dir_search.h"

#include <algorithm>
#include <cstring>

#include "platform/dos.h"
#include "platform/machine.h"

namespace prune {

namespace {

// The pruner's search lives in a DTA of its own, set for each call and
// the one before it put back after it.
platform::SearchRec g_dta;

// Host names have no 8.3 limit; the longest a Linux file system allows.
constexpr std::size_t kUnlimitedName = 255;

}  // namespace

void FindFirstEntry(std::string_view pattern, uint8_t attrs, uint16_t& error) {
  platform::DtaScope own(platform::M().files(), &g_dta);
  error = platform::M().files().FindFirst(pattern, attrs);
}

void FindFirstName(std::string_view pattern, uint8_t attrs, uint16_t& error) {
  platform::DtaScope own(platform::M().files(), &g_dta);
  error = platform::M().files().FindFirstNames(pattern, attrs);
}

void FindFirstToDelete(std::string_view pattern, uint8_t attrs, std::function<bool(std::string_view)> doomed,
                       uint16_t& error) {
  platform::DtaScope own(platform::M().files(), &g_dta);
  error = platform::M().files().FindFirstToDelete(pattern, attrs, std::move(doomed));
}

void FindNextEntry(uint16_t& error) {
  platform::DtaScope own(platform::M().files(), &g_dta);
  error = platform::M().files().FindNext();
}

uint16_t DeleteFoundEntry(std::string_view name) {
  platform::DtaScope own(platform::M().files(), &g_dta);
  return platform::M().files().DeleteFound(name);
}

std::size_t EntryNameLimit() {
  const auto& conv = platform::M().conventions();
  // The 1 is the dot: 8 + 1 + 3 = 12. A max_name of 0 means no limit.
  return conv.max_name == 0 ? kUnlimitedName : conv.max_name + 1 + conv.max_ext;
}

void EntryName(char* buffer, std::size_t buffer_size, int& length) {
  // Tests the longest possible name, not this one: with a limit of 12, an 11-byte buffer is
  // refused even for "A.TXT".
  if (buffer_size < EntryNameLimit()) {
    length = -1;
    return;
  }
  // No terminating zero is written; callers must use length.
  std::size_t n = std::min(g_dta.name.size(), buffer_size);
  std::memcpy(buffer, g_dta.name.data(), n);
  length = static_cast<int>(n);
}

uint8_t EntryAttr() { return g_dta.attr; }
uint32_t EntrySize() { return g_dta.size; }
uint16_t EntryTime() { return g_dta.time; }
uint16_t EntryDate() { return g_dta.date; }

unsigned CountMatches(std::string_view pattern, uint8_t attrs) {
  platform::SearchRec dta;
  platform::DtaScope own(platform::M().files(), &dta);
  unsigned n = 0;
  // Any error ends the count, so a failed first search gives 0.
  for (uint16_t err = platform::M().files().FindFirst(pattern, attrs); err == 0; err = platform::M().files().FindNext())
    ++n;
  return n;
}

}  // namespace prune
