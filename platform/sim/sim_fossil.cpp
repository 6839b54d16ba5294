/*
 * Plays a FOSSIL driver on int 14h for tests. Each call is compared with the front of the script;
 * a step may fix the value returned in AX, and otherwise ModelAnswer works it out from the
 * simulated port's state. Calls are recorded with their registers before and after, and deviations
 * are collected as text. Verify joins these with the steps still open, and the destructor reports
 * whatever is left.
 */
#include "platform/sim/sim_fossil.h"

#include <cstdio>
#include <cstdlib>

#include "platform/machine.h"

namespace platform::sim {

namespace {

constexpr uint16_t kSignature = 0x1954;

std::string Hex(unsigned v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, v);
  return buf;
}

std::string Describe(const Registers& r) {
  return "AH=" + Hex(r.ah(), 2) + " AL=" + Hex(r.al(), 2) + " BX=" + Hex(r.bx, 4) + " CX=" + Hex(r.cx, 4) +
         " DX=" + Hex(r.dx, 4);
}

// Shows only the registers the step fixes; one left out matches any value.
std::string Describe(const FossilStep& s) {
  std::string d = "AH=" + Hex(s.ah, 2) + " DX=" + Hex(s.dx, 4);
  if (s.al) d += " AL=" + Hex(*s.al, 2);
  if (s.bx) d += " BX=" + Hex(*s.bx, 4);
  if (s.cx) d += " CX=" + Hex(*s.cx, 4);
  return d;
}

ScriptFailureHandler g_script_failure = nullptr;

}  // namespace

void SetScriptFailureHandler(ScriptFailureHandler handler) { g_script_failure = handler; }

SimFossil::SimFossil(Machine& machine) : machine_(machine) {
  machine_.HookInterrupt(0x14, [this](Registers& r) { return Answer(r); });
}

// A script left unfinished cannot go unnoticed: the report goes to the handler if one is set, and
// otherwise the process aborts.
SimFossil::~SimFossil() {
  std::string report = Verify();
  if (report.empty()) return;
  if (g_script_failure) {
    g_script_failure(report);
    return;
  }
  std::fprintf(stderr, "sim FOSSIL script ended unfinished:\n%s", report.c_str());
  std::abort();
}

// Appends a step and returns it, so the caller can narrow it or set its answer and repeat count.
FossilStep& SimFossil::Expect(uint8_t ah, uint16_t dx) {
  script_.push_back(FossilStep{});
  script_.back().ah = ah;
  script_.back().dx = dx;
  return script_.back();
}

std::size_t SimFossil::CountOf(uint8_t ah) const {
  std::size_t n = 0;
  for (const auto& c : calls_)
    if (c.in.ah() == ah) ++n;
  return n;
}

std::string SimFossil::Verify() const {
  std::string report;
  for (const auto& f : faults_) report += f + "\n";
  for (const auto& s : script_) report += "missing call: " + Describe(s) + " x" + std::to_string(s.times) + "\n";
  return report;
}

std::string SimFossil::TakeReport() {
  std::string report = Verify();
  // Emptying both lists keeps the destructor from reporting the same faults again.
  faults_.clear();
  script_.clear();
  return report;
}

bool SimFossil::Answer(Registers& r) {
  if (!loaded) {
    // Without a driver the call is recorded with its registers unchanged, and neither script nor
    // model is consulted.
    calls_.push_back(FossilCall{r, r, {}});
    return false;
  }
  // Runs before the registers are copied, so any change it makes is recorded as the caller's
  // input.
  if (on_call) on_call(r);
  FossilCall call{r, r, {}};
  uint8_t ah = r.ah();
  // Saves the block at ES:DI as it is now; the offset wraps within the segment.
  if (ah == 0x19) {
    for (uint16_t i = 0; i < r.cx; ++i)
      call.block.push_back(static_cast<char>(machine_.memory().Peek(r.es, static_cast<uint16_t>(r.di + i))));
  }
  std::optional<uint16_t> scripted;
  if (!script_.empty()) {
    FossilStep& step = script_.front();
    bool match = step.ah == ah && step.dx == r.dx && (!step.al || *step.al == r.al()) &&
                 (!step.bx || *step.bx == r.bx) && (!step.cx || *step.cx == r.cx);
    // A mismatch leaves the step in front for later calls, and this call is answered by the model.
    if (!match) {
      faults_.push_back("unexpected call: " + Describe(r) + ", expected " + Describe(step));
    } else {
      // Copied before the step can be removed; a step with times 2 goes at its second match.
      scripted = step.ax_answer;
      if (--step.times <= 0) script_.pop_front();
    }
  } else if (strict) {
    faults_.push_back("extra call: " + Describe(r));
  }
  if (scripted) {
    r.ax = *scripted;
    // A scripted count of 3 for a 5-byte block adds just the first 3 bytes to sent.
    if (ah == 0x19 && *scripted <= call.block.size()) sent += call.block.substr(0, *scripted);
    if (ah == 0x0B && *scripted == 1) sent.push_back(static_cast<char>(call.in.al()));
  } else {
    ModelAnswer(r, ah);
  }
  call.out = r;
  calls_.push_back(call);
  return true;
}

void SimFossil::ModelAnswer(Registers& r, uint8_t ah) {
  switch (ah) {
    case 0x1C:
    case 0x04: {
      bool answers = ah == 0x1C ? answers_1c : answers_04;
      // DX 00FFh only asks for the driver and opens no port, so port_initialises does not matter.
      if (r.dx != 0x00FF) answers = answers && port_initialises;
      r.ax = answers ? kSignature : r.ax;
      if (answers) r.bx = 0x051B;  // revision 5, highest function 1Bh
      break;
    }
    case 0x03: {
      uint8_t status_ah = 0x20;  // transmitter holding register empty
      if (!rx.empty()) status_ah |= 0x01;
      if (output_empty) status_ah |= 0x40;
      uint8_t status_al = 0x08;  // always set by the FOSSIL standard
      if (carrier) status_al |= 0x80;
      // With input waiting, output empty and carrier, AH is 61h and AL 88h, giving 6188h.
      r.ax = static_cast<uint16_t>((status_ah << 8) | status_al);
      break;
    }
    case 0x02:
      if (rx.empty()) {
        // A real driver would wait here for ever.
        faults_.push_back("receive with nothing waiting");
        r.ax = 0;
      } else {
        r.ax = rx.front();
        rx.pop_front();
      }
      break;
    case 0x0B:
      if (accepts_chars) {
        sent.push_back(static_cast<char>(r.al()));
        r.ax = 1;
      } else {
        r.ax = 0;
      }
      break;
    case 0x19: {
      // Accepts no more than block_limit bytes and returns that number, so callers meet partial
      // writes.
      std::size_t n = std::min<std::size_t>(r.cx, block_limit);
      for (std::size_t i = 0; i < n; ++i)
        sent.push_back(static_cast<char>(machine_.memory().Peek(r.es, static_cast<uint16_t>(r.di + i))));
      r.ax = static_cast<uint16_t>(n);
      break;
    }
    case 0x0F:
      break;
    default:
      faults_.push_back("function the door never uses: " + Describe(r));
      break;
  }
}

}  // namespace platform::sim
