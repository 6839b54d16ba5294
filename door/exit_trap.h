#pragma once
// The door's last word: the terminate line, the error logs and the exit
// code for the BBS.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/system_log.h"

namespace door {

void Trapexit();
void TerminateText(int code);
std::string HexWord(uint16_t value);
// An entry in the run-error log ERRORnnn.LOG for a command that could not
// be started at all, so the sysop finds a broken protocol template;
// program: what could not be started (on DOS the whole command).
void LogCommandNotStarted(std::string_view program, uint16_t result);

// The setting an end that is about to come is due to, in the sysop's
// words ("COM1 is not in FOSSIL=..."): the exit trap logs it beside the
// design's entry, on a machine that names set-up faults. Empty: none.
void NoteSetupFault(std::string note);
// A set-up mistake that does not end the door (a listing directory that
// is not there): an entry of its own in ERRORnnn.ERR, the system log and
// standard error, on a machine that names set-up faults.
void LogSetupWarning(std::string_view note);
// A name as the full path the door used (the current directory in front
// of a relative one), so the sysop sees in which directory it looked.
std::string FullName(const std::string& name);
// An entry in the system log, under the node's name.
void SystemLogEntry(platform::LogLevel level, std::string_view entry);

}  // namespace door
