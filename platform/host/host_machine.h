#pragma once
// The Linux machine: the real product's platform.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine.h"

namespace platform::host {

class HostFiles;
class HostClock;
class HostProcess;
class HostKeyboard;
class HostDos;
class HostTerminal;
class HostFossil;
class LineHandoff;
class HostCallerLine;
class HostSystemLog;
class NodePublisher;
class ScreenFanout;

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
  // The local screen and keyboard on the node's watch socket (watch/node_publisher.h).
  std::string PublishNode(std::string_view node_text) override;
  // The program has ended with exit_code: watchers get the last screen and
  // the code.
  void ProgramEnded(int exit_code);
  std::vector<std::string> TakeDebugNotes() override;
  NodePublisher* publisher() { return publisher_.get(); }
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
  std::unique_ptr<HostKeyboard> keyboard_;
  std::unique_ptr<HostFiles> files_;
  std::unique_ptr<HostClock> clock_;
  std::unique_ptr<HostProcess> process_;
  std::unique_ptr<HostDos> host_dos_;
  std::unique_ptr<HostTerminal> terminal_;
  std::unique_ptr<HostFossil> fossil_;
  std::unique_ptr<LineHandoff> line_handoff_;
  std::unique_ptr<HostCallerLine> caller_line_;
  std::unique_ptr<HostSystemLog> system_log_;
  std::unique_ptr<NodePublisher> publisher_;
  std::unique_ptr<ScreenFanout> fanout_;
  void ObserveScreen();
};

}  // namespace platform::host
