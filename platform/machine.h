#pragma once
// The one installed machine the programs run on: the host one in main, a
// simulated PC in a test. Each service is a small interface of its own;
// interrupt services plug in per vector, so the FOSSIL driver, the video
// BIOS or the memory managers arrive without this class growing.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/caller_line.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/conventions.h"
#include "platform/dos.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/registers.h"
#include "platform/system_log.h"

namespace platform {

class DosServices;

// Answers one software interrupt; returns false to pass the call on (the
// next handler, or the default: registers unchanged, as an IRET stub would).
using InterruptHandler = std::function<bool(Registers&)>;
using FarCallHandler = std::function<void(Registers&)>;
using PortReader = std::function<uint8_t(uint16_t)>;

class Machine {
 public:
  virtual ~Machine() = default;

  virtual const Conventions& conventions() const = 0;
  virtual DosFiles& files() = 0;
  virtual Clock& clock() = 0;
  virtual Process& process() = 0;
  virtual CallerLine& caller_line() = 0;
  virtual SystemLog& system_log() = 0;
  Memory& memory() { return memory_; }
  Console& console() { return *console_; }

  void Intr(uint8_t vector, Registers& regs);
  // A later handler is asked first, so a driver installed over another
  // sees the calls before it.
  void HookInterrupt(uint8_t vector, InterruptHandler handler);
  // Removes the handler installed last on a vector: a temporary hook, put
  // back in the reverse order it was taken.
  void UnhookLastInterrupt(uint8_t vector);
  void FarCall(uint16_t seg, uint16_t ofs, Registers& regs);
  void HookFarCall(uint16_t seg, uint16_t ofs, FarCallHandler handler);
  uint8_t InPort(uint16_t port);
  void SetPortReader(PortReader reader) { port_reader_ = std::move(reader); }
  // Memory blocks, the program's PSP, exec, EMS and XMS (dos_services.h).
  DosServices& dos() { return *dos_; }
  // Offers the local screen and keyboard of node node_text to the sysop's
  // watchers, where the machine can (the host); returns a line for the
  // debug log, empty when there is nothing to say.
  virtual std::string PublishNode(std::string_view node_text) {
    (void)node_text;
    return {};
  }
  // Lines for the debug log about what the machine dropped rather than
  // make the program wait (log copies a full socket refused, keys of
  // watchers beyond their bound), each kind counted once; the kit writes
  // them as the program ends. DOS drops nothing.
  virtual std::vector<std::string> TakeDebugNotes() { return {}; }
  // A value that changes whenever the second of the time of day, the
  // carrier of a line or an end request may have changed. Output looks at
  // it before every position it gathers and runs the whole watch only when
  // it moved, so the watch stays where the program puts it at a fraction
  // of its cost.
  virtual uint64_t WatchStamp();
  // Where the machine keeps that value up to date by itself, so that a
  // look costs one load: from the first call on, WatchStamp reads it.
  // Null where it must be worked out (the sim's clock moves by the test).
  virtual const std::atomic<uint64_t>* WatchWord() { return nullptr; }

 protected:
  // What of the text buffers the machine can show: a PC's BIOS switches
  // pages and to monochrome mode 7; the host shows the 80 x 25 screen at
  // the start of the colour buffer and nothing else.
  enum class TextBuffers { kColourAndMono, kColourScreen };
  explicit Machine(Keyboard& keyboard, TextBuffers buffers = TextBuffers::kColourAndMono);
  Memory memory_;
  std::unique_ptr<Console> console_;
  DosServices* dos_ = nullptr;  // set by the backend that owns it

 private:
  std::array<std::vector<InterruptHandler>, 256> handlers_;
  std::vector<std::pair<uint32_t, FarCallHandler>> far_calls_;
  PortReader port_reader_;
};

// The installed machine. Tests install a sim machine for their lifetime.
Machine& M();
void Install(Machine* machine);
bool Installed();

}  // namespace platform
