#pragma once
// ShowFile written down step by step as the design gives it: every position
// of a line one SendString, and SendString the echo with its escape flag
// followed by the loop of a watch tick and a block write until the driver
// has taken the text. It is the referee of the door's ShowFile, which sends
// a line as few pieces; nothing here may follow the door's code, and no
// speed work may touch it. Where the design leaves a choice to the
// implementer, the choice the door documents is written here too:
//   - a ^F or ^K with no letter after it shows "N/A";
//   - a ^K[ with fewer than two digits left sets no colour, shows nothing
//     and takes the rest of the line; a digit that is none keeps its half
//     of the current colour;
//   - a ^K] with fewer than three digits left shows "N/A" and takes the
//     rest of the line; three that name no prompt show "N/A" and are taken;
//   - an ESC "[" sequence without its final letter in the line, or longer
//     than 80 characters, is not sent;
//   - the line end follows even a value cut to 80 characters.
// The routines below the display steps (the watch, the driver's block
// write, the local ANSI interpreter, the key wait, the status bar) are the
// kit's own; colour, clearing and keeping above the bar, which the steps
// call, are written down here as well.
#include <cstdint>
#include <string>
#include <string_view>

#include "kit/debug_log.h"
#include "kit/file_utils.h"
#include "kit/fossil.h"
#include "kit/input.h"
#include "kit/local_ansi.h"
#include "kit/output.h"
#include "kit/state.h"
#include "kit/status_bar.h"
#include "kit/text.h"
#include "kit/watch.h"
#include "platform/machine.h"
#include "platform/runtime.h"

