#include "kit/status_bar.h"

namespace kit {

bool StatusBarOn = false;
std::array<platform::PString<78>, 11> StatusTop;
std::array<platform::PString<78>, 11> StatusBottom;
uint8_t StatusPage = 1;

void ResetStatusPages() {
  for (auto& s : StatusTop) s.clear();
  for (auto& s : StatusBottom) s.clear();
  StatusPage = 1;
  StatusBarOn = false;
}

// Page 1 is filled from the caller record once the bar can be drawn.
void BuildStatusPages() {}
void DrawStatusBar() {}
void SelectStatusPage(uint8_t page) { StatusPage = page; }

}  // namespace kit
