#pragma once
// Output to the caller (through the FOSSIL port) and its echo on the local
// screen (through the local ANSI interpreter, kit/local_ansi.h), colour.
#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

// Kit start values of the output state (InitXVDoor).
void ResetOutputState();

std::string ColorSequence(uint8_t back, uint8_t fore, uint8_t blink);  // with its ESC

void SendString(std::string_view text);
// SendString's second half: the text to the caller alone, fed to the
// driver's block write until it is all taken; any length.
void SendToCaller(std::string_view text);
void SetColor(uint8_t back, uint8_t fore, uint8_t blink);
void Display(uint8_t back, uint8_t fore, uint8_t blink, std::string_view text);
void DisplayLn(uint8_t back, uint8_t fore, uint8_t blink, std::string_view text);
void LocalDisplay(uint8_t back, uint8_t fore, uint8_t blink, std::string_view text);
void LocalDisplayLn(uint8_t back, uint8_t fore, uint8_t blink, std::string_view text);
void NewLine();
void Backspace(uint8_t ch);
void ClearScreen();

}  // namespace kit
