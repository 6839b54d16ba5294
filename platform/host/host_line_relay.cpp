#include "platform/host/host_line_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/host_child.h"
#include "platform/host/telnet_codec.h"

namespace platform::host {

namespace {

constexpr int kPollMs = 20;
constexpr std::size_t kChunk = 16 * 1024;

bool IsSocket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

// A socket line is read and written with MSG_DONTWAIT: its description,
// which the BBS shares, is left as it came.
int SetNonBlocking(int fd, bool on) {
  if (IsSocket(fd)) return -1;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  int old = flags;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (flags != old) fcntl(fd, F_SETFL, flags);
  return old;
}

// Reads what is there; false at end of file or on a hard error.
bool ReadInto(int fd, std::string& buf, bool encode, TelnetCodec* decoder) {
  uint8_t chunk[kChunk];
  ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
  if (n < 0 && errno == ENOTSOCK) n = ::read(fd, chunk, sizeof chunk);
  if (n > 0) {
    if (decoder)
      decoder->Decode(chunk, static_cast<std::size_t>(n), buf);
    else if (encode)
      TelnetCodec::Encode(chunk, static_cast<std::size_t>(n), buf);
    else
      buf.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(n));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

bool WriteFrom(int fd, std::string& buf) {
  ssize_t n = ::send(fd, buf.data(), buf.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = ::write(fd, buf.data(), buf.size());
  if (n > 0) {
    buf.erase(0, static_cast<std::size_t>(n));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

}  // namespace

int RelayUntilExit(pid_t pid, int line_in, int line_out, int child_in, int child_out,
                   const std::function<void()>& each_pass) {
  int old_in = SetNonBlocking(line_in, true);
  int old_out = line_out == line_in ? -1 : SetNonBlocking(line_out, true);
  SetNonBlocking(child_in, true);
  SetNonBlocking(child_out, true);
  // The line was negotiated before the child started; this codec carries
  // on from there, keeping every byte (no CR folding) for the child.
  TelnetPolicy policy = LinePolicy();
  policy.fold_cr = false;
  TelnetCodec decoder(policy);
  decoder.AssumeAgreed();
  std::string to_child, to_line;
  bool line_open = true, child_out_open = true;
  int status = 0, quiet_polls = 0;
  bool exited = false;
  for (;;) {
    if (!exited) {
      pid_t r = WaitKept(pid, &status, false);
      exited = r == pid || (r < 0 && errno != EINTR && errno != EAGAIN);
    }
    // After the child has ended, what it wrote still goes out; a pipe kept
    // open by something it left running is given up once it stays quiet.
    if (exited && to_line.empty() && (!child_out_open || quiet_polls > 10)) break;
    if (!line_open && child_in >= 0) {
      ::close(child_in);  // the caller is gone: the child reads end of file
      child_in = -1;
      to_child.clear();
    }
    pollfd p[4];
    nfds_t n = 0;
    int i_line_in = -1, i_child_out = -1, i_line_out = -1, i_child_in = -1;
    auto add = [&](int fd, short ev) {
      p[n] = pollfd{fd, ev, 0};
      return static_cast<int>(n++);
    };
    if (line_open && child_in >= 0 && to_child.size() < kChunk) i_line_in = add(line_in, POLLIN);
    if (child_out_open && to_line.size() < 2 * kChunk) i_child_out = add(child_out, POLLIN);
    if (line_open && !to_line.empty()) i_line_out = add(line_out, POLLOUT);
    if (child_in >= 0 && !to_child.empty()) i_child_in = add(child_in, POLLOUT);
    int got = n ? poll(p, n, kPollMs) : (usleep(kPollMs * 1000), 0);
    if (got < 0 && errno != EINTR) break;
    quiet_polls = got > 0 ? 0 : quiet_polls + 1;
    auto ready = [&](int i, short ev) { return i >= 0 && (p[i].revents & (ev | POLLHUP | POLLERR)); };
    if (ready(i_line_in, POLLIN) && !ReadInto(line_in, to_child, false, &decoder)) line_open = false;
    // Answers to the caller's requests go between the child's pieces, and
    // wait in the codec while the caller is not reading.
    if (decoder.HasReplies() && to_line.size() < 2 * kChunk) decoder.TakeReplies(to_line);
    if (ready(i_child_out, POLLIN) && !ReadInto(child_out, to_line, true, nullptr)) child_out_open = false;
    if (ready(i_line_out, POLLOUT) && !WriteFrom(line_out, to_line)) line_open = false;
    if (ready(i_child_in, POLLOUT) && !WriteFrom(child_in, to_child)) to_child.clear();
    if (!line_open) to_line.clear();
    if (each_pass) each_pass();
  }
  if (!exited)
    WaitKept(pid, &status, true);
  if (child_in >= 0) ::close(child_in);
  if (old_in >= 0) fcntl(line_in, F_SETFL, old_in);
  if (old_out >= 0) fcntl(line_out, F_SETFL, old_out);
  return status;
}

}  // namespace platform::host
