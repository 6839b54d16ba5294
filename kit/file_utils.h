#pragma once
// The kit's small file module: a file test and the directory check.
#include <string>
#include <string_view>

namespace kit {

// find-first with attribute 3Fh: directories, hidden and system entries count.
bool FileFound(std::string_view name);

// The same test, answering with the name to open: empty when nothing is
// found; the name with its last part as the directory holds it when that
// entry is the only one to match; else name itself (a wildcard, several
// entries that differ in case: the open decides, as before).
std::string FoundFileName(std::string_view name);

// Checks that dir can be entered; returns it with exactly one trailing
// separator. Ends the program with exit code 6 when it cannot.
std::string CheckDir(std::string_view dir);

// dir + name, with the platform's separator between when dir lacks one.
std::string JoinPath(std::string_view dir, std::string_view name);

}  // namespace kit
