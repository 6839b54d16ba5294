#pragma once
// What an end is called: the exit codes' reasons and the run-time error
// numbers' messages, as the exit trap writes them and the visit's line and
// the sysop's check repeat them.
#include <string>

namespace door {

// The reason in the error log's words ("Carrier Lost"); the number itself
// for a code with none.
std::string ExitReasonText(int code);
// The terminate line's words ("Carrier lost"); nullptr for a code the
// terminate line names nothing for.
const char* TerminateReasonText(int code);
// A run-time error as the run-error log writes it: its category, then its
// message or its number ("I/O ERROR : Disk write error").
std::string ErrorCodeText(int code);

}  // namespace door
