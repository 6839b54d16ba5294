#pragma once
// Descriptors as the host modules hold them: one owner that closes what it
// opened, and the few questions asked of any descriptor.
#include <sys/stat.h>

#include <string_view>

namespace platform::host {

// Owns one descriptor and closes it when it goes; -1 holds nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes what is held and holds fd instead.
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Both ends of a pipe, each owned.
struct UniquePipe {
  UniqueFd read, write;
  // pipe2 with flags; false (both ends empty) when it fails.
  bool Open(int flags);
};

// Writes all of bytes (a blocking descriptor); false when it stops early.
bool WriteAll(int fd, std::string_view bytes);

bool IsSocket(int fd);
// A Unix 98 pty's slave end.
bool IsPtySlave(int fd);
// Whether two files are one: a character device by its device number
// (one tty, one pty), anything else by device and inode (one socket).
bool SameFile(const struct stat& a, const struct stat& b);
// Two descriptors that reach one file.
bool SameFile(int a, int b);

}  // namespace platform::host
