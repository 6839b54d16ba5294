/*
 * Holds the words that the sysop's commands compare with their arguments and build their output
 * from. Many are fragments which the callers join around names and numbers, so the blanks, colons
 * and brackets at their ends belong to the finished line. A change to one has to be read together
 * with the pieces before and after it.
 */
#pragma once
// Every text of the sysop's commands (qzdoor --check, qzdoor --users).
namespace sysop::text {

// Compared whole with the first parameter. The usage texts spell this word and the next out again
// and have to change with them.
inline constexpr char kUsers[] = "--users";
inline constexpr char kCheck[] = "--check";
inline constexpr char kJson[] = "--json";
// Starts the refusals and file errors of --users; the usage texts go out without it.
inline constexpr char kPrefix[] = "qzdoor: ";

// --users
inline constexpr char kList[] = "list";
inline constexpr char kShow[] = "show";
inline constexpr char kSet[] = "set";
inline constexpr char kRemove[] = "remove";
// This word and the next are typed after set and also appear in the line that confirms a change.
inline constexpr char kFieldLast[] = "last";
inline constexpr char kFieldProtocol[] = "protocol";
// Both typed and shown: DateShown prints it for the first-time stamp and ParseRequest turns it
// back into that stamp.
inline constexpr char kNever[] = "never";
// Stands for every protocol byte other than X, Y and Z, in either case, when a record is shown.
inline constexpr char kNone[] = "none";
inline constexpr char kHeadName[] = "NAME";
inline constexpr char kHeadLast[] = "LAST DOWNLOAD";
inline constexpr char kHeadProtocol[] = "PROTOCOL";
inline constexpr char kUsersUsage[] =
    "usage: qzdoor --users [--json] [list | show NAME | set NAME last DATE|never |\n"
    "                       set NAME protocol X|Y|Z|none | remove NAME]\n";
inline constexpr char kNoUserFile[] = "QZUSERS.DAT: there is none in this directory";
// The pieces close around three numbers: with 200 bytes the line ends "(200 bytes: 2 records and
// 44 bytes more); changed nothing".
inline constexpr char kTornFile[] = "QZUSERS.DAT: not a whole number of 78-byte records (";
inline constexpr char kTornFileBytes[] = " bytes: ";
inline constexpr char kTornFileRecords[] = " records and ";
inline constexpr char kTornFileEnd[] = " bytes more); changed nothing";
inline constexpr char kNoSuchCaller[] = "QZUSERS.DAT: no caller named ";
inline constexpr char kNoSuchCallerHint[] = " (names are matched exactly, case and blanks counted)";
inline constexpr char kNoField[] = "no such field: ";
inline constexpr char kFieldHint[] = " (last or protocol)";
inline constexpr char kBadDate[] = "not a date: ";
// Repeats the limits that ParseDate keeps, so the two have to agree.
inline constexpr char kDateHint[] = " (YYYY-MM-DD, YYYY-MM-DD HH:MM[:SS] from 1980 to 2107, or never)";
inline constexpr char kBadProtocol[] = "not a protocol: ";
inline constexpr char kProtocolHint[] = " (X, Y, Z or none)";
inline constexpr char kFileError[] = "QZUSERS.DAT: DOS error ";
inline constexpr char kFileErrorEnd[] = "; changed nothing";
inline constexpr char kReadOnlyFile[] = "QZUSERS.DAT: read-only; changed nothing";
inline constexpr char kSetDone[] = ": ";
// The number after it counts from 0, while the one after kRemovedOf is the count before the
// removal: taking out the only record says "record 0 of 1".
inline constexpr char kRemoved[] = ": removed, record ";
inline constexpr char kRemovedOf[] = " of ";

// --check
inline constexpr char kCheckUsage[] = "usage: qzdoor --check [DROPFILE-OR-DIR]\n";
// The three level tags are five characters wide each, so that the findings line up.
inline constexpr char kOk[] = "OK   ";
inline constexpr char kWarn[] = "WARN ";
inline constexpr char kFail[] = "FAIL ";
inline constexpr char kStopped[] = "the check stopped: ";
inline constexpr char kConfig[] = "QZDOOR.CFG: ";
inline constexpr char kConfigRead[] = "QZDOOR.CFG read";
inline constexpr char kListDir[] = "listing directory ";
inline constexpr char kReadable[] = " exists and is readable";
// Follows the copy and log directories with its leading blank, and kWorkDir without it.
inline constexpr char kWritable[] = " exists and is writable";
inline constexpr char kListingsMatch[] = " listings match ";
// The week named here is kWeekDays in the check; one cannot change without the other.
inline constexpr char kListingsWeek[] =
    " of them newer than a week ago (what a caller last here a week ago is offered)";
inline constexpr char kCopyDir[] = "copy directory ";
inline constexpr char kInterpreter[] = "command interpreter ";
inline constexpr char kNoInterpreter[] = "no command interpreter: COMSPEC is not set to one and sh is not on PATH";
// CheckTemplates adds the letter X, Y or Z.
inline constexpr char kProtocolWord[] = "protocol ";
inline constexpr char kNoCommand[] = ": no command (the key runs nothing)";
// Follows a colon and the program's name, which is empty when the template starts with a
// separator.
inline constexpr char kNotOnPath[] = ": no such program (looked for as the door looks for it, along PATH)";
inline constexpr char kIs[] = " is ";
inline constexpr char kDemo[] = "demonstration file ";
inline constexpr char kNoDemo[] = "no demonstration file (line 7 of QZDOOR.CFG is empty)";
inline constexpr char kMissing[] = ": no such file";
inline constexpr char kExists[] = " exists and is readable";
inline constexpr char kLogDir[] = "log directory ";
inline constexpr char kLogDirEnd[] = " (the error logs ERRORnnn.ERR and ERRORnnn.LOG go there)";
inline constexpr char kWorkDir[] = "working directory ";
inline constexpr char kWorkDirEnd[] = " (the door writes QZDOOR.BEW and makes QZUSERS.DAT here)";
inline constexpr char kUsersNone[] = "QZUSERS.DAT: not there yet; the first caller's visit makes it";
inline constexpr char kUsersFile[] = "QZUSERS.DAT: ";
inline constexpr char kUsersReadOnly[] = " (the file is read-only; every visit would end with error 5)";
inline constexpr char kRecords[] = " records";
// Names the record size in words, while the check divides by door::kUserRecSize.
inline constexpr char kUsersTorn[] = " bytes, not a whole number of 78-byte records: ";
inline constexpr char kAnd[] = " and ";
inline constexpr char kBytesMore[] = " bytes more";
inline constexpr char kUsersNoLocks[] = ", no record locks on this file system: nodes sharing it are not kept apart";
inline constexpr char kUsersBusy[] = ", locked by a running door just now";
inline constexpr char kUsersLockable[] = ", lockable";
inline constexpr char kFossil[] = "FOSSIL ";
inline constexpr char kFossilUnset[] = "FOSSIL unset: every port is the door's standard input and output";
inline constexpr char kFossilEmpty[] = "FOSSIL is set but names no port: no port has a driver";
inline constexpr char kWatchDir[] = "node watch directory ";
inline constexpr char kWatchNoScreen[] = " (doors publish no screen for qzdoor --watch)";
inline constexpr char kWatchMade[] = ": not there yet; the first door makes it, mode ";
inline constexpr char kWatchOwned[] = ": this user's own, mode ";
inline constexpr char kWatchMode[] = ": mode ";
// Stands between two modes, the one found and the one a door would set, as does the next text.
inline constexpr char kWatchOpen[] = " lets others write in it; a door sets ";
inline constexpr char kWatchSets[] = ", a door sets ";
inline constexpr char kDropFile[] = "drop file ";
inline constexpr char kNoSuchPath[] = ": no such file or directory";
inline constexpr char kNoDropFile[] = "not found: no DOOR.SYS or DOOR32.SYS in ";
inline constexpr char kCannotEnter[] = ": the directory cannot be entered";
inline constexpr char kLocal[] = "local";
// The port number follows directly, counted from 1.
inline constexpr char kRemoteOn[] = "remote on COM";
inline constexpr char kCaller[] = "caller ";
inline constexpr char kNode[] = ", node ";
inline constexpr char kMinutes[] = " minutes, ";
inline constexpr char kAnsi[] = "ANSI";
inline constexpr char kPlain[] = "plain text";
inline constexpr char kNoName[] = " (no caller's name: every visit would share one record)";
inline constexpr char kNoMinutes[] = " (no minutes left: the visit would end at once)";
// Added behind the driver's own explanation, so it opens with a blank and a bracket.
inline constexpr char kNoDriver[] = " (the door would say the FOSSIL driver is missing)";

}  // namespace sysop::text
