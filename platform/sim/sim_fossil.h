#pragma once
// The sim's FOSSIL driver on int 14h. It answers either from a script of
// expected calls (each with its answer) or, where the script says nothing,
// from a small model of the line: receive queue, carrier, what the driver
// accepts. Every call is recorded with its registers, so a test can say
// "no int 14h call at all" or "no function 0Fh".
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registers.h"

namespace platform {
class Machine;
}

namespace platform::sim {

struct FossilCall {
  Registers in, out;
  std::string block;  // function 19h: the bytes at ES:DI
};

struct FossilStep {
  uint8_t ah = 0;
  uint16_t dx = 0;
  std::optional<uint8_t> al;  // checked when set
  std::optional<uint16_t> bx;
  std::optional<uint16_t> cx;
  std::optional<uint16_t> ax_answer;  // unset: the line model answers
  int times = 1;

  FossilStep& Al(uint8_t v) {
    al = v;
    return *this;
  }
  FossilStep& Bx(uint16_t v) {
    bx = v;
    return *this;
  }
  FossilStep& Cx(uint16_t v) {
    cx = v;
    return *this;
  }
  FossilStep& Answer(uint16_t ax) {
    ax_answer = ax;
    return *this;
  }
  FossilStep& Times(int n) {
    times = n;
    return *this;
  }
};

// What becomes of a script that ends (its machine goes) with faults or
// steps left over: it fails the test that wrote it, whether or not the
// test asked. tests/support hands the test framework's failure in here;
// without a handler the report goes to standard error and the program
// aborts, so a broken script never passes quietly.
using ScriptFailureHandler = void (*)(const std::string& report);
void SetScriptFailureHandler(ScriptFailureHandler handler);

class SimFossil {
 public:
  explicit SimFossil(Machine& machine);
  ~SimFossil();
  SimFossil(const SimFossil&) = delete;
  SimFossil& operator=(const SimFossil&) = delete;

  // No driver answers until the test loads one (the machine then answers
  // int 14h as an empty vector would: registers unchanged).
  bool loaded = false;

  // Script. With strict set, a call beyond the script is a fault too.
  FossilStep& Expect(uint8_t ah, uint16_t dx);
  bool strict = false;

  // The line model.
  bool answers_1c = true;        // 1Ch answers 1954h
  bool answers_04 = true;        // 04h answers 1954h
  bool port_initialises = true;  // the real port answers 1954h
  bool carrier = true;
  bool accepts_chars = true;           // 0Bh answers 0001h
  bool output_empty = true;            // 03h AH bit 6
  std::size_t block_limit = SIZE_MAX;  // most characters one 19h call takes
  std::deque<uint8_t> rx;
  std::string sent;  // every byte the driver accepted, in order
  void Receive(std::string_view bytes) {
    for (char c : bytes) rx.push_back(static_cast<uint8_t>(c));
  }

  // Run before each call is answered: a test moves its clock or its line here.
  std::function<void(const Registers& in)> on_call;

  const std::vector<FossilCall>& calls() const { return calls_; }
  std::size_t CountOf(uint8_t ah) const;
  // Faults so far plus the steps the script still expects; empty when the
  // door made exactly the scripted calls.
  std::string Verify() const;
  // Verify's report, taken: a test that checks the faults on purpose has
  // dealt with them, and they do not fail it again when the script ends.
  std::string TakeReport();
  void ClearCalls() { calls_.clear(); }

 private:
  bool Answer(Registers& r);
  void ModelAnswer(Registers& r, uint8_t ah);

  Machine& machine_;
  std::deque<FossilStep> script_;
  std::vector<FossilCall> calls_;
  std::vector<std::string> faults_;
};

}  // namespace platform::sim
