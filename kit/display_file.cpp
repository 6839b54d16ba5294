#include "kit/display_file.h"

#include <string>

#include "kit/debug_log.h"
#include "kit/file_utils.h"
#include "kit/input.h"
#include "kit/local_ansi.h"
#include "kit/output.h"
#include "kit/state.h"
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
constexpr uint32_t kPauseMs = 1000;
constexpr std::size_t kMaxName = 255;
constexpr std::size_t kMaxLine = 255;
// The piece sent for one position of a line; an inserted value is cut to it.
constexpr std::size_t kMaxPiece = 80;
constexpr uint8_t kLastCallerRow = 23;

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

// Where a line's output collects. The caller's bytes go to the driver as
// one piece a line, cut early only where a code acts (a wait for Enter, a
// pause, a clear, a fact that reads the clock), so that what came before
// it has gone out first. The echo keeps to the positions: the cursor is
// kept above the status bar after each one, as if each had been sent on
// its own, and runs of plain characters go to the console a row at a time.
class LineOutput {
 public:
  // A position whose piece is its own character.
  void Char(char c) {
    caller_ += c;
    if (Snoop) run_ += c;
  }
  // Positions of that kind, one after the other, each at its end.
  void Chars(std::string_view text) {
    caller_ += text;
    if (Snoop)
      run_ += text;
    else
      KeepCursorAbove();
  }
  // A piece of several characters, or an ANSI sequence: one echo call, as
  // one SendString would give it.
  void Piece(std::string_view text) {
    if (text.empty()) return;
    FlushEcho();
    caller_ += text;
    if (Snoop) LocalEcho(text);
  }
  void Colour(uint8_t back, uint8_t fore, uint8_t blink) {
    FlushEcho();
    SetColorGathered(back, fore, blink, caller_);
  }
  // The end of a position. A run still to be echoed is checked when it is
  // written, at the places where the cursor can leave row 23.
  void EndPosition() {
    if (run_.empty()) KeepCursorAbove();
  }
  // Everything out, before a code acts and at the end of the line.
  void Flush() {
    FlushEcho();
    if (!caller_.empty()) SendToCaller(caller_);
    caller_.clear();
  }

 private:
  void FlushEcho() {
    if (run_.empty()) return;
    auto& con = platform::M().console();
    std::string_view rest = run_;
    while (!rest.empty()) {
      std::size_t n = 1;
      const char c = rest[0];
      if (c == kEsc) {
        // An ESC alone is a sequence that its piece left open: dropped.
        rest.remove_prefix(1);
        KeepCursorAbove();
        continue;
      }
      if (!StatusBarOn) {
        // Nothing to keep above: all up to the next ESC at once.
        while (n < rest.size() && rest[n] != kEsc) ++n;
      } else if (!IsConsoleControl(c) && con.WhereY() <= kLastCallerRow) {
        // Glyphs up to the end of the cursor's row can move it below row
        // 23 only with the last of them; bell, backspace, CR and LF go
        // alone.
        const std::size_t room = static_cast<std::size_t>(platform::kScreenCols - con.WhereX() + 1);
        while (n < rest.size() && n < room && !IsConsoleControl(rest[n]) && rest[n] != kEsc) ++n;
      }
      con.Write(rest.substr(0, n));
      rest.remove_prefix(n);
      KeepCursorAbove();
    }
    run_.clear();
  }
  static bool IsConsoleControl(char c) { return c == 7 || c == 8 || c == 10 || c == 13; }

  std::string caller_;
  std::string run_;
};

void FileColour(LineOutput& out, char x, char y) {
  int high = ColourDigit(x), low = ColourDigit(y);
  uint8_t back = high < 0 ? CurBack : static_cast<uint8_t>(high & 7);
  uint8_t blink = high < 0 ? CurBlink : (high > 7 ? 1 : 0);
  uint8_t fore = low < 0 ? CurFore : static_cast<uint8_t>(low);
  out.Colour(back, fore, blink);
  CurBack = back;
  CurFore = fore;
  CurBlink = blink;
}

bool ReadsTheClock(char letter) { return letter == 'I' || letter == 'J'; }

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
// A character that is no code and starts none.
bool IsPlain(char c) { return !((c >= kCtrlA && c <= kCtrlF) || c == kCtrlK || c == kCtrlL || c == kCtrlW || c == kEsc); }

void ShowLine(std::string_view line, LineOutput& out) {
  auto& clock = platform::M().clock();
  const std::size_t n = line.size();
  for (std::size_t j = 0; j < n; ++j) {
    const char c = line[j];
    // Plain characters short of the last position: each its own piece, all
    // gathered at once.
    if (j + 1 < n && IsPlain(c)) {
      std::size_t end = j + 1;
      while (end + 1 < n && IsPlain(line[end])) ++end;
      out.Chars(line.substr(j, end - j));
      j = end - 1;
      continue;
    }
    // The piece is the character itself until a code replaces it; a code
    // that moves j always does.
    bool own = true;
    std::string piece;
    if (c == kCtrlA) {
      own = false;
      out.Flush();
      while (GetKey() != kEnter) {
      }
    } else if (c >= kCtrlB && c <= kCtrlE) {
      own = false;
    } else if (c == kCtrlL) {
      own = false;
      out.Flush();
      ClearScreen();
    } else if (c == kCtrlW) {
      own = false;
      out.Flush();
      clock.Delay(kPauseMs);
    }

    if (c == kCtrlF) {
      ++j;
      own = false;
      piece = text::kNotAvailable;
      if (j < n) piece = CallerFact(line[j]);
    }

    if (j < n && line[j] == kCtrlK) {
      ++j;
      own = false;
      piece = text::kNotAvailable;
      if (j < n && line[j] == '[') {
        piece.clear();
        if (j + 2 < n) {
          FileColour(out, line[j + 1], line[j + 2]);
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
        if (ReadsTheClock(line[j])) out.Flush();
        piece = SystemFact(line[j]);
      }
    }

    if (j + 1 < n && line[j] == kEsc && line[j + 1] == '[') {
      std::size_t end = j + 2;
      while (end < n && !IsAnsiFinal(line[end])) ++end;
      if (end < n && end - j + 1 <= kMaxPiece) out.Piece(line.substr(j, end - j + 1));
      j = end < n ? end : n - 1;
      own = false;
      piece.clear();
    }

    if (j < n && line[j] == kCtrlW) {
      out.Flush();
      clock.Delay(kPauseMs);
      own = false;
      piece.clear();
    }

    if (own && j + 1 < n) {
      out.Char(c);
    } else {
      if (own) piece.assign(1, c);
      // The line end is not part of an inserted value: it is sent even
      // after one cut to the full 80 characters.
      if (piece.size() > kMaxPiece) piece.resize(kMaxPiece);
      if (j + 1 >= n) piece += kLineEnd;
      out.Piece(piece);
    }
    out.EndPosition();
  }
  out.Flush();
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
  LineOutput out;
  while (!file.Eof()) {
    std::string line = file.ReadLn(kMaxLine);
    if (line.empty()) {
      SendString(kLineEnd);
      KeepCursorAbove();
      continue;
    }
    ShowLine(line, out);
  }
  file.Close();
  if (StatusBarOn) DrawStatusBar();
  DebugLine(text::kShowFileEnd);
}

}  // namespace kit
