/*
 * Puts words to the numbers the door can end with, by searching two constant tables. Exit codes
 * and run-time errors have a table each because their numbers overlap: 2 is "Time Limit Exceeded"
 * as an exit code but "File not found" as an error. A number without an entry is still reported as
 * digits, except for the terminate line, which gets nullptr.
 */
#include "door/exit_reasons.h"

#include "kit/text.h"

namespace door {

namespace {

struct Reason {
  int code;
  const char* terminate;  // nullptr: no terminate text
  const char* log;
};

// Codes 0 to 8 must keep a terminate text: TerminateText prints it for them without testing for
// nullptr.
constexpr Reason kReasons[] = {
    {0, "Normal termination", "Normal Termination"},
    {1, "Carrier lost", "Carrier Lost"},
    {2, "Time limit exceeded", "Time Limit Exceeded"},
    {3, "User inactivity timeout", "User Inactivity Timeout"},
    {4, "Door.Sys file not found", "Cannot Find Door.Sys"},
    {5, "Exitinfo.Bbs file not found", "Cannot Find ExitInfo.Bbs"},
    {6, "Directory read/change error", "Directory Change/Read Error"},
    {7, "Character Transmit Timeout", "CTS Timeout"},
    {8, "RAXIT Semaphore forced Exit", "Forced Exit via RAXIT Semaphore"},
    {9, nullptr, "File Lock Timeout"},
    {10, nullptr, "User Logged Off"},
    {255, nullptr, "Sysop Hit Ctrl-Break!"},
};

// Gives nullptr for an unlisted code, which callers must test; an entry found stays valid, as the
// table is constant.
const Reason* ReasonOf(int code) {
  for (const auto& r : kReasons)
    if (r.code == code) return &r;
  return nullptr;
}

struct ErrorMessage {
  int code;
  const char* text;
};

// The category is not stored here: ErrorCodeText derives it from the number's range.
constexpr ErrorMessage kErrorMessages[] = {
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Bad file handle"},
    {12, "Bad file access code"},
    {15, "Bad drive number"},
    {16, "Can't remove current dir"},
    {17, "Can't rename across drives"},
    {100, "Disk read error, read past eof on Typed File"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Bad numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown diskette unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown diskette type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check"},
    {202, "Stack overflow"},
    {203, "Heap overflow (Not enough memory to run)"},
    {204, "Bad pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Bad floating point operation"},
};

}  // namespace

std::string ExitReasonText(int code) {
  const Reason* r = ReasonOf(code);
  return r ? r->log : kit::Decimal(code);
}

std::string ErrorCodeText(int code) {
  // The range alone picks the category, listed or not: 152 gives "CRITICAL ERROR : Drive not
  // ready", 120 gives "I/O ERROR : 120". Zero, negative numbers and 250 upwards count as unknown.
  std::string category = code >= 1 && code <= 99      ? "DOS ERROR : "
                         : code >= 100 && code <= 149 ? "I/O ERROR : "
                         : code >= 150 && code <= 199 ? "CRITICAL ERROR : "
                         : code >= 200 && code <= 249 ? "FATAL ERROR : "
                                                      : "UNKNOWN ERROR : ";
  for (const auto& m : kErrorMessages)
    if (m.code == code) return category + m.text;
  return category + kit::Decimal(code);
}

const char* TerminateReasonText(int code) {
  const Reason* r = ReasonOf(code);
  // nullptr arises in two ways: 42 has no entry at all, while 9 has one with log words only.
  return r ? r->terminate : nullptr;
}

}  // namespace door
