#pragma once
// The caller's line through the FOSSIL driver (int 14h).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kit {

extern bool FossilFound;

void ResetFossilState();
bool InitFossil();
void SetHardwareFlow();
bool CharWaiting();
uint8_t ReadChar();
bool CarrierDetected();
bool OutputDrained();
void SendChar(uint8_t ch);
std::size_t WriteBlock(std::string_view text);  // characters the driver accepted

}  // namespace kit
