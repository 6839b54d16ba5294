#pragma once
// The console's keyboard on Linux: the sysop's terminal's keys when one is
// drawn on (terminal.h), and the keys of a second keyboard (the node's
// watchers) when there is one.
#include <cstdint>

#include "platform/console.h"

namespace platform::host {

class HostTerminal;

class HostKeyboard : public Keyboard {
 public:
  bool KeyPressed() override;
  uint8_t ReadKey() override;
  void SetTerminal(HostTerminal* terminal) { terminal_ = terminal; }
  void SetSecondKeyboard(Keyboard* second) { second_ = second; }

 private:
  HostTerminal* terminal_ = nullptr;
  Keyboard* second_ = nullptr;
  // An extended key's scan code comes from where its 0 came from.
  enum class From { kNone, kTerminal, kSecond } scan_from_ = From::kNone;
};

}  // namespace platform::host
