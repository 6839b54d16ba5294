#include "kit/display_file.h"

#include <string>

#include "kit/debug_log.h"
#include "kit/drop_file.h"
#include "kit/file_utils.h"
#include "kit/input.h"
#include "kit/output.h"
#include "kit/status_bar.h"
#include "kit/text.h"
#include "kit/texts.h"
#include "platform/machine.h"
#include "platform/pstring.h"
#include "platform/runtime.h"

namespace kit {

namespace {

constexpr char kCtrlA = 0x01;
constexpr char kCtrlB = 0x02;
constexpr char kCtrlE = 0x05;
constexpr char kCtrlF = 0x06;
constexpr char kCtrlK = 0x0B;
constexpr char kCtrlL = 0x0C;
constexpr char kCtrlW = 0x17;
constexpr char kEsc = 0x1B;
constexpr uint8_t kEnter = 0x0D;
constexpr char kLineEnd[] = "\r\n";
constexpr char kFinalLetters[] = "ABCDfHJKmus";
constexpr uint32_t kPauseMs = 1000;
constexpr std::size_t kMaxName = 255;
constexpr std::size_t kMaxLine = 255;
// The piece sent for one position of a line; an inserted value is cut to it.
constexpr std::size_t kMaxPiece = 80;
constexpr uint8_t kLastCallerRow = 23;

bool IsFinal(char c) {
  for (const char* p = kFinalLetters; *p; ++p)
    if (*p == c) return true;
  return false;
}

void KeepCursorAbove() {
  if (StatusBarOn && platform::M().console().WhereY() > kLastCallerRow) KeepAboveStatusBar();
}

const char* YesNo() { return DoorInfo.Graphics == 1 ? text::kYes : text::kNo; }

std::string CallerFact(char letter) {
  switch (letter) {
    case 'A': return ProperCase(DoorInfo.UserName);
    case 'B': return ProperCase(DoorInfo.Location);
    case 'C': return text::kHidden;
    case 'W': return ProperCase(DoorInfo.FirstName);
    case 'X': return YesNo();
    default: return text::kNotAvailable;
  }
}

std::string SystemFact(char letter) {
  switch (letter) {
    case 'I': return TimeText();
    case 'J': return DateText();
    case 'L':
    case 'N':
    case 'P': return text::kZero;
    case 'O': return Decimal(DoorInfo.TimeLeft);
    case 'R': {
      const std::string& baud = DoorInfo.BaudText;
      std::size_t blank = baud.find(' ');
      return blank == std::string::npos ? std::string() : baud.substr(0, blank);
    }
    case 'W': return DoorInfo.FirstName;
    case 'X': return YesNo();
    default: return text::kNotAvailable;
  }
}

// The two digits are the PC attribute byte in hexadecimal: high digit
// blink and background, low digit the foreground. A digit that is not 0 to
// 9 or a capital A to F leaves its half of the current colour as it is, so
// a mistyped code changes no more than the file asked for.
int ColourDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void FileColour(char x, char y) {
  int high = ColourDigit(x), low = ColourDigit(y);
  uint8_t back = high < 0 ? CurBack : static_cast<uint8_t>(high & 7);
  uint8_t blink = high < 0 ? CurBlink : (high > 7 ? 1 : 0);
  uint8_t fore = low < 0 ? CurFore : static_cast<uint8_t>(low);
  SetColor(back, fore, blink);
  CurBack = back;
  CurFore = fore;
  CurBlink = blink;
}

const char* PromptText(std::string_view digits) {
  if (digits == "497") return text::kPrompt497;
  if (digits == "496") return text::kPrompt496;
  if (digits == "258") return text::kPrompt258;
  return nullptr;
}

// One line of the file, position by position. Codes move j over their
// letters and digits; nothing past the end of the line is ever read:
//   - a ^F or ^K with no letter after it shows "N/A";
//   - a ^K[ with fewer than two digits left sets no colour, shows nothing
//     and takes the rest of the line;
//   - a ^K] with fewer than three digits left shows "N/A" and takes the
//     rest of the line; three digits that name no prompt show "N/A" and
//     are taken with it, as the digits of a known prompt are;
//   - an ESC "[" sequence is sent whole or not at all: one that reaches
//     the end of the line without its final letter, or runs past the 80
//     characters of a piece, is dropped (a caller's terminal would
//     otherwise swallow the text that follows into it).
// The last position of a line always ends with CR LF.
void ShowLine(std::string_view line) {
  auto& clock = platform::M().clock();
  const std::size_t n = line.size();
  for (std::size_t j = 0; j < n; ++j) {
    const char c = line[j];
    std::string piece(1, c);
    if (c == kCtrlA) {
      piece.clear();
      while (GetKey() != kEnter) {
      }
    } else if (c >= kCtrlB && c <= kCtrlE) {
      piece.clear();
    } else if (c == kCtrlL) {
      piece.clear();
      ClearScreen();
    } else if (c == kCtrlW) {
      piece.clear();
      clock.Delay(kPauseMs);
    }

    if (c == kCtrlF) {
      ++j;
      piece = text::kNotAvailable;
      if (j < n) piece = CallerFact(line[j]);
    }

    if (j < n && line[j] == kCtrlK) {
      ++j;
      piece = text::kNotAvailable;
      if (j < n && line[j] == '[') {
        piece.clear();
        if (j + 2 < n) {
          FileColour(line[j + 1], line[j + 2]);
          j += 2;
        } else {
          j = n - 1;
        }
      } else if (j < n && line[j] == ']') {
        if (j + 3 < n) {
          if (const char* prompt = PromptText(line.substr(j + 1, 3))) piece = prompt;
          j += 3;
        } else {
          j = n - 1;
        }
      } else if (j < n) {
        piece = SystemFact(line[j]);
      }
    }

    if (j + 1 < n && line[j] == kEsc && line[j + 1] == '[') {
      std::size_t end = j + 2;
      while (end < n && !IsFinal(line[end])) ++end;
      if (end < n && end - j + 1 <= kMaxPiece) SendString(line.substr(j, end - j + 1));
      j = end < n ? end : n - 1;
      piece.clear();
    }

    if (j < n && line[j] == kCtrlW) {
      clock.Delay(kPauseMs);
      piece.clear();
    }

    // The line end is not part of an inserted value: it is sent even after
    // one cut to the full 80 characters.
    if (piece.size() > kMaxPiece) piece.resize(kMaxPiece);
    if (j + 1 >= n) piece += kLineEnd;
    SendString(piece);
    KeepCursorAbove();
  }
}

}  // namespace

void ShowFile(std::string_view file_name_in, std::string_view directory_in) {
  DebugLine(text::kShowFileBegin);
  if (StatusBarOn) DrawStatusBar();
  std::string file_name(file_name_in.substr(0, kMaxName));
  std::string directory(directory_in.substr(0, kMaxName));
  const char separator = platform::M().conventions().dir_separator;
  if (!directory.empty() && directory.back() != separator) directory = platform::Cut(directory + separator, kMaxName);
  if (file_name.find('.') == std::string::npos) {
    bool ansi = DoorInfo.Graphics == 1 && FileFound(directory + file_name + text::kAnsExt);
    file_name = platform::Cut(file_name + (ansi ? text::kAnsExt : text::kAscExt), kMaxName);
  }
  const std::string full_name = UpperCase(platform::Cut(directory + file_name, kMaxName));

  platform::TextFile file;
  file.Assign(full_name);
  if (file.TryReset() != 0) {
    Display(0, 1, 0, text::kMissingFile);
    DisplayLn(0, 5, 0, full_name);
    DebugLine(text::kShowFileEnd);
    return;
  }
  while (!file.Eof()) {
    std::string line = file.ReadLn(kMaxLine);
    if (line.empty()) {
      SendString(kLineEnd);
      KeepCursorAbove();
      continue;
    }
    ShowLine(line);
  }
  file.Close();
  if (StatusBarOn) DrawStatusBar();
  DebugLine(text::kShowFileEnd);
}

}  // namespace kit
