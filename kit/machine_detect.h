#pragma once
// What kind of machine the door runs on: the video buffer, retrace,
// multitaskers and networks.
#include <cstdint>

namespace kit {

extern uint16_t VideoSeg;
extern uint16_t VideoOfs;
extern bool SnowCheck;

void InitVideo();
void DetectSystem();
void SetupSharing();
void ReleaseTimeSlice();

}  // namespace kit
