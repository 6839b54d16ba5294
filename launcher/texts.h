#pragma once
// Every text the launcher writes.
namespace launcher::text {

inline constexpr char kPathUnset[] = "PATH is not set; searching the system's default path ";

}  // namespace launcher::text
