#pragma once
// What a visit came to, kept as it goes for the one line the host's
// system log gets a visit: who came, what was offered and sent, how, and
// how it ended. The door's own files and texts know nothing of it.
#include <cstdint>
#include <optional>
#include <string>

namespace door {

struct VisitFacts {
  uint16_t offered = 0;    // listings offered
  uint16_t sent = 0;       // listings sent (all offered, once a transfer went through)
  char protocol = 0;       // key of the last transfer: 'X', 'Y', 'Z'; 'C' the local copy; 0 none
  bool run_error = false;  // the end was a run-time error, not an exit code
};

extern VisitFacts Visit;

void ResetVisitFacts();

// The line: "node 001: visit: caller "John Doe", listings offered 3, sent
// 3, protocol X, bytes sent 1234, 42 s, exit 0 Normal Termination".
std::string VisitLine(int exit_code, uint32_t seconds, std::optional<uint64_t> bytes_sent);

}  // namespace door
