#include "platform/host/line/fossil_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "platform/host/descriptor.h"
#include "platform/host/host_tcp_count.h"
#include "platform/host/host_texts.h"
#include "platform/host/process/descriptor_limits.h"
#include "platform/host/sysop_note.h"
#include "platform/sysop_text.h"

namespace platform::host {

namespace {

constexpr uint16_t kSignature = 0x1954;
constexpr uint16_t kRevisionAndTop = 0x051B;  // revision 5, functions up to 1Bh
constexpr uint16_t kProbePort = 0x00FF;
// What a line holds when a child is to have it goes out first, for at most this long.
constexpr int kLendFlushMs = 10000;

}  // namespace

HostFossil::HostFossil(Memory& memory, PortTable table) : memory_(memory), table_(std::move(table)) {
  InstallEndSignals();
}

void HostFossil::Say(std::string_view text) const { NoteForSysop(text::kFossilNote + EscapedForSysop(text) + "\n"); }

void HostFossil::Note(std::string_view text) {
  Say(text);
  notes_.push_back(text::kFossilNote + EscapedForSysop(text));
}

std::vector<std::string> HostFossil::TakeNotes() { return std::exchange(notes_, {}); }

void HostFossil::ReportTableErrors() {
  for (const auto& e : table_.errors) Note(e);
}

bool HostFossil::Reaches(const struct stat& file) const {
  auto same = [&file](int fd) {
    struct stat st {};
    return fd >= 0 && fstat(fd, &st) == 0 && SameFile(file, st);
  };
  for (const auto& [port, line] : lines_)
    if (same(line->in_fd()) || same(line->out_fd())) return true;
  return PortTableReaches(table_, file, -1);
}

HostFossil::~HostFossil() = default;

HostLine* HostFossil::Line(uint16_t port, bool open) {
  auto it = lines_.find(port);
  if (it != lines_.end()) return it->second.get();
  if (!open) return nullptr;
  const LineSpec* found = table_.Find(port);
  if (!found) return nullptr;
  LineSpec spec = *found;
  if (table_.utf8_every_line) spec.utf8 = true;
  resolved_.valid = false;
  LineNotice notice = wait_notice ? wait_notice : [this](const std::string& text) { Say(text); };
  auto opened = OpenerFor(spec.kind)(spec, notice);
  if (!opened) {
    Note("COM" + std::to_string(port + 1) + ": " + opened.why());
    open_errors_[port] = opened.why();
    return nullptr;
  }
  auto line = std::make_unique<HostLine>(spec);
  line->Start(std::move(opened.value()));
  acked_at_open_[port] = TcpBytesSent(line->out_fd());
  return (lines_[port] = std::move(line)).get();
}

bool HostFossil::Answer(Registers& r) {
  uint8_t function = r.ah();
  if ((function == 0x04 || function == 0x1C) && on_init) on_init(r.dx);
  if ((function == 0x04 || function == 0x1C) && r.dx == kProbePort) {
    if (!table_.every_port_stdio && table_.ports.empty()) return false;
    r.ax = kSignature;
    r.bx = kRevisionAndTop;
    return true;
  }
  if (function == 0x04 || function == 0x1C) {
    if (!table_.Find(r.dx)) return false;
    HostLine* line = Line(r.dx, true);
    if (!line) return false;
    r.ax = kSignature;
    r.bx = kRevisionAndTop;
    return true;
  }
  // A door speaks to one port: the table and the line are looked up once.
  if (!resolved_.valid || resolved_.port != r.dx) {
    resolved_.port = r.dx;
    resolved_.has_driver = table_.Find(r.dx) != nullptr;
    resolved_.line = Line(r.dx, false);
    resolved_.valid = true;
  }
  if (!resolved_.has_driver) return false;
  HostLine* line = resolved_.line;
  switch (function) {
    case 0x03: {
      if (!line) {
        r.ax = 0x6000;  // never initialised: nothing waiting, no carrier
        return true;
      }
      r.ax = line->StatusCall();
      return true;
    }
    case 0x02: {
      // Receive with wait, as the standard has it; the door asks only
      // after function 03h said a character is waiting.
      if (!line) {
        r.ax = 0;
        return true;
      }
      line->Pump(true);
      while (!line->InputWaiting() && line->Carrier()) {
        line->WaitReadable(100);
        line->Pump(true);
      }
      r.ax = line->InputWaiting() ? line->TakeByte() : 0;
      return true;
    }
    case 0x0B: {
      if (!line) {
        r.ax = 0;
        return true;
      }
      uint8_t ch = r.al();
      r.ax = line->WriteCall(&ch, 1) == 1 ? 1 : 0;
      return true;
    }
    case 0x19: {
      if (!line) {
        r.ax = 0;
        return true;
      }
      // ES:DI in the real-mode space; a block that wraps past offset FFFFh
      // wraps within the segment, as on the PC.
      std::vector<uint8_t> wrapped;
      const uint8_t* bytes = nullptr;
      if (static_cast<uint32_t>(r.di) + r.cx <= 0x10000) {
        bytes = memory_.At(Linear(r.es, r.di));
      } else {
        wrapped.resize(r.cx);
        for (uint16_t i = 0; i < r.cx; ++i) wrapped[i] = memory_.Peek(r.es, static_cast<uint16_t>(r.di + i));
        bytes = wrapped.data();
      }
      r.ax = static_cast<uint16_t>(line->WriteCall(bytes, r.cx));
      return true;
    }
    default:
      // 0Fh flow control and the rest: the host's lines pace themselves.
      return true;
  }
}

LineOffer HostFossil::OfferDescriptor(uint16_t port, int descriptor, bool telnet) {
  if (table_.ports.count(port) || lines_.count(port)) return LineOffer::kPortTableNamed;
  bool open = descriptor >= 0 && fcntl(descriptor, F_GETFD) >= 0;
  LineOffer offer = !open                              ? LineOffer::kNotOpen
                    : !InheritedDescriptor(descriptor) ? LineOffer::kNotGiven
                                                       : LineOffer::kTaken;
  // A terminal's telnet, if any, ends at the program that relays it (a
  // BBS that runs the door on a pty): IAC on it would reach the caller as
  // text or be taken apart twice.
  if (offer == LineOffer::kTaken && isatty(descriptor) == 1) {
    telnet = false;
    offer = LineOffer::kTakenAsTerminal;
  } else if (offer == LineOffer::kTaken && telnet && table_.door32_plain) {
    telnet = false;
    offer = LineOffer::kTakenPlain;
  }
  LineSpec spec;
  spec.kind = LineKind::kFd;
  spec.fd = descriptor;
  spec.telnet = telnet;
  table_.ports[port] = spec;
  resolved_.valid = false;
  return offer;
}

bool StandardInputIsACallersLine() {
  if (IsSocket(0)) return true;
  if (!IsPtySlave(0)) return false;
  // A shell with job control runs each command in a process group of its
  // own; a BBS that forks onto a pty and execs leaves the door in the
  // session's first group.
  pid_t foreground = tcgetpgrp(0);
  if (foreground < 0) return true;  // not our controlling terminal
  return getpgrp() == getsid(0);
}

std::string HostFossil::WhyNoDriver(uint16_t port) const {
  std::string com = "COM" + std::to_string(port + 1);
  if (!table_.Find(port)) return com + text::kNotInTable + EscapedForSysop(table_.text) + "\"";
  if (auto it = open_errors_.find(port); it != open_errors_.end()) return com + ": " + EscapedForSysop(it->second);
  return {};
}

std::optional<uint64_t> HostFossil::BytesSent() const {
  if (lines_.empty()) return std::nullopt;
  uint64_t total = 0;
  for (const auto& [port, line] : lines_) {
    auto at_open = acked_at_open_.find(port);
    std::optional<uint64_t> now = TcpBytesSent(line->out_fd());
    if (!now || at_open == acked_at_open_.end() || !at_open->second) return std::nullopt;
    total += *now - *at_open->second;
  }
  return total;
}

int HostFossil::InputDescriptor(uint16_t port) const {
  auto it = lines_.find(port);
  return it == lines_.end() ? -1 : it->second->in_fd();
}

int HostFossil::OutputDescriptor(uint16_t port) const {
  auto it = lines_.find(port);
  return it == lines_.end() ? -1 : it->second->out_fd();
}

bool HostFossil::Telnet(uint16_t port) const {
  auto it = lines_.find(port);
  return it != lines_.end() && it->second->telnet();
}

int64_t HostFossil::OldestInputNs() const {
  int64_t oldest = INT64_MAX;
  for (const auto& [port, line] : lines_) oldest = std::min(oldest, line->OldestInputNs());
  return oldest;
}

bool HostFossil::AnyLineUp() const {
  for (const auto& [port, line] : lines_)
    if (line->LineUp()) return true;
  return false;
}

bool HostFossil::Flush(uint16_t port, int timeout_ms) {
  HostLine* line = Line(port, false);
  return !line || line->Flush(timeout_ms);
}

void HostFossil::Suspend(uint16_t port) {
  if (HostLine* line = Line(port, false)) line->Suspend();
}

void HostFossil::Resume(uint16_t port) {
  if (HostLine* line = Line(port, false)) line->Resume();
}

bool HostFossil::LendLine(int& in_fd, int& out_fd, bool& telnet) {
  lent_port_ = -1;
  for (const auto& [port, line] : lines_)
    if (line->in_fd() >= 0) {
      lent_port_ = port;
      break;
    }
  if (lent_port_ < 0) return false;
  auto port = static_cast<uint16_t>(lent_port_);
  Flush(port, kLendFlushMs);
  Suspend(port);
  in_fd = InputDescriptor(port);
  out_fd = OutputDescriptor(port);
  telnet = Telnet(port);
  if (in_fd >= 0 && out_fd >= 0) return true;
  Resume(port);
  lent_port_ = -1;
  return false;
}

void HostFossil::TakeLineBack() {
  if (lent_port_ >= 0) Resume(static_cast<uint16_t>(lent_port_));
  lent_port_ = -1;
}

}  // namespace platform::host
