/*
 * Holds fixed wording as named constants, grouped by the part of the kit that needs it, and runs
 * no code. Many are pieces of a line: a blank, colon, bracket or bar at an end marks where a value
 * is joined on, so trimming one changes the finished line. As inline constexpr arrays they can be
 * included in many source files and stay one object each; sizeof counts the closing zero byte too.
 * The namespace is opened twice for one set of names, so a name may appear once across both
 * halves.
 */
#pragma once
// Every text the kit shows or writes.
namespace kit::text {

inline constexpr char kDebugLogBase[] = "DEBUG";
// Carries its own dot, as kAnsExt and kAscExt do, so a name is built by plain joining: DEBUG and
// .XVD give DEBUG.XVD.
inline constexpr char kDebugLogExt[] = ".XVD";
inline constexpr char kDebugLogFailed[] = "The debug log cannot be written, debugging is off: ";
inline constexpr char kDosErrorWord[] = ": DOS error ";
inline constexpr char kErrorLogBase[] = "ERROR";
// Text, not a number: the leading zeros belong to it and would be lost by converting it to 1 and
// back.
inline constexpr char kDefaultNode[] = "001";

// start-up
inline constexpr char kKitReady[] = "XVDoor Unit Initialization Complete";
inline constexpr char kGetThisNode[] = "GetThisNode = ";
inline constexpr char kGetEnvironmentBegin[] = "GetEnvironment Begin";
inline constexpr char kGetEnvironmentEnd[] = "GetEnvironment End";
inline constexpr char kInitXVDoorBegin[] = "InitXVDoor Begin";
inline constexpr char kInitXVDoorEnd[] = "InitXVDoor End";
inline constexpr char kDebugEnabled[] = "Debugging Log enabled - DEBUG";
inline constexpr char kEnvDebug[] = "XV_DEBUG";
inline constexpr char kEnvOutBuff[] = "OUTBUFF";
inline constexpr char kEnvRaSem[] = "RASEM";
inline constexpr char kOn[] = "ON";
inline constexpr char kSwitchNodeLower[] = "/n";
inline constexpr char kSwitchNodeUpper[] = "/N";
// An exact comparison with this pair accepts /debug and /DEBUG but not /Debug.
inline constexpr char kSwitchDebugLower[] = "/debug";
inline constexpr char kSwitchDebugUpper[] = "/DEBUG";

// directory check
inline constexpr char kDirChangeError[] = "A Directory Change error has occured trying to locate";
inline constexpr char kErrorLocating[] = "Error Locating : ";

// drop file
inline constexpr char kDropFileName[] = "door.sys";
inline constexpr char kLookingFor[] = "Looking for ";
inline constexpr char kCouldNotFind[] = "Could not find ";
inline constexpr char kNotAPlainFile[] = "Not a plain file, not read: ";
inline constexpr char kStyleGap[] = "Door.Sys is a GAP/PCBoard Style";
inline constexpr char kStyleRa200[] = "Door.Sys is RemoteAccess 2.00 Style";
inline constexpr char kStyleRa111[] = "Door.Sys is RemoteAccess 1.11 Style";
inline constexpr char kReadOk[] = "Succesfully read Door.Sys";
inline constexpr char kBaudSuffix[] = " BAUD,N,8,1";
inline constexpr char kUnknownLocation[] = "Unknown";
inline constexpr char kPortLine[] = "Port : |";
// The bars enclose the value so that blanks or an empty one can be seen: an empty port reads Port
// : ||.
inline constexpr char kPortLineEnd[] = "|";
inline constexpr char kLocalMode[] = "Local Mode";
inline constexpr char kErrLine[] = "Err  : ";
inline constexpr char kPortConvertError[] = "Error Converting Port Number : ";
// Complete as it stands, zero included, while kCommPort leaves its end open for a number.
inline constexpr char kCommPortLocal[] = "Comm Port : LOCAL (0)";
inline constexpr char kCommPort[] = "Comm Port : ";
inline constexpr char kGetDorinfoDone[] = "GetDorinfo completed successfully!";

// DOOR32.SYS
inline constexpr char kDoor32FileName[] = "door32.sys";
inline constexpr char kStyleDoor32[] = "Door32.Sys is a Door32 Style";
inline constexpr char kReadOkDoor32[] = "Succesfully read Door32.Sys";
// The line count goes between this and kDoor32ShortEnd: with 7 it reads Door32.Sys has only 7 of
// 11 lines.
inline constexpr char kDoor32Short[] = "Door32.Sys has only ";
inline constexpr char kDoor32ShortEnd[] = " of 11 lines";
inline constexpr char kCommTypeLine[] = "Comm Type : |";
inline constexpr char kCommTypeBad[] = "Unknown Comm Type : |";
inline constexpr char kHandleLine[] = "Handle : |";
inline constexpr char kHandleBad[] = "Handle is no descriptor : |";
inline constexpr char kHandleNotOpen[] = "Handle is not an open descriptor : ";
inline constexpr char kHandleNotGiven[] = "Handle is not a descriptor the door was given : ";
inline constexpr char kHandlePortTable[] = "FOSSIL names COM1 : handle not used";
inline constexpr char kHandleTerminal[] = "Handle is a terminal : no telnet on it";
inline constexpr char kHandlePlain[] = "QZDOOR_DOOR32_TELNET is off : no telnet on the socket";
// To the system log: DOOR32.SYS comm type 0 while a caller seems to be on standard input.
inline constexpr char kDoor32LocalOnLine[] =
    "DOOR32.SYS says the visit is local (comm type 0) but standard input is a caller's line: "
    "have the BBS write DOOR.SYS instead";
inline constexpr char kLogNode[] = "node ";
inline constexpr char kDoor32Node[] = "Node : ";
inline constexpr char kDoor32NodeBad[] = "Node is no number : |";

// machine detection
inline constexpr char kGetVideoModeBegin[] = "Get_Video_Mode Begin";
inline constexpr char kGetVideoModeEnd[] = "Get_Video_Mode End - ";
inline constexpr char kEgaVgaBegin[] = "EGAVGASystem Begin";
inline constexpr char kVgaDetected[] = "VGA Detected";
inline constexpr char kMcgaDetected[] = "MCGA Detected";
inline constexpr char kEgaDetected[] = "EGA Detected";
inline constexpr char kEgaVgaEnd[] = "EGAVGASystem End";
inline constexpr char kInitVideoBegin[] = "InitVideo Begin";
inline constexpr char kMonoVideo[] = "MonoChrome Video Detected";
inline constexpr char kColourVideo[] = "Color Video Detected";
inline constexpr char kInitVideoEnd[] = "InitVideo End";
inline constexpr char kDetected[] = "Detected ";
// Ends in a blank while kDosSession starts with one, so a value set between them has a blank on
// both sides; joined directly they leave two.
inline constexpr char kOs2[] = "OS/2 ";
inline constexpr char kDosSession[] = " Dos Session";
inline constexpr char kDetectedDos[] = "Detected DOS V";
inline constexpr char kCheckingDesqView[] = "Checking For DesqView";
// The blank also ends the \xFE escape: a hexadecimal digit in its place would be read as part of
// the character code.
inline constexpr char kUsingDesqViewMark[] = "\xFE Using DesqView video address ";
inline constexpr char kUsingDesqView[] = "Using DesqView video address ";

}  // namespace kit::text

