#pragma once
// The door's last word: the terminate line, the error logs and the exit
// code for the BBS.
#include <cstdint>
#include <string>

namespace door {

void Trapexit();
void TerminateText(int code);
std::string ExitReasonText(int code);
std::string ErrorCodeText(int code);
std::string HexWord(uint16_t value);

}  // namespace door
