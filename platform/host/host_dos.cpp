/*
 * Joins the DOS services to the host's files and child runner, and adds a hook on int 21h that
 * answers whether an open handle lies on a network file system.
 */
#include "platform/host/host_dos.h"

#include <sys/vfs.h>

#include "platform/dos.h"
#include "platform/host/host_files.h"
#include "platform/machine.h"

namespace platform::host {

namespace {

// Network file systems answer IOCTL 440Ah as a remote drive.
bool OnNetworkFs(int fd) {
  struct statfs st {};
  // A descriptor that cannot be asked counts as local.
  if (fstatfs(fd, &st) != 0) return false;
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x5346414FUL:  // AFS
    case 0x00C36400UL:  // Ceph
    case 0x01021997UL:  // 9P
      return true;
    default:
      return false;
  }
}

}  // namespace

HostDos::HostDos(Machine& machine, HostFiles& files, const DosSetup& setup) : runner_(files) {
  services_ = std::make_unique<DosServices>(machine, runner_, setup);
  // The hook holds files by reference, so files must live as long as the hook can be called.
  machine.HookInterrupt(0x21, [&files](Registers& r) {
    if (r.ax != 0x440A) return false;
    int fd = files.Descriptor(r.bx);
    if (fd < 0) {
      r.ax = dos_error::kInvalidHandle;
      r.set_carry(true);
      return true;
    }
    // Bit 15 of DX marks a remote handle.
    r.dx = OnNetworkFs(fd) ? 0x8000 : 0;
    r.set_carry(false);
    return true;
  });
}

HostDos::~HostDos() = default;

}  // namespace platform::host
