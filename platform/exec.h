#pragma once
// Running a child program: what the exec service (int 21h 4B00h) hands the
// backend that starts it, and how the child ended (4Dh).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

namespace child_end {
constexpr uint8_t kNormal = 0;
constexpr uint8_t kCtrlC = 1;
constexpr uint8_t kCriticalError = 2;
constexpr uint8_t kResident = 3;
}  // namespace child_end

struct ChildRequest {
  std::string program;            // the path exec was given
  std::string tail;               // the command tail's text, without its length and CR
  std::vector<std::string> env;   // "NAME=value"
  std::vector<uint16_t> handles;  // the handles whose table entries are open (inherited)
  uint16_t psp = 0;               // the child's PSP and the size of its block
  uint16_t block_paras = 0;
};

struct ChildOutcome {
  uint16_t load_error = 0;  // a DOS error: the child never ran
  uint8_t type = child_end::kNormal;
  uint8_t code = 0;
  // What stays resident when the child leaves something behind: paras of
  // memory whose control paragraph lies resident_at_paras paragraphs into
  // the child's block (0: the child's own block, as 31h keeps it).
  uint16_t resident_paras = 0;
  uint16_t resident_at_paras = 0;
};

// What the host asks of a child beyond DOS, set by the program before each
// exec: the milliseconds children may still run, the one running ended when
// they are used up (negative: as long as they like); and where the lines a
// child writes to its standard error go (nullptr: nowhere; never the
// sysop's terminal). The host takes what each child ran off time_left_ms,
// so children started one after another on a budget set once share it,
// and sets ended_for_time when it ended a child because the budget ran
// out. DOS has none of it; the sim ignores it.
struct ChildWatchSettings {
  int64_t time_left_ms = -1;
  void (*error_line)(std::string_view line) = nullptr;
  bool ended_for_time = false;
};
inline ChildWatchSettings child_watch;

class ChildRunner {
 public:
  virtual ~ChildRunner() = default;
  virtual ChildOutcome Run(const ChildRequest& request) = 0;
  // The memory a child needs to be loaded; less free memory is error 8.
  virtual uint16_t MemoryNeeded() const { return 0x100; }
  // Whether exec would take the file as a program at all.
  virtual bool IsRunnable(std::string_view path) = 0;
};

}  // namespace platform
