/*
 * Holds the pruner's search pattern and the fixed pieces from which its output lines are joined.
 */
#pragma once
// Every text lstprune shows.
namespace prune::text {

// Serves both as the search pattern and as the end of the "no" line. The pruner takes the day from
// the two characters after the six of "qzlist", so "qzlist15.txt" gives "15"; a prefix of another
// length would shift that.
inline constexpr char kListingPattern[] = "qzlist*.*";
inline constexpr char kNoMatch[] = "no ";
inline constexpr char kDeleted[] = "deleted ";

// the host's command line
inline constexpr char kProgramName[] = "lstprune";
inline constexpr char kVersion[] = "1.00";
inline constexpr char kUnknownOption[] = "lstprune: unknown option ";
// Repeats the pattern and the day's position in words, so it must change along with them.
inline constexpr char kUsage[] =
    "Usage: lstprune [-n] [-v]\n"
    "       lstprune --help | --version\n"
    "\n"
    "Run in the listing directory: deletes every file matching qzlist*.* (any\n"
    "case) whose seventh and eighth characters are not the day of the month of\n"
    "today or of one of the seven days that follow. Hidden files and\n"
    "directories are never touched. Quiet unless asked:\n"
    "\n"
    "  -n, --dry-run  list the files it would delete, one a line; delete nothing\n"
    "  -v, --verbose  a line for each file deleted, and \"no qzlist*.*\" when no\n"
    "                 file matches\n"
    "\n"
    "Exit status: 0 when it ran to the end; the error number (5: access denied)\n"
    "when a deletion is refused; 1 for an unknown option (nothing is deleted).\n"
    "See lstprune(1).\n";

}  // namespace prune::text
