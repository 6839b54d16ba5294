#pragma once
// What the Linux machine answers about itself in register terms: a DOS 6.22
// PC with a VGA in colour text mode 3, SHARE loaded, no DESQview, no NetWare
// shell. Its time-slice call (int 2Fh 1680h) is where a waiting door sleeps.
#include <functional>

namespace platform {
class Machine;
}

namespace platform::host {

// on_idle is told of every time-slice call before the door sleeps in it.
void InstallHostBios(Machine& machine, std::function<void()> on_idle);

// How long the idle call sleeps at most: until the next five-second slot
// of the clock (the status bar's redraw), from the time of day in ms.
int MsToNextSlot(long ms_of_day);

}  // namespace platform::host