namespace reference {

inline platform::Console& Con() { return platform::M().console(); }

inline bool IsFinalLetter(char c) { return std::string_view("ABCDfHJKmus").find(c) != std::string_view::npos; }

// SendString, as designed.
inline void SendString(std::string_view text) {
  if (kit::Snoop) {
    bool escape = false;
    std::string sequence;
    for (char ch : text) {
      if (ch == 0x1B) {
        escape = true;
        sequence.clear();
      } else if (escape) {
        sequence += ch;
        if (IsFinalLetter(ch)) {
          escape = false;
          kit::AnsiApply(sequence);
          sequence.clear();
        }
      } else {
        Con().Write(static_cast<uint8_t>(ch));
      }
    }
  }
  if (!kit::DoorInfo.LocalMode) {
    std::string rest(text);
    for (;;) {
      kit::WatchTick();
      std::size_t accepted = kit::WriteBlock(rest);
      if (accepted >= rest.size()) break;
      rest.erase(0, accepted);
    }
  }
}

// SetColor, as designed.
inline void SetColor(uint8_t back, uint8_t fore, uint8_t blink) {
  static const char kAnsi[] = "04261537";
  char bold = '0';
  if (fore > 7) {
    bold = '1';
    fore = static_cast<uint8_t>(fore - 8);
  }
  std::string seq = "\x1B[";
  if (blink == 1) {
    seq += bold;
    seq += ";5";
  } else {
    seq += "0;";
    seq += bold;
  }
  seq += std::string(";3") + kAnsi[fore] + ";4" + kAnsi[back] + "m";
  if (kit::DoorInfo.Graphics == 1)
    SendString(seq);
  else
    kit::AnsiApply(seq.substr(1));
}

// Display, as designed, for a text without inline colour codes.
inline void Display(uint8_t back, uint8_t fore, uint8_t blink, std::string_view text) {
  kit::WatchTick();
  if (fore != kit::CurFore || back != kit::CurBack || blink != kit::CurBlink) {
    kit::CurFore = fore;
    kit::CurBack = back;
    kit::CurBlink = blink;
    kit::WatchTick();
  }
  SetColor(back, fore, blink);
  SendString(text);
  kit::WatchTick();
}

// ClearScreen, as designed.
inline void ClearScreen() {
  Con().SetTextAttr(0x07);
  const std::string clear = kit::DoorInfo.Graphics ? "\x1B[2J" : "\x0C";
  if (!kit::StatusBarOn) {
    if (kit::DoorInfo.Graphics) {
      Display(0, 15, 0, clear);
    } else {
      Con().ClrScr();
      kit::SendChar(0x0C);
    }
    return;
  }
  kit::SendChar(0x0C);
  if (kit::Snoop) {
    for (int row = 1; row <= 23; ++row) {
      Con().GotoXY(1, row);
      Con().ClrEol();
    }
  }
  Con().GotoXY(1, 1);
}

// The display file's keeping above the bar: KeepAboveStatusBar, with
// the direct screen write ScrollRectUp(1, 1, 80, 23).
inline void KeepAbove() {
  if (!kit::StatusBarOn || Con().WhereY() <= 23) return;
  const int col = Con().WhereX();
  uint8_t* video = platform::M().memory().At(platform::Linear(Con().VideoSegment(), 0));
  for (int row = 2; row <= 23; ++row)
    for (int i = 0; i < 160; ++i) video[(row - 2) * 160 + i] = video[(row - 1) * 160 + i];
  for (int c = 0; c < 80; ++c) video[22 * 160 + 2 * c] = ' ';
  Con().GotoXY(col, 23);
}

inline int HexDigit(char d) { return d >= '0' && d <= '9' ? d - '0' : d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1; }

inline std::string YesNo() { return kit::DoorInfo.Graphics == 1 ? "YES" : "NO"; }

inline std::string CallerFact(char letter) {
  switch (letter) {
    case 'A':
      return kit::ProperCase(kit::DoorInfo.UserName);
    case 'B':
      return kit::ProperCase(kit::DoorInfo.Location);
    case 'C':
      return "Hidden";
    case 'W':
      return kit::ProperCase(kit::DoorInfo.FirstName);
    case 'X':
      return YesNo();
    default:
      return "N/A";
  }
}

inline std::string SystemFact(char letter) {
  const std::string& baud = kit::DoorInfo.BaudText;
  switch (letter) {
    case 'I':
      return kit::TimeText();
    case 'J':
      return kit::DateText();
    case 'L':
    case 'N':
    case 'P':
      return "0";
    case 'O':
      return std::to_string(kit::DoorInfo.TimeLeft);
    case 'R':
      return baud.find(' ') == std::string::npos ? std::string() : baud.substr(0, baud.find(' '));
    case 'W':
      return kit::DoorInfo.FirstName;
    case 'X':
      return YesNo();
    default:
      return "N/A";
  }
}

// Showing one line of a display file, step by step, with j counted from 1.
inline void ShowLine(const std::string& line) {
  const std::size_t n = line.size();
  auto at = [&](std::size_t j) { return line[j - 1]; };
  for (std::size_t j = 1; j <= n; ++j) {
    const char ch = at(j);
    std::string text(1, ch);  // 4
    if (ch == 0x01) {         // 5
      text.clear();
      while (kit::GetKey() != 0x0D) {
      }
    } else if (ch >= 0x02 && ch <= 0x05) {
      text.clear();
    } else if (ch == 0x0C) {
      text.clear();
      ClearScreen();
    } else if (ch == 0x17) {
      text.clear();
      platform::M().clock().Delay(1000);
    }
    if (ch == 0x06) {  // 6
      ++j;
      text = "N/A";
      if (j <= n) text = CallerFact(at(j));
    }
    if (j <= n && at(j) == 0x0B) {  // 7
      ++j;
      text = "N/A";
      if (j <= n && at(j) == '[') {
        ++j;
        text.clear();
        if (j + 1 <= n) {
          const int x = HexDigit(at(j)), y = HexDigit(at(j + 1));
          ++j;
          const uint8_t back = x < 0 ? kit::CurBack : static_cast<uint8_t>(x & 7);
          const uint8_t blink = x < 0 ? kit::CurBlink : (x > 7 ? 1 : 0);
          const uint8_t fore = y < 0 ? kit::CurFore : static_cast<uint8_t>(y);
          SetColor(back, fore, blink);
          kit::CurBack = back;
          kit::CurFore = fore;
          kit::CurBlink = blink;
        } else {
          j = n;
        }
      } else if (j <= n && at(j) == ']') {
        ++j;
        if (j + 2 <= n) {
          const std::string digits = line.substr(j - 1, 3);
          if (digits == "497") text = "***MESSAGE*** from";
          if (digits == "496") text = "on node";
          if (digits == "258") text = "Press (RETURN) to continue:";
          j += 2;
        } else {
          j = n;
        }
      } else if (j <= n) {
        text = SystemFact(at(j));
      }
    }
    if (j + 1 <= n && at(j) == 0x1B && at(j + 1) == '[') {  // 8
      std::size_t end = j + 2;
      while (end <= n && !IsFinalLetter(at(end))) ++end;
      if (end <= n && end - j + 1 <= 80) SendString(line.substr(j - 1, end - j + 1));
      j = end <= n ? end : n;
      text.clear();
    }
    if (j <= n && at(j) == 0x17) {  // 9
      platform::M().clock().Delay(1000);
      text.clear();
    }
    if (text.size() > 80) text.resize(80);
    if (j >= n) text += "\r\n";  // 10
    SendString(text);            // 11
    KeepAbove();
  }
}

// ShowFile, as designed.
inline void ShowFile(std::string_view file_name, std::string_view directory) {
  kit::DebugLine("ShowFile Begin");
  if (kit::StatusBarOn) kit::DrawStatusBar();
  const char separator = platform::M().conventions().dir_separator;
  std::string dir(directory);
  if (!dir.empty() && dir.back() != separator) dir += separator;
  std::string name(file_name);
  if (name.find('.') == std::string::npos)
    name += kit::DoorInfo.Graphics == 1 && kit::FileFound(dir + name + ".ANS") ? ".ANS" : ".ASC";
  const std::string full = kit::UpperCase(dir + name);
  platform::TextFile file;
  file.Assign(full);
  if (file.TryReset() != 0) {
    kit::Display(0, 1, 0, "ShowFile Error: missing file: ");
    kit::DisplayLn(0, 5, 0, full);
    kit::DebugLine("ShowFile End");
    return;
  }
  while (!file.Eof()) {
    std::string line = file.ReadLn(255);
    if (line.empty()) {
      SendString("\r\n");
      KeepAbove();
      continue;
    }
    ShowLine(line);
  }
  file.Close();
  if (kit::StatusBarOn) kit::DrawStatusBar();
  kit::DebugLine("ShowFile End");
}

}  // namespace reference
