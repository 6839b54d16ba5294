#pragma once
// What kind of machine the door runs on: where the local text screen lives
// and whether writes to it must wait for the retrace, which DOS or OS/2,
// DESQview, a NetWare shell, SHARE. Decided once at kit start-up.
#include <cstdint>

namespace kit {

extern uint16_t VideoSeg;
extern uint16_t VideoOfs;
extern bool SnowCheck;
extern bool DesqViewFound;
extern bool NetwareFound;
extern bool ShareActive;
// The DOS version DetectSystem found; the idle hook needs the major number.
extern uint8_t DosMajor;
extern uint8_t DosMinor;

void InitVideo();
uint8_t Get_Video_Mode();
bool EGAVGASystem();
void DetectSystem();
void SetupSharing();
void ReleaseTimeSlice();

}  // namespace kit
