#include "platform/host/host_machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/host/process/exec.h"
#include "platform/host/host_files.h"
#include "platform/host/line/fossil_driver.h"
#include "platform/host/process/descriptor_limits.h"
#include "platform/host/line/line_relay.h"
#include "platform/host/host_bios.h"
#include "platform/host/events/end_signals.h"
#include "platform/host/host_system_log.h"
#include "platform/host/console/terminal.h"
#include "platform/host/host_texts.h"
#include "platform/host/events/idle_wait.h"
#include "watch/node_publisher.h"

extern char** environ;

namespace platform::host {

class HostClock : public Clock {
 public:
  DosDate Date() override {
    struct tm tm = Now(nullptr);
    return DosDate{static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint8_t>(tm.tm_mon + 1),
                   static_cast<uint8_t>(tm.tm_mday), static_cast<uint8_t>(tm.tm_wday)};
  }
  DosTime Time() override {
    long ns = 0;
    struct tm tm = Now(&ns);
    return DosTime{static_cast<uint8_t>(tm.tm_hour), static_cast<uint8_t>(tm.tm_min), static_cast<uint8_t>(tm.tm_sec),
                   static_cast<uint8_t>(ns / 10000000)};
  }
  // The screen is brought up to date before the door sleeps.
  std::function<void()> before_delay;
  void Delay(uint32_t delay_ms) override {
    BeforeBlocking();
    if (before_delay) before_delay();
    struct timespec ts {static_cast<time_t>(delay_ms / 1000), static_cast<long>(delay_ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }

 private:
  // The watch reads the clock on every piece of output: the broken-down
  // time is worked out once a second, not on every read.
  struct tm Now(long* ns) {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec != cached_sec_) {
      localtime_r(&ts.tv_sec, &cached_tm_);
      cached_sec_ = ts.tv_sec;
    }
    if (ns) *ns = ts.tv_nsec;
    return cached_tm_;
  }
  time_t cached_sec_ = -1;
  struct tm cached_tm_ {};
};

// Whether two descriptors (or a descriptor and a device path) reach the
// same file: one socket, one pty, one tty.
bool SameFile(const struct stat& a, const struct stat& b) {
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Standard error is the caller's line when it reaches the file of a line
// the port table may use, open or not yet: what the door writes there goes
// to the caller, not to the sysop.
bool StderrIsLine(const HostFossil& fossil) {
  struct stat err {};
  if (fstat(2, &err) != 0) return true;  // nowhere to write
  auto same_fd = [&err](int fd) {
    struct stat st {};
    return fd >= 0 && fstat(fd, &st) == 0 && SameFile(err, st);
  };
  for (uint16_t p = 0; p < 256; ++p)
    if (same_fd(fossil.InputDescriptor(p)) || same_fd(fossil.OutputDescriptor(p))) return true;
  const char* value = getenv("FOSSIL");
  PortTable table = ParsePortTable(value ? value : "", value != nullptr);
  if (table.every_port_stdio) return same_fd(0) || same_fd(1);
  for (const auto& [port, spec] : table.ports) {
    if (spec.kind == LineKind::kStdio && (same_fd(0) || same_fd(1))) return true;
    if (spec.kind == LineKind::kFd && same_fd(spec.fd)) return true;
    struct stat st {};
    if (spec.kind == LineKind::kTty && stat(spec.path.c_str(), &st) == 0 && SameFile(err, st)) return true;
  }
  return false;
}

constexpr char kLogDirVariable[] = "QZDOOR_LOG_DIR";

class HostProcess : public Process {
 public:
  HostProcess(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
  }
  std::string ProgramPath() override {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
  }
  const std::vector<std::string>& Args() override { return args_; }
  std::string LogDirectory() override {
    std::string dir = GetEnv(kLogDirVariable);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
  }
  std::string GetEnv(std::string_view name) override {
    const char* v = getenv(std::string(name).c_str());
    return v ? v : "";
  }
  std::vector<std::string> Environment() override {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return env;
  }
  void WriteStdout(std::string_view text) override { WriteAll(1, text); }
  void WriteStderr(std::string_view text) override { WriteAll(2, text); }
  bool EndRequested() override { return platform::host::EndRequested(); }
  bool StdoutIsTerminal() override { return isatty(1) == 1; }
  void NoteForSysop(std::string_view text) override {
    if (!stderr_is_line || !stderr_is_line()) WriteAll(2, text);
  }
  std::function<bool()> stderr_is_line;

 private:
  static void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::write(fd, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  std::vector<std::string> args_;
};

// The driver stays resident while a child runs: it sends out what it
// holds, steps aside for the child, and takes the line back afterwards.
class FossilLineHandoff : public LineHandoff {
 public:
  explicit FossilLineHandoff(HostFossil& fossil) : fossil_(fossil) {}
  bool Begin(int& in_fd, int& out_fd, bool& telnet) override {
    port_ = -1;
    for (uint16_t p = 0; p < 256 && port_ < 0; ++p)
      if (fossil_.InputDescriptor(p) >= 0) port_ = p;
    if (port_ < 0) return false;
    auto port = static_cast<uint16_t>(port_);
    fossil_.Flush(port, kFlushMs);
    fossil_.Suspend(port);
    in_fd = fossil_.InputDescriptor(port);
    out_fd = fossil_.OutputDescriptor(port);
    telnet = fossil_.Telnet(port);
    if (in_fd >= 0 && out_fd >= 0) return true;
    fossil_.Resume(port);
    return false;
  }
  void End() override {
    if (port_ >= 0) fossil_.Resume(static_cast<uint16_t>(port_));
  }

 private:
  static constexpr int kFlushMs = 10000;
  HostFossil& fossil_;
  int port_ = -1;
};

// The console tells one observer; the sysop's terminal and the node's
// watchers both want to know.
class ScreenFanout : public ScreenObserver {
 public:
  HostTerminal* terminal = nullptr;
  NodePublisher* publisher = nullptr;
  void ScreenChanged() override {
    if (terminal) terminal->ScreenChanged();
    if (publisher) publisher->ScreenChanged();
  }
  void Flush() override {
    if (terminal) terminal->Flush();
    if (publisher) publisher->Flush();
  }
  void Bell() override {
    if (terminal) terminal->Bell();
    if (publisher) publisher->Bell();
  }
  void Refresh() {
    if (terminal) terminal->Refresh();
    if (publisher) publisher->Refresh();
  }
};

namespace {

// A door started with fd 0, 1 or 2 closed would find its next file there,
// and its own or a child's messages inside it. The inherited descriptors
// were just taken: they say which of the three is closed.
bool FillStandardDescriptors() {
  for (int fd = 0; fd < 3; ++fd)
    if (!InheritedDescriptor(fd)) {
      int null_fd = open("/dev/null", O_RDWR);
      if (null_fd >= 0 && null_fd != fd) {
        dup2(null_fd, fd);
        close(null_fd);
      }
    }
  return true;
}

}  // namespace

// A drop file's descriptor goes into the resident driver's port table.
class HostCallerLine : public CallerLine {
 public:
  explicit HostCallerLine(HostFossil& fossil) : fossil_(fossil) {}
  LineOffer OfferDescriptor(uint16_t port, int descriptor, bool telnet) override {
    return fossil_.OfferDescriptor(port, descriptor, telnet);
  }
  std::string WhyNoDriver(uint16_t port) override { return fossil_.WhyNoDriver(port); }
  bool StandardInputIsACallersLine() override { return platform::host::StandardInputIsACallersLine(); }

 private:
  HostFossil& fossil_;
};

// The descriptors the door was given are taken before it opens anything,
// the /dev/null put in place of a closed standard one included.
HostMachine::HostMachine(int argc, char** argv)
    : HostMachine((TakeInheritedDescriptors(), FillStandardDescriptors(), std::make_unique<HostKeyboard>()), argc, argv) {}

HostMachine::HostMachine(std::unique_ptr<HostKeyboard> keyboard, int argc, char** argv)
    : Machine(*keyboard, TextBuffers::kColourScreen),
      keyboard_(std::move(keyboard)),
      files_(std::make_unique<HostFiles>()),
      clock_(std::make_unique<HostClock>()),
      process_(std::make_unique<HostProcess>(argc, argv)) {
  host_dos_ = std::make_unique<HostDos>(*this, *files_);
  dos_ = &host_dos_->services();
  // int 21h 30h: the host answers as DOS 6.22.
  HookInterrupt(0x21, [](Registers& r) {
    if (r.ah() != 0x30) return false;
    r.ax = 0x1606;
    r.bx = 0;
    r.cx = 0;
    return true;
  });
  InstallHostBios(*this);
  fossil_ = InstallHostFossil(*this);
  line_handoff_ = std::make_unique<FossilLineHandoff>(*fossil_);
  process_->stderr_is_line = [f = fossil_.get()] { return StderrIsLine(*f); };
  host_dos_->runner().SetLineHandoff(line_handoff_.get());
  caller_line_ = std::make_unique<HostCallerLine>(*fossil_);
  // A chroot or a container may have the log socket elsewhere.
  const char* log_socket = getenv("QZDOOR_SYSLOG_SOCKET");
  system_log_ = std::make_unique<HostSystemLog>(log_socket && *log_socket ? log_socket : HostSystemLog::kDefaultSocket);
}

HostMachine::~HostMachine() {
  {
    std::lock_guard<std::mutex> lk(ticker_mu_);
    ticker_stop_ = true;
  }
  ticker_cv_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  if (terminal_) SetWaitNotice(nullptr);
  SetTerminalHangupTest(nullptr);
  host_dos_->runner().after_child = nullptr;
  console().SetObserver(nullptr);
  keyboard_->SetTerminal(nullptr);
  keyboard_->SetSecondKeyboard(nullptr);
  clock_->before_delay = nullptr;
  publisher_.reset();
  terminal_.reset();
}

void HostMachine::ObserveScreen() {
  if (!terminal_ && !publisher_) return;
  if (!fanout_) fanout_ = std::make_unique<ScreenFanout>();
  ScreenFanout* f = fanout_.get();
  f->terminal = terminal_.get();
  f->publisher = publisher_.get();
  console().SetObserver(f);
  clock_->before_delay = [f] { f->Refresh(); };
}

void HostMachine::AttachTerminal() {
  if (terminal_) return;
  terminal_ = HostTerminal::Open(*this);
  if (!terminal_) return;
  HostTerminal* t = terminal_.get();
  HostFossil* fossil = fossil_.get();
  // A visit with a caller on a line goes on without the sysop's screen;
  // a local visit has lost its only user.
  t->on_gone = [fossil] {
    if (!fossil->AnyLineUp()) RequestEnd();
  };
  SetTerminalHangupTest([t, fossil] { return fossil->AnyLineUp() && t->TakeHangupSignal(); });
  keyboard_->SetTerminal(t);
  host_dos_->runner().after_child = [t] { t->Repaint(); };
  ObserveScreen();
  // A listening line blocks until its caller comes: the sysop sees why.
  SetWaitNotice([this](const std::string& text) {
    console().Write(text);
    console().Write("\r\n");
    if (fanout_) fanout_->Refresh();
  });
}

std::string HostMachine::PublishNode(std::string_view node_text) {
  if (publisher_) return {};
  std::string note;
  publisher_ = NodePublisher::Start(*this, node_text, note);
  if (publisher_) {
    publisher_->line_input_since = [f = fossil_.get()] { return f->OldestInputNs(); };
    keyboard_->SetSecondKeyboard(publisher_.get());
    ObserveScreen();
  } else if (!note.empty()) {
    // Without a BBS's terminal the watch is the sysop's only view of the
    // node: a node that cannot offer it says why where the sysop looks.
    system_log_->Write(LogLevel::kWarning, text::kNodePrefix + std::string(node_text) + ": " + note);
  }
  return note;
}

void HostMachine::ProgramEnded(int exit_code) {
  if (publisher_) publisher_->Ended(exit_code);
}

std::vector<std::string> HostMachine::TakeDebugNotes() {
  std::vector<std::string> notes = fossil_->TakeNotes();
  for (std::string note : {system_log_->TakeNote(), publisher_ ? publisher_->TakeNote() : std::string()})
    if (!note.empty()) notes.push_back(std::move(note));
  return notes;
}

DosFiles& HostMachine::files() { return *files_; }
Clock& HostMachine::clock() { return *clock_; }

// Until the ticker runs: the seconds from the kernel's coarse clock, which
// never runs ahead of the one the watch reads, and the events; the top bit
// keeps these apart from the word's values. No lock and no system call.
uint64_t HostMachine::WatchStamp() {
  if (ticking_.load(std::memory_order_acquire)) return WatchEvents().load(std::memory_order_relaxed);
  uint64_t events = WatchEvents().load(std::memory_order_relaxed);
  return 1ull << 63 | (static_cast<uint64_t>(time(nullptr)) << 24 ^ (events & 0xFFFFFF));
}

const std::atomic<uint64_t>* HostMachine::WatchWord() {
  if (!ticking_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lk(ticker_mu_);
    if (!ticker_.joinable()) ticker_ = std::thread([this] { Tick(); });
    ticking_.store(true, std::memory_order_release);
  }
  return &WatchEvents();
}

void HostMachine::Tick() {
  std::unique_lock<std::mutex> lk(ticker_mu_);
  while (!ticker_stop_) {
    // A wait for as long as the second has left, not until a moment: the
    // clock may be set, or faked for a test.
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    auto left = std::chrono::nanoseconds(1000000000L - ts.tv_nsec);
    if (ticker_cv_.wait_for(lk, left, [this] { return ticker_stop_; })) break;
    WatchEvents().fetch_add(1, std::memory_order_relaxed);
  }
}
Process& HostMachine::process() { return *process_; }
CallerLine& HostMachine::caller_line() { return *caller_line_; }
SystemLog& HostMachine::system_log() { return *system_log_; }

void HostMachine::UseSystemLogSocket(const std::string& path) { system_log_ = std::make_unique<HostSystemLog>(path); }

}  // namespace platform::host
