/*
 * Merges the keys of a terminal and an optional second keyboard into one byte stream, the terminal
 * first when both have one waiting.
 */
#include "platform/host/console/keyboard.h"

#include "platform/host/console/terminal.h"
#include "platform/host/events/idle_wait.h"

namespace platform::host {

bool HostKeyboard::KeyPressed() {
  if (scan_from_ != From::kNone) return true;
  return (terminal_ && terminal_->KeyPressed()) || (second_ && second_->KeyPressed());
}

uint8_t HostKeyboard::ReadKey() {
  if (!second_) return terminal_ ? terminal_->ReadKey() : 0;
  From from = scan_from_;
  scan_from_ = From::kNone;
  while (from == From::kNone) {
    if (terminal_ && terminal_->KeyPressed())
      from = From::kTerminal;
    else if (second_->KeyPressed())
      from = From::kSecond;
    else
      WaitForInput(-1);
  }
  uint8_t key = from == From::kTerminal ? terminal_->ReadKey() : second_->ReadKey();
  // With 0, 72 queued on second_, the 0 sets scan_from_, so the next call reads 72 there even if
  // the terminal has keys.
  if (key == 0 && scan_from_ == From::kNone) scan_from_ = from;
  return key;
}

}  // namespace platform::host
