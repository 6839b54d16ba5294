#include "platform/host/host_machine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "platform/host/console/keyboard.h"
#include "platform/host/console/terminal.h"
#include "platform/host/events/signals.h"
#include "platform/host/host_bios.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_dos.h"
#include "platform/host/host_files.h"
#include "platform/host/host_process.h"
#include "platform/host/host_system_log.h"
#include "platform/host/host_texts.h"
#include "platform/host/line/fossil_driver.h"
#include "platform/host/process/descriptor_limits.h"
#include "platform/host/sysop_note.h"

namespace platform::host {

// The console tells one observer; the sysop's terminal and the node's
// watchers both want to know.
class ScreenFanout : public ScreenObserver {
 public:
  HostTerminal* terminal = nullptr;
  NodeScreen* node = nullptr;
  void ScreenChanged() override {
    if (terminal) terminal->ScreenChanged();
    if (node) node->ScreenChanged();
  }
  void Flush() override {
    if (terminal) terminal->Flush();
    if (node) node->Flush();
  }
  void Bell() override {
    if (terminal) terminal->Bell();
    if (node) node->Bell();
  }
  void Refresh() {
    if (terminal) terminal->Refresh();
    if (node) node->Refresh();
  }
};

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

namespace {

// A door started with fd 0, 1 or 2 closed would find its next file there,
// and its own or a child's messages inside it. The inherited descriptors
// were just taken: they say which of the three is closed.
bool FillStandardDescriptors() {
  for (int fd = 0; fd < 3; ++fd)
    if (!InheritedDescriptor(fd)) {
      UniqueFd null_fd(open("/dev/null", O_RDWR));
      if (null_fd && null_fd.fd() != fd)
        dup2(null_fd.fd(), fd);
      else
        null_fd.Release();  // it landed on fd itself
    }
  return true;
}

}  // namespace

// The descriptors the door was given are taken before it opens anything,
// the /dev/null put in place of a closed standard one included.
HostMachine::HostMachine(int argc, char** argv)
    : HostMachine((TakeInheritedDescriptors(), FillStandardDescriptors(), std::make_unique<HostKeyboard>()), argc,
                  argv) {}

HostMachine::HostMachine(std::unique_ptr<HostKeyboard> keyboard, int argc, char** argv)
    : Machine(*keyboard, TextBuffers::kColourScreen),
      keyboard_(std::move(keyboard)),
      files_(std::make_unique<HostFiles>()),
      clock_(std::make_unique<HostClock>()),
      process_(std::make_unique<HostProcess>(argc, argv)) {
  host_dos_ = std::make_unique<HostDos>(*this, *files_);
  dos_ = &host_dos_->services();
  // The port table is read here, once; the driver, the check of where
  // standard error goes and the sysop's terminal all use the driver's.
  fossil_ = std::make_unique<HostFossil>(memory(), ReadPortTable());
  HostFossil* fossil = fossil_.get();
  InstallHostBios(*this, [] { NoteIdleCall(); });
  HookInterrupt(0x14, [fossil](Registers& r) { return fossil->Answer(r); });
  SetLineReachesTest([fossil](const struct stat& file) { return fossil->Reaches(file); });
  fossil->ReportTableErrors();
  HostChildRunner& runner = host_dos_->runner();
  runner.lend_line = [fossil](int& in_fd, int& out_fd, bool& telnet) {
    return fossil->LendLine(in_fd, out_fd, telnet);
  };
  runner.take_line_back = [fossil] { fossil->TakeLineBack(); };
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
  SetTerminalHangupTest(nullptr);
  SetLineReachesTest(nullptr);
  fossil_->on_init = nullptr;
  fossil_->wait_notice = nullptr;
  host_dos_->runner().after_child = nullptr;
  console().SetObserver(nullptr);
  keyboard_->SetTerminal(nullptr);
  keyboard_->SetSecondKeyboard(nullptr);
  clock_->before_delay = nullptr;
  node_screen_.reset();
  terminal_.reset();
}

void HostMachine::ObserveScreen() {
  if (!terminal_ && !node_screen_) return;
  if (!fanout_) fanout_ = std::make_unique<ScreenFanout>();
  ScreenFanout* f = fanout_.get();
  f->terminal = terminal_.get();
  f->node = node_screen_.get();
  console().SetObserver(f);
  clock_->before_delay = [f] { f->Refresh(); };
}

void HostMachine::AttachTerminal() {
  if (terminal_) return;
  terminal_ = HostTerminal::Open(*this, fossil_->port_table());
  if (!terminal_) return;
  HostTerminal* t = terminal_.get();
  HostFossil* fossil = fossil_.get();
  fossil->on_init = [t](uint16_t port) { t->PortInitialised(port); };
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
  fossil->wait_notice = [this](const std::string& text) {
    console().Write(text);
    console().Write("\r\n");
    if (fanout_) fanout_->Refresh();
  };
}

std::string HostMachine::PublishNode(std::string_view node_text) {
  if (node_screen_ || !publishing_) return {};
  auto started = publishing_(*this, node_text);
  if (!started) {
    // Without a BBS's terminal the watch is the sysop's only view of the
    // node: a node that cannot offer it says why where the sysop looks.
    system_log_->Write(LogLevel::kWarning, text::kNodePrefix + std::string(node_text) + ": " + started.why());
    return started.why();
  }
  node_screen_ = std::move(started.value());
  node_screen_->line_input_since = [f = fossil_.get()] { return f->OldestInputNs(); };
  keyboard_->SetSecondKeyboard(node_screen_.get());
  ObserveScreen();
  return node_screen_->Where();
}

void HostMachine::ProgramEnded(int exit_code) {
  if (node_screen_) node_screen_->Ended(exit_code);
}

std::vector<std::string> HostMachine::TakeDebugNotes() {
  std::vector<std::string> notes = fossil_->TakeNotes();
  for (std::string note : {system_log_->TakeNote(), node_screen_ ? node_screen_->TakeNote() : std::string()})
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
