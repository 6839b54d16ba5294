#include "watch/node_publisher.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host/events/idle_wait.h"
#include "platform/host/host_clock.h"
#include "platform/machine.h"
#include "platform/node_status.h"
#include "watch/watch_texts.h"

namespace watch {

using platform::Console;
using platform::CurrentNodeStatus;
using platform::kScreenCols;
using platform::kScreenRows;
using platform::Linear;
using platform::NodeStatus;
using platform::SetActivityListener;
using platform::host::AddPendingTest;
using platform::host::AddWaitDescriptor;
using platform::host::InputStampNs;
using platform::host::RemovePendingTest;
using platform::host::RemoveWaitDescriptor;
using platform::host::SetupFailure;
using platform::host::SetupResult;

namespace {

// While output runs a page is taken at most this often for the watchers;
// the clock is looked at once every kCheckEvery changes.
constexpr long kPublishIntervalMs = 20;
constexpr unsigned kCheckEvery = 256;
// How often the caller's details are read again while the door waits.
constexpr long kStatusIntervalMs = 1000;
constexpr std::size_t kMaxConnections = 16;
// A peer that has not said hello by then is closed: silent peers must not
// hold the slots.
constexpr long kHelloWithinMs = 2000;
constexpr std::size_t kMaxKeys = 64;
// How long a watcher that comes waits for held scrolls to settle.
constexpr long kSettleWaitMs = 100;
constexpr std::size_t kReadBytes = 4096;

long NowMs() { return platform::host::CoarseMonotonicMs(); }

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string ProgramDirectory() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string(slash == 0 ? "/" : ".") : path.substr(0, slash);
}

// Only a directory of the door user's own carries the node sockets.
bool DirectoryOurs(const struct stat& st) { return S_ISDIR(st.st_mode) && st.st_uid == geteuid(); }

// The group may list the sockets too, so that `--nodes` and `--watch`
// find the nodes for its members; the lock files stay the door's.
mode_t DirectoryMode(bool group_set) { return group_set ? 0750 : 0700; }

// The group QZDOOR_WATCH_GROUP names, when it is set; false when no such
// group exists.
bool WatchGroup(bool& group_set, gid_t& gid, std::string& name) {
  group_set = false;
  name = Env("QZDOOR_WATCH_GROUP");
  if (name.empty()) return true;
  struct group gr {};
  struct group* found = nullptr;
  std::vector<char> buf(16384);
  if (getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
  group_set = true;
  gid = found->gr_gid;
  return true;
}

// The directory is the door user's own: made if missing, refused when it is
// not a directory of ours, and its mode set whatever it was.
SetupResult<> MakeDirectory(const std::string& dir, bool group_set, gid_t gid) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return SetupFailure{dir + ": " + std::strerror(errno), errno};
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return SetupFailure{dir + ": " + std::strerror(errno), errno};
  struct stat st {};
  std::string why;
  bool ok = fstat(fd, &st) == 0 && DirectoryOurs(st);
  if (!ok) {
    why = dir + ": " + std::strerror(EPERM);
  } else if (group_set) {
    ok = fchown(fd, static_cast<uid_t>(-1), gid) == 0 && fchmod(fd, DirectoryMode(true)) == 0;
  } else {
    ok = fchmod(fd, DirectoryMode(false)) == 0;
  }
  if (!ok && why.empty()) why = dir + ": " + std::strerror(errno);
  close(fd);
  if (!ok) return SetupFailure{why};
  return platform::host::Done{};
}

bool NodeTextUsable(std::string_view node) {
  if (node.empty()) return false;
  for (char c : node)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

bool SendSome(int fd, std::string& out) {
  while (!out.empty()) {
    ssize_t n = send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

}  // namespace

std::string WatchDirectory() {
  if (std::string d = Env("QZDOOR_WATCH_DIR"); !d.empty()) return d;
  if (std::string x = Env("XDG_RUNTIME_DIR"); !x.empty() && x[0] == '/') return x + "/qzdoor";
  std::string prog = ProgramDirectory();
  return (prog == "/" ? std::string() : prog) + "/run";
}

WatchDirectoryReport InspectWatchDirectory() {
  WatchDirectoryReport r;
  r.dir = WatchDirectory();
  bool group_set = false;
  gid_t gid = 0;
  std::string group_name;
  if (!WatchGroup(group_set, gid, group_name)) {
    r.problem = std::string(text::kWatchNoGroup) + group_name;
    return r;
  }
  r.wanted_mode = DirectoryMode(group_set);
  struct stat st {};
  if (lstat(r.dir.c_str(), &st) != 0) {
    if (errno != ENOENT) r.problem = r.dir + ": " + std::strerror(errno);
    return r;
  }
  r.exists = true;
  if (S_ISLNK(st.st_mode) && stat(r.dir.c_str(), &st) != 0) {
    r.problem = r.dir + ": " + std::strerror(errno);
    return r;
  }
  if (!DirectoryOurs(st)) {
    r.problem = r.dir + (S_ISDIR(st.st_mode) ? ": owned by another user" : ": not a directory");
    return r;
  }
  r.mode = st.st_mode & 07777;
  r.modes_right = r.mode == r.wanted_mode && (!group_set || st.st_gid == gid);
  return r;
}

std::string NodeSocketName(std::string_view node_text) { return "node" + std::string(node_text) + ".sock"; }

struct NodePublisher::Connection {
  int fd = -1;
  long accepted_ms = 0;
  Session session;
  std::string out;
  uint64_t sent_serial = 0;
  bool wants = false;    // asked for the next page
  bool closing = false;  // closed once out is sent
  bool watching = false;
};

NodePublisher::NodePublisher(Machine& machine, std::string node_text)
    : machine_(machine), node_text_(std::move(node_text)) {}

SetupResult<std::unique_ptr<NodePublisher>> NodePublisher::Start(Machine& machine, std::string_view node_text) {
  if (!NodeTextUsable(node_text)) {
    return SetupFailure{std::string(text::kWatchNotPublished) + text::kWatchBadNode};
  }
  std::unique_ptr<NodePublisher> p(new NodePublisher(machine, std::string(node_text)));
  std::string group_name;
  gid_t gid = 0;
  if (!WatchGroup(p->group_set_, gid, group_name))
    return SetupFailure{std::string(text::kWatchNotPublished) + text::kWatchNoGroup + group_name};
  p->allowed_gid_ = gid;
  std::string dir = WatchDirectory();
  if (auto made = MakeDirectory(dir, p->group_set_, p->allowed_gid_); !made)
    return SetupFailure{text::kWatchNotPublished + made.why()};
  std::string base = dir + "/node" + p->node_text_;
  p->socket_path_ = dir + "/" + NodeSocketName(p->node_text_);
  struct sockaddr_un addr {};
  if (p->socket_path_.size() >= sizeof addr.sun_path) {
    return SetupFailure{std::string(text::kWatchNotPublished) + text::kWatchPathLong + p->socket_path_};
  }
  // Whoever holds the lock owns the node. The door that ends removes the
  // file while it still holds it, so a lock taken on a file that is no
  // longer the one at the path is taken again.
  p->lock_path_ = base + ".lock";
  for (int tries = 0; tries < 3 && p->lock_fd_ < 0; ++tries) {
    int fd = open(p->lock_path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      return SetupFailure{text::kWatchNotPublished + p->lock_path_ + ": " + std::strerror(errno)};
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return SetupFailure{text::kWatchNodeTaken + p->node_text_ + text::kWatchNodeTakenEnd};
    }
    struct stat held {
    }, named{};
    if (fstat(fd, &held) == 0 && stat(p->lock_path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      p->lock_fd_ = fd;
    else
      close(fd);
  }
  if (p->lock_fd_ < 0) {
    return SetupFailure{text::kWatchNodeTaken + p->node_text_ + text::kWatchNodeTakenEnd};
  }
  // A socket still there was left by a door that died.
  unlink(p->socket_path_.c_str());
  p->listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p->socket_path_.c_str(), p->socket_path_.size() + 1);
  if (p->listen_fd_ < 0 || bind(p->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(p->socket_path_.c_str(), p->group_set_ ? 0660 : 0600) != 0 ||
      (p->group_set_ && chown(p->socket_path_.c_str(), static_cast<uid_t>(-1), p->allowed_gid_) != 0) ||
      listen(p->listen_fd_, 8) != 0 || pipe2(p->wake_pipe_, O_NONBLOCK | O_CLOEXEC) != 0 ||
      pipe2(p->key_pipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
    std::string why = text::kWatchNotPublished + p->socket_path_ + ": " + std::strerror(errno);
    if (p->listen_fd_ >= 0) unlink(p->socket_path_.c_str());
    return SetupFailure{why};
  }
  p->status_.node = p->node_text_;
  p->activity_since_ms_ = NowMs();
  p->TakeStatus();
  AddWaitDescriptor(p->key_pipe_[0]);
  // Keys taken from the pipe and not yet read leave nothing to wake a wait.
  AddPendingTest(p.get(), [raw = p.get()] { return raw->KeyPressed(); });
  SetActivityListener(OnActivity, p.get());
  // Signals are the door's: the publisher's thread takes none of them.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  NodePublisher* self = p.get();
  p->thread_ = std::thread([self] { self->Serve(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return p;
}

std::string NodePublisher::Where() const { return text::kWatchSocket + socket_path_; }

SetupResult<std::unique_ptr<platform::host::NodeScreen>> PublishNode(Machine& machine, std::string_view node_text) {
  auto started = NodePublisher::Start(machine, node_text);
  if (!started) return SetupFailure{started.why()};
  return std::unique_ptr<platform::host::NodeScreen>(std::move(started.value()));
}

NodePublisher::~NodePublisher() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    Poke(wake_pipe_[1]);
    thread_.join();
  }
  SetActivityListener(nullptr, nullptr);
  if (key_pipe_[0] >= 0) {
    RemoveWaitDescriptor(key_pipe_[0]);
    RemovePendingTest(this);
  }
  if (listen_fd_ >= 0) {
    unlink(socket_path_.c_str());
    close(listen_fd_);
  }
  if (lock_fd_ >= 0) unlink(lock_path_.c_str());
  for (int fd : {wake_pipe_[0], wake_pipe_[1], key_pipe_[0], key_pipe_[1], lock_fd_})
    if (fd >= 0) close(fd);
}

void NodePublisher::Poke(int fd) {
  char c = 1;
  ssize_t n = write(fd, &c, 1);
  (void)n;  // a full pipe has been poked already
}

void NodePublisher::OnActivity(void* self) {
  auto* p = static_cast<NodePublisher*>(self);
  {
    std::lock_guard<std::mutex> lock(p->mutex_);
    p->activity_since_ms_ = NowMs();
  }
  p->TakeStatus();
  // The door may now run a child for minutes: a watcher who comes in the
  // meantime gets the page as it was left.
  p->Publish();
}

void NodePublisher::TakeStatus() {
  NodeStatus s = CurrentNodeStatus();
  std::lock_guard<std::mutex> lock(mutex_);
  status_.user_name = s.user_name;
  status_.location = s.location;
  status_.time_left = s.time_left;
  status_.activity = s.activity;
}

void NodePublisher::Publish() {
  Console& con = machine_.console();
  std::string f = FramePayload(con.Page(), con.WhereX(), con.WhereY(), bells_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frame_.swap(f);
    ++frame_serial_;
  }
  bells_ = 0;
  dirty_ = false;
  changes_ = 0;
  last_publish_ms_ = NowMs();
  Poke(wake_pipe_[1]);
}

// A page taken on the publisher's thread for a watcher that has just come,
// while the door's thread may be writing the screen: a page caught halfway
// through a change is followed by the door's own at its next wait. Held
// scrolls leave the rows above a bottom row stale for a whole run of
// lines, a page no moment of the screen ever showed: it is taken once they
// are settled, which the door's thread does before it waits for anything.
// Should it not come soon, the last page the door took goes instead. The
// reads of the video buffer and the cursor are not the door's thread's,
// and are left out of the thread checker's view.
__attribute__((no_sanitize("thread"))) void NodePublisher::PublishFromServer() {
  Console& con = machine_.console();
  const long since = NowMs();
  while (!con.ScrollsSettled()) {
    if (NowMs() - since >= kSettleWaitMs) return;
    std::this_thread::yield();
  }
  const volatile uint8_t* page = machine_.memory().At(Linear(con.VideoSegment(), 0));
  uint8_t cells[kScreenCols * kScreenRows * 2];
  for (std::size_t i = 0; i < sizeof cells; ++i) cells[i] = page[i];
  int col = con.WhereX(), row = con.WhereY();
  std::string f = FramePayload(cells, col, row, 0);
  std::lock_guard<std::mutex> lock(mutex_);
  frame_.swap(f);
  ++frame_serial_;
}

void NodePublisher::ScreenChanged() {
  if (watchers_.load(std::memory_order_relaxed) == 0) return;
  dirty_ = true;
  if (++changes_ < kCheckEvery) return;
  changes_ = 0;
  if (NowMs() - last_publish_ms_ >= kPublishIntervalMs) Publish();
}

void NodePublisher::Bell() {
  if (watchers_.load(std::memory_order_relaxed) == 0) return;
  ++bells_;
  dirty_ = true;
}

void NodePublisher::Drain() {
  char buf[64];
  while (read(key_pipe_[0], buf, sizeof buf) > 0) {
  }
}

void NodePublisher::Flush() {
  Drain();
  long now = NowMs();
  if (now - last_status_ms_ >= kStatusIntervalMs) {
    last_status_ms_ = now;
    TakeStatus();
  }
  bool wanted = page_wanted_.exchange(false);
  if (wanted || (dirty_ && watchers_.load(std::memory_order_relaxed) > 0)) Publish();
}

void NodePublisher::Ended(int exit_code) {
  if (!thread_.joinable()) return;
  Publish();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    exit_code_ = exit_code;
  }
  Poke(wake_pipe_[1]);
  thread_.join();
}

bool NodePublisher::KeyPressed() {
  Drain();
  int64_t since = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keys_.empty()) return false;
    if (scan_code_next_) return true;
    since = keys_.front().since_ns;
  }
  // The caller's byte that came first is taken first.
  return !line_input_since || since <= line_input_since();
}

uint8_t NodePublisher::ReadKey() {
  Drain();
  std::lock_guard<std::mutex> lock(mutex_);
  if (keys_.empty()) return 0;
  uint8_t k = keys_.front().code;
  keys_.pop_front();
  scan_code_next_ = k == 0 && !scan_code_next_;
  return k;
}

std::string NodePublisher::TakeNote() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (keys_dropped_ == 0) return {};
  std::string note = text::kWatchKeysDropped + std::to_string(keys_dropped_) + text::kWatchKeysDroppedMore +
                     std::to_string(kMaxKeys) + text::kWatchKeysDroppedEnd;
  keys_dropped_ = 0;
  return note;
}

// ---- the publisher's thread ----

void NodePublisher::Serve() {
  std::vector<std::unique_ptr<Connection>> conns;
  auto drop = [&](std::size_t i) {
    if (conns[i]->watching) watchers_.fetch_sub(1);
    close(conns[i]->fd);
    conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
  };
  for (;;) {
    std::vector<pollfd> p;
    p.push_back({wake_pipe_[0], POLLIN, 0});
    p.push_back({listen_fd_, static_cast<short>(conns.size() < kMaxConnections ? POLLIN : 0), 0});
    for (auto& c : conns) p.push_back({c->fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
    // Woken in time to close a peer that stays silent.
    int timeout_ms = -1;
    long now_ms = NowMs();
    for (auto& c : conns)
      if (c->session.purpose() == Session::Purpose::kNone) {
        long left = std::max(0L, c->accepted_ms + kHelloWithinMs - now_ms);
        timeout_ms = timeout_ms < 0 ? static_cast<int>(left) : std::min(timeout_ms, static_cast<int>(left));
      }
    if (poll(p.data(), p.size(), timeout_ms) < 0 && errno != EINTR) break;
    char buf[kReadBytes];
    while (read(wake_pipe_[0], buf, sizeof buf) > 0) {
    }

    bool stop = false, ended = false;
    int code = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop = stop_;
      ended = ended_;
      code = exit_code_;
    }
    if (stop) break;

    if (p[1].revents & POLLIN) {
      for (;;) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        if (conns.size() >= kMaxConnections || !PeerAllowed(fd)) {
          close(fd);
          continue;
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->accepted_ms = NowMs();
        conns.push_back(std::move(c));
      }
    }

    // What the peers sent: only connections that were polled have revents.
    for (std::size_t i = 0, pi = 2; i < conns.size(); ++pi) {
      Connection& c = *conns[i];
      short ev = pi < p.size() && p[pi].fd == c.fd ? p[pi].revents : 0;
      bool keep = true;
      if (ev & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          keep = false;
        } else if (n > 0 && !c.closing) {
          Session::Asks asks;
          keep = c.session.Feed(buf, static_cast<std::size_t>(n), asks);
          if (keep && asks.hello) {
            std::string v = kMagic;
            v.push_back(static_cast<char>(kVersion));
            v += node_text_;
            c.out += Message('V', v);
            if (c.session.purpose() == Session::Purpose::kNodeLine) {
              std::lock_guard<std::mutex> lock(mutex_);
              StatusLine s = status_;
              s.seconds = (NowMs() - activity_since_ms_) / 1000;
              c.out += Message('S', StatusPayload(s));
              c.closing = true;
            } else {
              c.watching = true;
              watchers_.fetch_add(1);
              PublishFromServer();
              // The page as it stands goes with the answer; the door takes
              // a fresh one of its own at its next wait.
              {
                std::lock_guard<std::mutex> lock(mutex_);
                c.out += Message('F', frame_);
                c.sent_serial = frame_serial_;
              }
              page_wanted_ = true;
              Poke(key_pipe_[1]);
            }
          }
          if (keep && asks.ready) c.wants = true;
          if (keep && !asks.keys.empty()) {
            int64_t now = InputStampNs();
            std::lock_guard<std::mutex> lock(mutex_);
            // An extended key is queued whole or not at all; what the bound
            // leaves no room for is dropped, counted for the debug log.
            for (std::size_t k = 0; k < asks.keys.size(); k += asks.keys[k] == 0 ? 2 : 1) {
              std::size_t len = asks.keys[k] == 0 ? 2 : 1;
              if (keys_.size() + len > kMaxKeys) {
                keys_dropped_ += asks.keys.size() - k;
                break;
              }
              for (std::size_t j = 0; j < len && k + j < asks.keys.size(); ++j)
                keys_.push_back(Key{asks.keys[k + j], now});
            }
            Poke(key_pipe_[1]);
          }
        }
      }
      if (keep && c.session.purpose() == Session::Purpose::kNone && NowMs() - c.accepted_ms >= kHelloWithinMs)
        keep = false;
      if (keep) {
        ++i;
      } else {
        drop(i);
      }
    }

    // Pages: the latest one to each watcher that has drawn the last.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& c : conns) {
        if (!c->watching || frame_serial_ == 0 || c->sent_serial == frame_serial_) continue;
        if (ended || (c->wants && c->out.empty())) {
          c->out += Message('F', frame_);
          c->sent_serial = frame_serial_;
          c->wants = false;
        }
      }
    }
    if (ended) {
      std::string e;
      e.push_back(static_cast<char>(code & 0xFF));
      e.push_back(static_cast<char>((code >> 8) & 0xFF));
      for (auto& c : conns)
        if (c->watching) c->out += Message('E', e);
    }
    for (std::size_t i = 0; i < conns.size();) {
      Connection& c = *conns[i];
      bool ok = SendSome(c.fd, c.out);
      if (!ok || (c.closing && c.out.empty()) || ended) {
        drop(i);
      } else {
        ++i;
      }
    }
    if (ended) break;
  }
  while (!conns.empty()) drop(conns.size() - 1);
}

bool NodePublisher::PeerAllowed(int fd) const {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  if (cred.uid == geteuid() || cred.uid == 0) return true;
  if (!group_set_) return false;
  if (cred.gid == allowed_gid_) return true;
#ifdef SO_PEERGROUPS
  gid_t groups[256];
  socklen_t glen = sizeof groups;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &glen) == 0)
    for (std::size_t i = 0; i < glen / sizeof(gid_t); ++i)
      if (groups[i] == allowed_gid_) return true;
#endif
  return false;
}

}  // namespace watch