namespace kit::text {

// status bar
inline constexpr char kPage1Of[] = " of ";
inline constexpr char kPage1At[] = " at ~B";
inline constexpr char kPage1Line[] = "[Line ";
inline constexpr char kPage1LineEnd[] = "]";
inline constexpr char kPage1Bottom[] = "Security: ~S  Time : ~R     ~A              ";
inline constexpr char kPage3Started[] = "Program started on: ";
inline constexpr char kPage3At[] = " at ";
inline constexpr char kPage3Clock[] = "   Current Time : ~C   ~R Left";
// The four bracketed fields are eight blanks wide and start at offsets 11, 25, 39 and 53, fourteen
// apart. Code that fills them by column depends on these offsets, so a change of wording before
// them moves them.
inline constexpr char kPage3Flags[] = "Flags:  A:[        ]  B:[        ]  C:[        ]  D:[        ]   [Snoop ";
inline constexpr char kPage3SnoopOn[] = "ON";
// One character longer than ON, so the closing bracket after it lands one column further right.
inline constexpr char kPage3SnoopOff[] = "OFF";
inline constexpr char kPage3FlagsEnd[] = "]";
inline constexpr char kTildeMinutes[] = " Min";
inline constexpr char kTildeAnsi[] = "[ANSI]";
inline constexpr char kTildeBps[] = " Bps";

// display files
inline constexpr char kShowFileBegin[] = "ShowFile Begin";
inline constexpr char kShowFileEnd[] = "ShowFile End";
inline constexpr char kAnsExt[] = ".ANS";
inline constexpr char kAscExt[] = ".ASC";
inline constexpr char kMissingFile[] = "ShowFile Error: missing file: ";
inline constexpr char kNotAvailable[] = "N/A";
inline constexpr char kHidden[] = "Hidden";
inline constexpr char kYes[] = "YES";
inline constexpr char kNo[] = "NO";
inline constexpr char kZero[] = "0";
inline constexpr char kPrompt497[] = "***MESSAGE*** from";
// Has no blank at either end, and neither has kPrompt497; whoever joins them with a name or number
// has to add the blanks.
inline constexpr char kPrompt496[] = "on node";
inline constexpr char kPrompt258[] = "Press (RETURN) to continue:";

}  // namespace kit::text
