#pragma once
// Runs a program as a child while nearly all of the door's memory is out
// on EMS, XMS or a swap file: only the first 58h paragraphs of the door's
// block stay, holding the stub that frees the memory, runs the child and
// reads the door back in.
#include <cstdint>
#include <string>
#include <string_view>

namespace launcher {

namespace swap_flag {
constexpr uint16_t kEms = 0x0001;
constexpr uint16_t kXms = 0x0002;
constexpr uint16_t kFile = 0x0004;
constexpr uint16_t kUniqueName = 0x0080;
constexpr uint16_t kNoNetworkPrealloc = 0x0200;
constexpr uint16_t kKeepEnvironment = 0x4000;
}  // namespace swap_flag

// What the door always passes: EMS, then XMS, then a swap file, which is
// not preallocated on a network drive.
constexpr uint16_t kDoorSwapMethods = 0x0207;

enum class Medium : int { kNone = 0, kEms = 1, kXms = 2, kFile = 3 };

constexpr uint16_t kResidentParas = 0x58;

namespace swap_result {
constexpr uint16_t kNoMedium = 0x0101;
constexpr uint16_t kLayout = 0x0102;
constexpr uint16_t kNotResolved = 0x0200;
constexpr uint16_t kNoInterpreter = 0x0207;
constexpr uint16_t kNotExecuted = 0x0300;
constexpr uint16_t kBadMedium = 0x0500;
constexpr uint16_t kBlockMissing = 0x0501;
constexpr uint16_t kSwapWrite = 0x0502;
constexpr uint16_t kRedirection = 0x0600;
}  // namespace swap_result

uint16_t SwapExec(std::string_view program, std::string_view parameters, uint16_t methods);
// Whether the last SwapExec got as far as DOS starting the child: its
// result codes share their range with the launcher's own.
extern bool ChildRan;
// The medium prepared (EMS, XMS or file), -1 when none could be, -2 when
// the stub's templates lie inside the resident part.
int PrepareSwap(uint16_t flags, const std::string& swap_name);
uint16_t DoExec(int medium, const std::string& program, const std::string& parameters, const std::string& stdin_name,
                const std::string& stdout_name, const std::string& stderr_name);

// Writes the stub templates into the launcher's code and clears the state.
void ResetSwapExec();

}  // namespace launcher
