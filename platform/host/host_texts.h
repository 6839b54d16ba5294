#pragma once
// Every text the host's own console layer shows.
namespace platform::host::text {

// On the last row of a terminal smaller than the PC's page, around its size.
inline constexpr char kScreenCut[] = "Screen cut: terminal ";
inline constexpr char kScreenCutEnd[] = " < 80x25";

}  // namespace platform::host::text
