#pragma once
// A simulated PC for tests: DOS conventions, an in-memory file system, a
// clock that moves only when the test (or a delay) moves it, a keyboard
// queue, and settings for what the machine reports.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/sim/sim_bios.h"
#include "platform/sim/sim_files.h"
#include "platform/sim/sim_fossil.h"

namespace platform::sim {

class SimClock : public Clock {
 public:
  DosDate Date() override;
  DosTime Time() override;
  void Delay(uint32_t delay_ms) override {
    if (on_use) on_use(delay_ms);
    now_ms_ += delay_ms;
    delayed_ms_ += delay_ms;
  }

  void Set(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int hundredths = 0);
  void Advance(uint64_t ms) { now_ms_ += ms; }
  uint64_t delayed_ms() const { return delayed_ms_; }
  int64_t now_ms() const { return now_ms_; }
  // Run before each read of the clock (with 0) and each delay (with its
  // length): a test moves its clock here, as time passes while the
  // program waits, or looks at the machine before the clock moves.
  std::function<void(uint32_t delay_ms)> on_use;

 private:
  int64_t now_ms_ = 0;  // since 1970-01-01 00:00 local
  uint64_t delayed_ms_ = 0;
};

class SimKeyboard : public Keyboard {
 public:
  bool KeyPressed() override { return !keys_.empty(); }
  uint8_t ReadKey() override;
  void Push(std::string_view keys) {
    for (char c : keys) keys_.push_back(static_cast<uint8_t>(c));
  }
  void PushExtended(uint8_t scan) {
    keys_.push_back(0);
    keys_.push_back(scan);
  }
  std::size_t pending() const { return keys_.size(); }

 private:
  std::deque<uint8_t> keys_;
};

class SimProcess : public Process {
 public:
  std::string ProgramPath() override { return program_path; }
  const std::vector<std::string>& Args() override { return args; }
  std::string GetEnv(std::string_view name) override;
  std::vector<std::string> Environment() override { return env; }
  void WriteStdout(std::string_view text) override { out.append(text); }
  void WriteStderr(std::string_view text) override { err.append(text); }
  void SetEnv(std::string_view name, std::string_view value);
  bool EndRequested() override { return end_requested; }

  bool end_requested = false;  // as a host's SIGTERM would set it
  std::string program_path = "C:\\DOOR\\QZDOOR.EXE";
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string out, err;
};

// Records the descriptors a drop file offers and answers as the test
// sets it up: descriptors 0 to 2 are open, no port table names a port.
class SimCallerLine : public CallerLine {
 public:
  struct Offer {
    uint16_t port;
    int descriptor;
    bool telnet;
  };
  LineOffer OfferDescriptor(uint16_t port, int descriptor, bool telnet) override;
  bool StandardInputIsACallersLine() override { return stdin_is_callers_line; }
  std::vector<int> open_descriptors = {0, 1, 2};
  bool stdin_is_callers_line = false;
  std::vector<uint16_t> named_ports;
  std::vector<Offer> offers;
};

class SimSystemLog : public SystemLog {
 public:
  struct Entry {
    LogLevel level;
    std::string message;
  };
  void Write(LogLevel level, std::string_view message) override { entries.push_back({level, std::string(message)}); }
  std::vector<Entry> entries;
};

class SimDos;  // sim_exec.h

class SimMachine : public Machine {
 public:
  SimMachine();
  ~SimMachine() override;

  // Memory blocks, PSP, EMS, XMS, exec and the scripted children.
  SimDos& sim_dos() { return *sim_dos_; }

  const Conventions& conventions() const override { return DosConventions(); }
  DosFiles& files() override { return files_; }
  Clock& clock() override { return clock_; }
  Process& process() override { return process_; }
  CallerLine& caller_line() override { return caller_line_; }
  SystemLog& system_log() override { return system_log_; }
  uint64_t WatchStamp() override;
  SimCallerLine& sim_caller_line() { return caller_line_; }
  SimSystemLog& sim_system_log() { return system_log_; }

  SimFiles& fs() { return files_; }
  SimClock& sim_clock() { return clock_; }
  SimKeyboard& keyboard() { return *keyboard_; }
  SimProcess& proc() { return process_; }
  SimFossil& fossil() { return *fossil_; }
  SimBios& bios() { return *bios_; }

  // What int 21h 30h reports (major, minor).
  uint8_t dos_major = 6, dos_minor = 22;

 private:
  explicit SimMachine(std::unique_ptr<SimKeyboard> keyboard);
  std::unique_ptr<SimKeyboard> keyboard_;
  SimClock clock_;
  SimFiles files_;
  SimProcess process_;
  SimCallerLine caller_line_;
  SimSystemLog system_log_;
  std::unique_ptr<SimDos> sim_dos_;
  std::unique_ptr<SimFossil> fossil_;
  std::unique_ptr<SimBios> bios_;
};

// Installs a fresh sim machine for the lifetime of a test.
class ScopedSimMachine {
 public:
  ScopedSimMachine();
  ~ScopedSimMachine();
  SimMachine& operator*() { return *machine_; }
  // A fresh machine in place of the current one, for a table of cases.
  void Reset();
  SimMachine* operator->() { return machine_.get(); }

 private:
  std::unique_ptr<SimMachine> machine_;
  Machine* previous_;
};

}  // namespace platform::sim
