#pragma once
// Every text the kit shows or writes.
namespace kit::text {

inline constexpr char kDebugLogBase[] = "DEBUG";
inline constexpr char kDebugLogExt[] = ".XVD";
inline constexpr char kErrorLogBase[] = "ERROR";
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
inline constexpr char kSwitchDebugLower[] = "/debug";
inline constexpr char kSwitchDebugUpper[] = "/DEBUG";

// directory check
inline constexpr char kDirChangeError[] = "A Directory Change error has occured trying to locate";
inline constexpr char kErrorLocating[] = "Error Locating : ";

// drop file
inline constexpr char kDropFileName[] = "door.sys";
inline constexpr char kLookingFor[] = "Looking for ";
inline constexpr char kCouldNotFind[] = "Could not find ";
inline constexpr char kStyleGap[] = "Door.Sys is a GAP/PCBoard Style";
inline constexpr char kStyleRa200[] = "Door.Sys is RemoteAccess 2.00 Style";
inline constexpr char kStyleRa111[] = "Door.Sys is RemoteAccess 1.11 Style";
inline constexpr char kReadOk[] = "Succesfully read Door.Sys";
inline constexpr char kBaudSuffix[] = " BAUD,N,8,1";
inline constexpr char kUnknownLocation[] = "Unknown";
inline constexpr char kPortLine[] = "Port : |";
inline constexpr char kPortLineEnd[] = "|";
inline constexpr char kLocalMode[] = "Local Mode";
inline constexpr char kErrLine[] = "Err  : ";
inline constexpr char kPortConvertError[] = "Error Converting Port Number : ";
inline constexpr char kCommPortLocal[] = "Comm Port : LOCAL (0)";
inline constexpr char kCommPort[] = "Comm Port : ";
inline constexpr char kGetDorinfoDone[] = "GetDorinfo completed successfully!";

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
inline constexpr char kOs2[] = "OS/2 ";
inline constexpr char kDosSession[] = " Dos Session";
inline constexpr char kDetectedDos[] = "Detected DOS V";
inline constexpr char kCheckingDesqView[] = "Checking For DesqView";
inline constexpr char kUsingDesqViewMark[] = "\xFE Using DesqView video address ";
inline constexpr char kUsingDesqView[] = "Using DesqView video address ";

}  // namespace kit::text
