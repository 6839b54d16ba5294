#pragma once
// Input from both sides (the caller's line and the local keyboard) and the
// sysop's function keys; each polling loop runs the watch (kit/watch.h).
#include <cstdint>
#include <string_view>

namespace kit {

uint8_t WaitChar();
uint8_t GetKey();
char AskYesNo(std::string_view prompt, uint8_t fore);

}  // namespace kit
