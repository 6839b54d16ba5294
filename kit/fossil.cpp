#include "kit/fossil.h"

#include "kit/drop_file.h"

namespace kit {

// No driver is spoken to yet: a local visit needs none, and a remote one
// is answered as a machine without a FOSSIL driver would answer.
bool FossilFound = false;

void ResetFossilState() { FossilFound = false; }

bool InitFossil() {
  FossilFound = DoorInfo.LocalMode;
  return FossilFound;
}

void SetHardwareFlow() {}
bool CharWaiting() { return false; }
uint8_t ReadChar() { return 0; }
bool CarrierDetected() { return true; }
bool OutputDrained() { return true; }
void SendChar(uint8_t) {}
std::size_t WriteBlock(std::string_view text) { return text.size(); }

}  // namespace kit
