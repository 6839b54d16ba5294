#pragma once
// The sysop's two-line status bar at the bottom of the local screen.
#include <array>
#include <cstdint>

#include "platform/pstring.h"

namespace kit {

// StatusBarOn is in kit/state.h.
extern std::array<platform::PString<78>, 11> StatusTop;     // pages 1..10
extern std::array<platform::PString<78>, 11> StatusBottom;  // pages 1..10
extern uint8_t StatusPage;
// Paintings of the bar so far: when the bar is drawn is part of what the
// sysop sees, also when it looks the same.
extern uint32_t StatusBarDraws;

void ResetStatusPages();
void BuildStatusPages();
void DrawStatusBar();
void SelectStatusPage(uint8_t page);
// Scrolls the caller's rows up one when the cursor has reached the bar's.
void KeepAboveStatusBar();

}  // namespace kit
