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
  // A missing or refusing log socket loses the copy, never the door's end.
  void Write(LogLevel level, std::string_view message) override;

 private:
  std::string socket_path_;
};

}  // namespace platform::host
