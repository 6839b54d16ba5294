#pragma once
// The host's system log: syslog datagrams (ident "qzdoor", facility user)
// to the local log socket, where journald or a syslog daemon reads them.
#include <string>

#include "platform/system_log.h"

namespace platform::host {

class HostSystemLog : public SystemLog {
 public:
  static constexpr char kDefaultSocket[] = "/dev/log";
  explicit HostSystemLog(std::string socket_path = kDefaultSocket) : socket_path_(std::move(socket_path)) {}
  // A missing or refusing log socket loses the copy, never the door's end:
  // the copy is sent without waiting, and one the socket will not take
  // now is dropped.
  void Write(LogLevel level, std::string_view message) override;
  // How many copies were dropped since the last call, as a line for the
  // debug log; empty when none were.
  std::string TakeNote();

 private:
  std::string socket_path_;
  unsigned long refused_ = 0;
};

}  // namespace platform::host
