#pragma once
// The DOS pieces a program's memory and children need, in the machine's
// address space: the memory-control-block chain (48h, 49h, 4Ah, 52h), the
// program's PSP with its handle table and environment block (50h, 51h,
// 62h), filename parsing into an FCB (29h), exec (4B00h) and the return
// code (4Dh), and the EMS and XMS drivers. Both backends own one; only the
// ChildRunner that starts the real child differs.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos_memory.h"
#include "platform/ems_xms.h"
#include "platform/exec.h"
#include "platform/registers.h"

namespace platform {

class Machine;

namespace psp {
constexpr uint16_t kParentPsp = 0x16;
constexpr uint16_t kHandleTable = 0x18;
constexpr uint16_t kEnvSeg = 0x2C;
constexpr uint16_t kHandleCount = 0x32;
constexpr uint16_t kHandlePtr = 0x34;
constexpr uint16_t kTail = 0x80;
constexpr uint16_t kHandleEntries = 20;
constexpr uint8_t kClosedHandle = 0xFF;
}  // namespace psp

struct DosSetup {
  uint16_t first_mcb = 0x0100;
  uint16_t top_seg = 0xA000;
  uint16_t main_paras = 0x2000;  // the program's own block, from its PSP
  // Where, in paragraphs from the PSP, the program's code keeps the
  // launcher's stub templates.
  uint16_t template_ofs_paras = 0x0100;
  EmsSettings ems;
  XmsSettings xms;
};

class DosServices {
 public:
  static constexpr uint16_t kListSeg = 0x0070, kListOfs = 0x0026;  // what 52h returns

  DosServices(Machine& machine, ChildRunner& runner, const DosSetup& setup);
  ~DosServices();

  DosMemory& blocks() { return *blocks_; }
  EmsDriver& ems() { return *ems_; }
  XmsDriver& xms() { return *xms_; }
  ChildRunner& runner() { return runner_; }
  uint16_t program_psp() const { return program_psp_; }
  uint16_t current_psp() const { return current_psp_; }
  uint16_t template_seg() const { return template_seg_; }
  void set_template_seg(uint16_t seg) { template_seg_ = seg; }  // a program laid out otherwise
  // The whole tail of the next exec when it is longer than the 255 bytes
  // an exec block's tail holds; only the host's conventions allow one.
  void set_long_tail(std::string_view tail) { long_tail_ = tail; }

 private:
  bool Int21(Registers& r);
  void Exec(Registers& r);
  void ParseFcb(Registers& r);

  Machine& machine_;
  ChildRunner& runner_;
  std::unique_ptr<DosMemory> blocks_;
  std::unique_ptr<EmsDriver> ems_;
  std::unique_ptr<XmsDriver> xms_;
  uint16_t program_psp_ = 0;
  uint16_t current_psp_ = 0;
  uint16_t template_seg_ = 0;
  uint16_t last_return_ = 0;
  std::string long_tail_;
};

}  // namespace platform
