#include "kit/output.h"

#include <algorithm>

#include "kit/drop_file.h"
#include "kit/fossil.h"
#include "kit/input.h"
#include "kit/screen.h"
#include "kit/status_bar.h"
#include "platform/machine.h"

namespace kit {

uint8_t CurFore = 15, CurBack = 0, CurBlink = 0;
bool Snoop = true;
uint8_t AnsiFore = 0, AnsiBack = 0;
bool AnsiBold = false, AnsiBlink = false;

namespace {

constexpr char kEsc = 0x1B;
constexpr char kFinalLetters[] = "ABCDfHJKmus";
constexpr uint8_t kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr std::size_t kMaxText = 255;

int saved_col = 1, saved_row = 1;

platform::Console& Con() { return platform::M().console(); }

bool IsFinal(char c) {
  for (const char* p = kFinalLetters; *p; ++p)
    if (*p == c) return true;
  return false;
}

// The number at s[i], from at most two digits; 0 when there is none.
int TwoDigitNumber(std::string_view s, std::size_t i) {
  int v = 0;
  for (std::size_t k = 0; k < 2 && i + k < s.size() && s[i + k] >= '0' && s[i + k] <= '9'; ++k) v = v * 10 + (s[i + k] - '0');
  return v;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void DisplayWith(uint8_t back, uint8_t fore, uint8_t blink, std::string_view text, bool line_end) {
  WatchTick();
  if (fore != CurFore || back != CurBack || blink != CurBlink) {
    CurFore = fore;
    CurBack = back;
    CurBlink = blink;
    WatchTick();
  }
  SetColor(back, fore, blink);
  std::string s(text.substr(0, kMaxText));
  for (std::size_t at = s.find("\x0B["); at != std::string::npos; at = s.find("\x0B[")) {
    std::string before = s.substr(0, at);
    std::string code = s.substr(at + 2, 2);
    std::string rest = at + 4 <= s.size() ? s.substr(at + 4) : std::string();
    if (DoorInfo.Graphics == 1) {
      // An inline code with a digit that is no capital hexadecimal digit, or
      // one cut short by the end of the text, counts that digit as 0.
      int x = code.size() > 0 ? HexValue(code[0]) : -1;
      int y = code.size() > 1 ? HexValue(code[1]) : -1;
      if (x < 0) x = 0;
      if (y < 0) y = 0;
      before += ColorSequence(static_cast<uint8_t>(x & 7), static_cast<uint8_t>(y), x > 7 ? 1 : 0);
    }
    // The rebuilt text is a string of 255 again: what grows past it is cut.
    s = (before + rest).substr(0, kMaxText);
  }
  SendString(s);
  if (line_end) {
    DisplayWith(0, 0, 0, {}, false);
    NewLine();
    DisplayWith(back, fore, blink, {}, false);
  }
  WatchTick();
}

}  // namespace

void StartLocalAnsi() {
  AnsiBold = false;
  AnsiBlink = false;
  AnsiFore = 0;
  AnsiBack = 0;
  saved_col = saved_row = 1;
}

void ResetOutputState() {
  CurFore = 15;
  CurBack = 0;
  CurBlink = 0;
  Snoop = true;
}

std::string ColorSequence(uint8_t back, uint8_t fore, uint8_t blink) {
  char bold = '0';
  if (fore > 7) {
    bold = '1';
    fore = static_cast<uint8_t>(fore - 8);
  }
  std::string s = "\x1B[";
  if (blink == 1) {
    s += bold;
    s += ";5";
  } else {
    s += "0;";
    s += bold;
  }
  s += ";3" + std::to_string(kPcToAnsi[fore & 7]) + ";4" + std::to_string(kPcToAnsi[back & 7]) + "m";
  return s;
}

void LocalEcho(std::string_view text) {
  auto& con = Con();
  std::size_t at = 0;
  while (at < text.size()) {
    // The text between sequences goes to the console in one call: the
    // console acts on bell, backspace, CR and LF within it as it would on
    // single characters.
    std::size_t esc = text.find(kEsc, at);
    if (esc != at) {
      con.Write(text.substr(at, esc == std::string_view::npos ? std::string_view::npos : esc - at));
      if (esc == std::string_view::npos) return;
    }
    // A sequence runs to its final letter; one still open at the end of the
    // text is dropped, and a new ESC inside it starts it again.
    std::string_view seq;
    std::size_t end = esc + 1;
    for (;; ++end) {
      if (end == text.size()) return;
      char c = text[end];
      if (c == kEsc) break;
      if (IsFinal(c)) {
        seq = text.substr(esc + 1, end - esc);
        break;
      }
    }
    if (text[end] == kEsc) {
      at = end;
      continue;
    }
    // The sequence is gathered in a string of 255: a longer one reaches the
    // interpreter cut, without its final letter.
    if (seq.size() > kMaxText) {
      std::string cut(seq.substr(0, kMaxText));
      AnsiApply(cut);
    } else {
      AnsiApply(seq);
    }
    at = end + 1;
  }
}

void SendToCaller(std::string_view text) {
  if (DoorInfo.LocalMode) return;
  std::string_view rest = text;
  TransmitWatch watch;
  for (;;) {
    WatchTick();
    // The driver takes at most a string of 255 at once.
    std::size_t accepted = WriteBlock(rest.substr(0, kMaxBlock));
    if (accepted >= rest.size()) break;
    watch.Offered(accepted);
    rest.remove_prefix(accepted);
  }
}

void SendString(std::string_view text) {
  if (Snoop) LocalEcho(text);
  SendToCaller(text);
}

void SetColorGathered(uint8_t back, uint8_t fore, uint8_t blink, std::string& to_caller) {
  std::string seq = ColorSequence(back, fore, blink);
  // The echo of the sequence is the interpreter applying it.
  if (DoorInfo.Graphics != 1 || Snoop) AnsiApply(std::string_view(seq).substr(1));
  if (DoorInfo.Graphics == 1) to_caller += seq;
}

void SetColor(uint8_t back, uint8_t fore, uint8_t blink) {
  std::string seq;
  SetColorGathered(back, fore, blink, seq);
  if (!seq.empty()) SendToCaller(seq);
}

void Display(uint8_t back, uint8_t fore, uint8_t blink, std::string_view text) { DisplayWith(back, fore, blink, text, false); }

void DisplayLn(uint8_t back, uint8_t fore, uint8_t blink, std::string_view text) {
  DisplayWith(back, fore, blink, text, true);
  if (StatusBarOn) KeepAboveStatusBar();
}

void LocalDisplay(uint8_t back, uint8_t fore, uint8_t blink, std::string_view text) {
  SetColor(back, fore, blink);
  if (Snoop) LocalEcho(text.substr(0, kMaxText));
}

void LocalDisplayLn(uint8_t back, uint8_t fore, uint8_t blink, std::string_view text) {
  std::string line(text.substr(0, kMaxText));
  line += "\r\n";
  SetColor(back, fore, blink);
  if (Snoop) LocalEcho(line.substr(0, kMaxText));
  if (StatusBarOn) KeepAboveStatusBar();
}

void NewLine() {
  if (!DoorInfo.LocalMode) {
    SendChar('\r');
    SendChar('\n');
  }
  if (Snoop || DoorInfo.LocalMode) {
    Con().Write("\r\n");
    if (StatusBarOn) KeepAboveStatusBar();
  }
}

void Backspace(uint8_t ch) {
  if (!DoorInfo.LocalMode) {
    WatchTick();
    SendChar(8);
    SendChar(ch);
    SendChar(8);
  }
  auto& con = Con();
  con.Write(8);
  con.Write(ch);
  con.Write(8);
}

void ClearScreen() {
  auto& con = Con();
  con.SetTextAttr(0x07);
  std::string clear = DoorInfo.Graphics ? "\x1B[2J" : "\x0C";
  if (!StatusBarOn) {
    if (DoorInfo.Graphics) {
      Display(0, 15, 0, clear);
    } else {
      con.ClrScr();
      SendChar(0x0C);
    }
    return;
  }
  SendChar(0x0C);
  if (Snoop) {
    for (int row = 1; row <= 23; ++row) {
      con.GotoXY(1, row);
      con.ClrEol();
    }
  }
  con.GotoXY(1, 1);
}

void KeepAboveStatusBar() {
  auto& con = Con();
  if (con.WhereY() < 24) return;
  int col = con.WhereX();
  ScrollRectUp(1, 1, 80, 23);
  con.GotoXY(col, 23);
}

void AnsiApply(std::string_view seq) {
  if (seq.empty()) return;
  auto& con = Con();
  char final = seq.back();
  switch (final) {
    case 'm': {
      // Parameters start after the leading "[" and after each ";".
      for (std::size_t i = 0; i < seq.size(); ++i) {
        if (i != 0 && seq[i] != ';') continue;
        int n = TwoDigitNumber(seq, i + 1);
        if (n >= 30 && n <= 37) {
          AnsiFore = static_cast<uint8_t>(kPcToAnsi[n - 30] + (AnsiBold ? 8 : 0));
        } else if (n >= 40 && n <= 47) {
          AnsiBack = kPcToAnsi[n - 40];
        } else if (n == 0) {
          AnsiBold = AnsiBlink = false;
          AnsiFore = 7;
          AnsiBack = 0;
        } else if (n == 1) {
          AnsiBold = true;
        } else if (n == 5) {
          AnsiBlink = true;
        }
      }
      if (AnsiBold && AnsiFore < 8) AnsiFore = static_cast<uint8_t>(AnsiFore + 8);
      if (AnsiBlink && AnsiFore < 16) AnsiFore = static_cast<uint8_t>(AnsiFore + 16);
      // Fore 16 and above blinks: the attribute's blink bit.
      con.SetTextAttr(static_cast<uint8_t>(((AnsiFore & 16) ? 0x80 : 0) | ((AnsiBack & 7) << 4) | (AnsiFore & 15)));
      break;
    }
    case 'J':
      con.ClrScr();
      break;
    case 'K':
      con.ClrEol();
      break;
    case 'A':
    case 'B':
    case 'C':
    case 'D': {
      int n = (seq.size() >= 2 && seq[1] == final) ? 1 : TwoDigitNumber(seq, 1);
      int col = con.WhereX(), row = con.WhereY();
      if (final == 'A') row = std::max(1, row - n);
      if (final == 'D') col = std::max(1, col - n);
      if (final == 'B') row += n;
      if (final == 'C') col += n;
      if (row <= platform::kScreenRows && col <= platform::kScreenCols) con.GotoXY(col, row);
      break;
    }
    case 'H':
    case 'f': {
      int row = TwoDigitNumber(seq, 1);
      std::size_t semi = seq.find(';');
      int col = semi == std::string_view::npos ? 1 : TwoDigitNumber(seq, semi + 1);
      if (row == 0) row = 1;
      if (col == 0) col = 1;
      con.GotoXY(col, row);  // outside the screen is ignored
      break;
    }
    case 's':
      saved_col = con.WhereX();
      saved_row = con.WhereY();
      break;
    case 'u':
      // Before any save the cursor goes home.
      con.GotoXY(saved_col, saved_row);
      break;
    default:
      break;
  }
}

}  // namespace kit
