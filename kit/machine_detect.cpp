#include "kit/machine_detect.h"

#include "platform/machine.h"

namespace kit {

uint16_t VideoSeg = 0xB800;
uint16_t VideoOfs = 0;
bool SnowCheck = false;

// A colour text screen at B800h until the video BIOS is asked.
void InitVideo() {
  VideoSeg = platform::M().console().VideoSegment();
  VideoOfs = 0;
  SnowCheck = false;
}

void DetectSystem() {}
void SetupSharing() {}
void ReleaseTimeSlice() {}

}  // namespace kit
