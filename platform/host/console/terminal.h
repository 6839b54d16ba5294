#pragma once
// The sysop's screen on Linux: the 80 x 25 text page of the video buffer
// drawn on the controlling terminal (through CursesScreen), and the
// terminal's keys turned into PC keys.
//
// Whose terminal it is: the door draws on /dev/tty unless that terminal is
// the caller's line. The FOSSIL driver's port table (line/port_table.h)
// says which descriptors or devices a port may use. When none of them is
// the controlling terminal, drawing starts at once. When one is, nothing is
// touched until it is clear: the first time the door waits for input (a
// key test or read, the idle call) or ends, the terminal is drawn on unless
// the FOSSIL driver was initialised (int 14h 04h or 1Ch) for a port on it,
// in which case the console stays headless. A local visit never
// initialises the driver, so it is drawn.
//
// Without a terminal no observer is attached; when it is the line, the
// observer draws nothing, and the console costs nothing beyond its video
// buffer.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/console.h"
#include "platform/host/line/port_table.h"

namespace platform {
class Machine;
}

namespace platform::host {

class HostTerminal;
class CursesScreen;

class HostTerminal : public ScreenObserver {
 public:
  // nullptr when there is no controlling terminal. table is the driver's,
  // which outlives the terminal.
  static std::unique_ptr<HostTerminal> Open(Machine& machine, const PortTable& table);
  // The FOSSIL driver is told to initialise port (the machine's wiring
  // calls this for every such call).
  void PortInitialised(uint16_t port);
  ~HostTerminal() override;

  void ScreenChanged() override;
  void Flush() override;  // the door waits for input or ends
  void Bell() override;
  // Draws pending changes when drawing has started (a delay runs).
  void Refresh();
  // Draws the whole screen anew at the next refresh: a child program may
  // have written over the terminal.
  void Repaint();

  bool attached() const { return state_ == State::kDrawing; }
  bool headless() const { return state_ == State::kHeadless || state_ == State::kGone; }
  // For a SIGHUP: true, once, when this terminal was drawn on and has hung
  // up, so the signal was its own and not the caller's.
  bool TakeHangupSignal();
  // Runs once when the terminal is found hung up and has been let go.
  std::function<void()> on_gone;

  // Ctrl-C ends the program with 255 (Ctrl-Break), from these calls only.
  bool KeyPressed();
  uint8_t ReadKey();

 private:
  enum class State { kUndecided, kDrawing, kHeadless, kGone };
  HostTerminal(Machine& machine, const PortTable& table, int tty_fd, unsigned long tty_dev);
  void Decide();
  bool Attach();
  void Release();
  void Draw();
  void TakeKeys();
  bool HungUp() const;
  void GoneAway();
  const uint8_t* Page() const;

  Machine& machine_;
  const PortTable& table_;
  int tty_fd_;
  unsigned long tty_dev_;
  State state_ = State::kUndecided;
  bool line_on_tty_ = false;
  std::unique_ptr<CursesScreen> screen_;
  bool dirty_ = true;
  bool bell_ = false;
  bool break_ = false;
  bool hangup_signal_taken_ = false;
  unsigned changes_ = 0;
  long last_draw_ms_ = 0;
  std::deque<uint8_t> keys_;
};

}  // namespace platform::host
