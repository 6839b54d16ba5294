#include "platform/host/host_bios.h"

#include "platform/host/events/idle_wait.h"
#include "platform/machine.h"

namespace platform::host {

namespace {

constexpr long kSlotMs = 5000;

bool VideoBios(Registers& r) {
  switch (r.ah()) {
    case 0x0F:  // current mode: 80-column colour text, page 0
      r.ax = 0x5003;
      r.set_bh(0);
      return true;
    case 0x1C:  // state buffer size: a VGA answers AL=1Ch
      if (r.al() != 0x00) return false;
      r.set_al(0x1C);
      r.bx = 0x0040;
      return true;
    case 0x12:
      if (r.bl() == 0x32) {
        r.set_al(0x12);
        return true;
      }
      if (r.bl() == 0x10) {  // colour, 256 KiB, feature bits of a VGA
        r.bx = 0x0003;
        r.cx = 0x0009;
        return true;
      }
      return false;
    default:
      return false;  // int 10h FEh among them: no DESQview keeps ES:DI
  }
}

bool Dos(Registers& r) {
  if (r.ah() == 0x30) {  // the host answers as DOS 6.22
    r.ax = 0x1606;
    r.bx = 0;
    r.cx = 0;
    return true;
  }
  if (r.ax == 0x2B01) {  // a set-date call with an invalid date
    r.set_al(0xFF);
    return true;
  }
  if (r.ah() == 0xDC) {  // no NetWare shell: connection 0
    r.set_al(0x00);
    return true;
  }
  if (r.ax == 0x440B) {  // sharing retry count: the host's locks do not retry
    r.set_carry(false);
    return true;
  }
  return false;
}

}  // namespace

int MsToNextSlot(long ms_of_day) { return static_cast<int>(kSlotMs - ms_of_day % kSlotMs); }

void InstallHostBios(Machine& machine, std::function<void()> on_idle) {
  machine.HookInterrupt(0x10, VideoBios);
  machine.HookInterrupt(0x21, Dos);
  machine.HookInterrupt(0x2F, [&machine, on_idle = std::move(on_idle)](Registers& r) {
    if (r.ax == 0x1000) {  // SHARE installed
      r.set_al(0xFF);
      return true;
    }
    if (r.ax == 0x1680) {
      // The door gives up its time slice on every pass of a key wait; here
      // that is a sleep until the line or the keyboard has input, or the
      // watch's next five-second slot comes.
      if (on_idle) on_idle();
      machine.console().Flush();
      DosTime t = machine.clock().Time();
      long ms = ((t.hour * 60L + t.minute) * 60 + t.second) * 1000 + t.hundredths * 10L;
      WaitForInput(MsToNextSlot(ms));
      r.set_al(0x00);
      return true;
    }
    return false;
  });
}

}  // namespace platform::host
