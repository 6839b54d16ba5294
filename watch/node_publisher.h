#pragma once
// A node's local screen published on a Unix domain socket, so the sysop
// can watch and steer a door that has no terminal of its own (`qzdoor
// --watch`), and list what every node is doing (`qzdoor --nodes`).
//
// The socket is <directory>/nodeNNN.sock, the directory being
// $QZDOOR_WATCH_DIR, else $XDG_RUNTIME_DIR/qzdoor, else run/ beside the
// program; it is made mode 0700 and the socket 0600. A peer must be the
// door's own user or root, or a member of the group named in
// $QZDOOR_WATCH_GROUP (the directory is then 0750 and the socket 0660,
// both in that group). A lock file beside the socket says which door
// owns the node: a socket without a live owner is replaced, and a second
// door on a node that is owned publishes nothing.
//
// A thread of the publisher's own serves the socket; the door's thread
// only copies its page for it when a watcher is attached (and wants one)
// and takes the watchers' keys. A watcher that attaches gets the page at
// once from the publisher's thread, whatever the door's thread is doing
// (blocked on a full line, in a file's open). At most 64 keys wait, the
// rest are dropped; a watcher's key is taken before a byte waiting on the
// caller's line only when it came first. A connection that has not said
// hello within two seconds is closed. The door never waits for a watcher: each
// watcher asks for the next page when it has drawn the last, and gets the
// latest one then; the pages in between are never sent. With no watcher
// attached the publisher sleeps in poll() and the door does nothing for
// it beyond a test of one counter per change of the screen.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/console.h"
#include "platform/host/host_machine.h"
#include "platform/host/setup_result.h"
#include "watch/watch_protocol.h"

namespace watch {

using platform::Machine;

// Where the node sockets are (without a trailing separator).
std::string WatchDirectory();
// The watch directory as a door would find it, looked at and never
// changed (for the sysop's check): a problem, when a door would publish
// nothing; else whether its owner's modes are the ones a door sets.
struct WatchDirectoryReport {
  std::string dir;
  bool exists = false;       // a door makes it when it is not there
  std::string problem;       // empty: a door can publish there
  unsigned mode = 0;         // as it is now
  unsigned wanted_mode = 0;  // as a door sets it
  bool modes_right = true;
};
WatchDirectoryReport InspectWatchDirectory();
// nodeNNN.sock for the node's three-digit text.
std::string NodeSocketName(std::string_view node_text);

// How qzdoor publishes its node (platform::host::NodePublishing).
platform::host::SetupResult<std::unique_ptr<platform::host::NodeScreen>> PublishNode(Machine& machine,
                                                                                     std::string_view node_text);

class NodePublisher : public platform::host::NodeScreen {
 public:
  // Publishes node node_text of machine; fails, with a line for the debug
  // log, when it cannot or may not (another door owns the node).
  static platform::host::SetupResult<std::unique_ptr<NodePublisher>> Start(Machine& machine,
                                                                           std::string_view node_text);
  // Stops serving and removes the socket; attached watchers see the door
  // go without an exit code unless Ended() came first.
  ~NodePublisher() override;

  // ScreenObserver: the door's thread.
  void ScreenChanged() override;
  void Flush() override;
  void Bell() override;
  // Before the door sleeps.
  void Refresh() override { Flush(); }
  // The door has ended with exit_code: the last page and the code go to
  // every watcher, and serving stops.
  void Ended(int exit_code) override;
  std::string Where() const override;

  // Keyboard: the watchers' keys, as keys of the local keyboard. ReadKey
  // gives 0 when none is waiting.
  bool KeyPressed() override;
  uint8_t ReadKey() override;

  // How many watchers' keys were dropped since the last call (more were
  // waiting than the bound allows), as a line for the debug log; empty
  // when none were.
  std::string TakeNote() override;

  // For tests: the watchers attached now.
  int watchers() const { return watchers_.load(); }

 private:
  struct Connection;
  NodePublisher(Machine& machine, std::string node_text);
  void Publish();
  void PublishFromServer();
  void TakeStatus();
  void Drain();
  void Serve();
  void Poke(int fd);
  bool PeerAllowed(int fd) const;
  static void OnActivity(void* self);

  Machine& machine_;
  std::string node_text_;
  std::string socket_path_;
  std::string lock_path_;
  int listen_fd_ = -1;
  int lock_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};  // door to publisher: a page, a status, the end
  int key_pipe_[2] = {-1, -1};   // publisher to door: keys, a page wanted
  uint32_t allowed_gid_ = 0;
  bool group_set_ = false;
  std::thread thread_;

  // The door's thread only.
  bool dirty_ = true;
  unsigned changes_ = 0;
  long last_publish_ms_ = 0;
  long last_status_ms_ = 0;
  int bells_ = 0;
  bool scan_code_next_ = false;  // an extended key's 0 has been read

  // Shared, under mutex_.
  std::mutex mutex_;
  std::string frame_;  // the latest page's 'F' payload
  uint64_t frame_serial_ = 0;
  StatusLine status_;
  long activity_since_ms_ = 0;
  // The keys waiting, each with when it came; an extended key's two bytes
  // carry the same stamp.
  struct Key {
    uint8_t code;
    int64_t since_ns;
  };
  std::deque<Key> keys_;
  unsigned long keys_dropped_ = 0;
  bool stop_ = false;
  bool ended_ = false;
  int exit_code_ = 0;

  std::atomic<int> watchers_{0};
  std::atomic<bool> page_wanted_{false};
};

}  // namespace watch
