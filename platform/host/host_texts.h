#pragma once
// Every text the host's own console layer shows.
namespace platform::host::text {

// On the last row of a terminal smaller than the PC's page, around its size.
inline constexpr char kScreenCut[] = "Screen cut: terminal ";
inline constexpr char kScreenCutEnd[] = " < 80x25";

// At start, when `ulimit -n` leaves too few descriptors.
inline constexpr char kTooFewDescriptors[] = "Too few file descriptors: the limit is ";
inline constexpr char kTooFewDescriptorsOpen[] = " (ulimit -n), ";
inline constexpr char kTooFewDescriptorsNeed[] = " are open, and a run needs ";
inline constexpr char kTooFewDescriptorsEnd[] = " more. Raise the limit in the BBS's start-up.\n";

}  // namespace platform::host::text
