#pragma once
// The Linux machine: the real product's platform, and the one place where
// the host's modules are wired to one another (by plain callbacks; the
// guest's interrupts are the programs' boundary, not the modules').
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/host/setup_result.h"
#include "platform/machine.h"

namespace platform::host {

class HostFiles;
class HostClock;
class HostProcess;
class HostKeyboard;
class HostDos;
class HostTerminal;
class HostFossil;
class HostCallerLine;
class HostSystemLog;
class ScreenFanout;

// What a node's watch (watch/node_publisher.h, beside the door's wiring)
// plugs into the machine: it is told of the screen as the sysop's terminal
// is, and its keys come in as a second keyboard.
class NodeScreen : public ScreenObserver, public Keyboard {
 public:
  // Before the door sleeps.
  virtual void Refresh() = 0;
  // The program has ended with exit_code.
  virtual void Ended(int exit_code) = 0;
  // A line for the debug log: where the node is published.
  virtual std::string Where() const = 0;
  // What it dropped since the last call, as a line for the debug log;
  // empty when nothing was.
  virtual std::string TakeNote() = 0;
  // When the oldest byte waiting on the caller's line came (InputStampNs),
  // INT64_MAX when none: the watchers' keys that came later wait for it.
  std::function<int64_t()> line_input_since;
};

// Publishes node node_text of machine, or says in one line why not.
using NodePublishing =
    std::function<SetupResult<std::unique_ptr<NodeScreen>>(Machine& machine, std::string_view node_text)>;

class HostMachine : public Machine {
 public:
  HostMachine(int argc, char** argv);
  ~HostMachine() override;

  const Conventions& conventions() const override { return HostConventions(); }
  DosFiles& files() override;
  Clock& clock() override;
  Process& process() override;
  CallerLine& caller_line() override;
  SystemLog& system_log() override;
  uint64_t WatchStamp() override;
  const std::atomic<uint64_t>* WatchWord() override;

  // Draws the console on the controlling terminal and takes its keys, when
  // there is one and it is not the caller's line (see console/terminal.h).
  // The program calls it; a test's host machine stays headless.
  void AttachTerminal();
  // The resident FOSSIL driver on int 14h; it owns the caller's line.
  HostFossil& fossil() { return *fossil_; }
  // How the node's screen is published: set by the program (qzdoor's
  // main); unset, PublishNode publishes nothing.
  void SetNodePublishing(NodePublishing publishing) { publishing_ = std::move(publishing); }
  std::string PublishNode(std::string_view node_text) override;
  // The program has ended with exit_code: watchers get the last screen and
  // the code.
  void ProgramEnded(int exit_code);
  std::vector<std::string> TakeDebugNotes() override;
  NodeScreen* node_screen() { return node_screen_.get(); }
  // The system log's socket instead of /dev/log (a test's own).
  void UseSystemLogSocket(const std::string& path);

 private:
  HostMachine(std::unique_ptr<HostKeyboard> keyboard, int argc, char** argv);
  // Moves the watch word on at each second, once a program's output asks
  // for the word.
  void Tick();
  std::thread ticker_;
  std::mutex ticker_mu_;
  std::condition_variable ticker_cv_;
  bool ticker_stop_ = false;
  std::atomic<bool> ticking_{false};
  void ObserveScreen();

  std::unique_ptr<HostKeyboard> keyboard_;
  std::unique_ptr<HostFiles> files_;
  std::unique_ptr<HostClock> clock_;
  std::unique_ptr<HostProcess> process_;
  std::unique_ptr<HostDos> host_dos_;
  std::unique_ptr<HostTerminal> terminal_;
  std::unique_ptr<HostFossil> fossil_;
  std::unique_ptr<HostCallerLine> caller_line_;
  std::unique_ptr<HostSystemLog> system_log_;
  NodePublishing publishing_;
  std::unique_ptr<NodeScreen> node_screen_;
  std::unique_ptr<ScreenFanout> fanout_;
};

}  // namespace platform::host
