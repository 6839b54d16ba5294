#pragma once
// DOOR32.SYS, the drop file whose second line is the caller's line itself:
// 1 comm type (0 local, 1 serial, 2 telnet socket), 2 comm or socket
// handle, 3 rate, 4 BBS name, 5 user record, 6 real name, 7 alias,
// 8 security, 9 minutes left, 10 emulation, 11 node.
#include <array>
#include <string>
#include <string_view>

namespace kit {

inline constexpr int kDoor32Lines = 11;

// The name's last component is DOOR32.SYS, in any case.
bool IsDoor32Name(std::string_view name);

// Fills DoorInfo from lines[1] to lines[11] (present: how many the file
// held) and hands the caller's descriptor to the FOSSIL driver as COM1.
void ReadDoor32(const std::array<std::string, 32>& lines, int present);

}  // namespace kit
