#pragma once
// Forced into every file of door/, kit/, launcher/, prune/ and sysop/ (CMake's
// -include): the C library calls that would go round the machine reach
// the compiler as a name that says what to call instead, so a getenv in
// the kit fails to build with "use_platform_M_process_GetEnv was not
// declared" rather than passing every test on the host and reading the
// wrong thing on the sim.
//
// The macros are function-like and come after the standard headers that
// declare the calls: those declarations are read once, before the macros
// exist, and any later standard header still compiles. Only a call written
// in the programs' own code ("getenv(", "std::getenv(") meets them; a
// data member that happens to share a name (dta.time) is left alone. A
// member function of one of these names would be renamed too, so none of
// the programs' or the platform's has one.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#define getenv(...) getenv_is_forbidden_use_platform_M_process_GetEnv(__VA_ARGS__)
#define exit(...) exit_is_forbidden_use_platform_Halt(__VA_ARGS__)
#define system(...) system_is_forbidden_use_launcher_SwapExec(__VA_ARGS__)
#define time(...) time_is_forbidden_use_platform_M_clock_Time_or_Date(__VA_ARGS__)
#define fopen(...) fopen_is_forbidden_use_platform_TextFile_or_platform_M_files(__VA_ARGS__)
#define printf(...) printf_is_forbidden_use_kit_Display_or_platform_M_console_Write(__VA_ARGS__)
