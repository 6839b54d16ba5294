#pragma once
// What every set-up step of the host gives back (opening a line, raising
// the descriptor limit, starting a child, publishing the node): what it
// made, or one line for the sysop that says why not, with the system's
// errno when it had one.
#include <string>
#include <utility>

namespace platform::host {

struct SetupFailure {
  std::string why;
  int error = 0;  // errno, 0 when the system did not say
};

struct Done {};

template <typename T = Done>
class SetupResult {
 public:
  SetupResult(T value) : value_(std::move(value)), ok_(true) {}        // NOLINT: a step's value is its success
  SetupResult(SetupFailure failure) : failure_(std::move(failure)) {}  // NOLINT
  explicit operator bool() const { return ok_; }
  T& value() { return value_; }
  const T& value() const { return value_; }
  const std::string& why() const { return failure_.why; }
  int error() const { return failure_.error; }

 private:
  T value_{};
  SetupFailure failure_;
  bool ok_ = false;
};

}  // namespace platform::host
