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
std::string ExitReasonText(int code);
std::string ErrorCodeText(int code);
std::string HexWord(uint16_t value);
// An entry in the run-error log ERRORnnn.LOG for a command that could not
// be started at all, so the sysop finds a broken protocol template.
void LogCommandNotStarted(std::string_view command, uint16_t result);
// An entry in the system log, under the node's name.
void SystemLogEntry(platform::LogLevel level, std::string_view entry);

}  // namespace door
