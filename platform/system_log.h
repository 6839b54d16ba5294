#pragma once
// The system log: where a sysop with many nodes looks for every node's
// ends (the entries of the error logs, copied).
#include <string_view>

namespace platform {

enum class LogLevel { kInfo, kWarning, kError };

class SystemLog {
 public:
  virtual ~SystemLog() = default;
  virtual void Write(LogLevel level, std::string_view message) = 0;
};

}  // namespace platform
