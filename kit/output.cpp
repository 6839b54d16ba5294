/*
 * Colours text and sends it to the caller and the local screen. A displayed text sets CurFore,
 * CurBack and CurBlink, has its inline colour codes rewritten, then goes through SendString, which
 * echoes it while Snoop is on and passes it to SendToCaller, which does nothing in local mode.
 * DoorInfo.Graphics decides whether colour travels as a sequence or is only applied locally.
 */
#include "kit/output.h"

#include "kit/fossil.h"
#include "kit/local_ansi.h"
#include "kit/state.h"
#include "kit/status_bar.h"
#include "kit/watch.h"
#include "platform/machine.h"
#include "platform/pstring.h"

namespace kit {

namespace {

platform::Console& Con() { return platform::M().console(); }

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
  std::string s(text.substr(0, platform::kStringCapacity));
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
      // The first digit carries the background in its low three bits and blink in the fourth; the
      // second is the foreground. 9E gives background 1, blink 1, foreground 14.
      before += ColorSequence(static_cast<uint8_t>(x & 7), static_cast<uint8_t>(y), x > 7 ? 1 : 0);
    }
    // The rebuilt text is a string of 255 again: what grows past it is cut.
    s = (before + rest).substr(0, platform::kStringCapacity);
  }
  SendString(s);
  if (line_end) {
    // The line end goes out under colour 0 on 0; the second call sets the line's own colour and
    // the Cur values again. Passing false keeps the recursion one level deep.
    DisplayWith(0, 0, 0, {}, false);
    NewLine();
    DisplayWith(back, fore, blink, {}, false);
  }
  WatchTick();
}

}  // namespace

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
  // The form without blink starts with a reset, which also ends an earlier blink. Foreground 14
  // becomes bold plus colour index 6: 0;1 without blink, 1;5 with it.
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

void SendToCaller(std::string_view text) {
  if (DoorInfo.LocalMode) return;
  std::string_view rest = text;
  TransmitWatch watch;
  for (;;) {
    WatchTick();
    // The driver takes at most a string of 255 at once.
    std::size_t accepted = WriteBlock(rest.substr(0, platform::kStringCapacity));
    // What the driver did not take is offered again. If each offer is taken whole, 600 bytes go as
    // 255, 255 and 90.
    if (accepted >= rest.size()) break;
    watch.Offered(accepted);
    rest.remove_prefix(accepted);
  }
}

void SendString(std::string_view text) {
  if (Snoop) LocalEcho(text);
  SendToCaller(text);
}

// Without graphics the caller gets nothing, and the local interpreter gets the sequence less its
// ESC, even with Snoop off.
void SetColor(uint8_t back, uint8_t fore, uint8_t blink) {
  std::string seq = ColorSequence(back, fore, blink);
  if (DoorInfo.Graphics == 1)
    SendString(seq);
  else
    AnsiApply(std::string_view(seq).substr(1));
}

void Display(uint8_t back, uint8_t fore, uint8_t blink, std::string_view text) {
  DisplayWith(back, fore, blink, text, false);
}

void DisplayLn(uint8_t back, uint8_t fore, uint8_t blink, std::string_view text) {
  DisplayWith(back, fore, blink, text, true);
  if (StatusBarOn) KeepAboveStatusBar();
}

void LocalDisplay(uint8_t back, uint8_t fore, uint8_t blink, std::string_view text) {
  SetColor(back, fore, blink);
  if (Snoop) LocalEcho(text.substr(0, platform::kStringCapacity));
}

void LocalDisplayLn(uint8_t back, uint8_t fore, uint8_t blink, std::string_view text) {
  std::string line(text.substr(0, platform::kStringCapacity));
  line += "\r\n";
  SetColor(back, fore, blink);
  if (Snoop) LocalEcho(line.substr(0, platform::kStringCapacity));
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

// Steps back, overwrites the cell with ch and steps back again, leaving the cursor on that cell.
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
    // Clearing row by row spares the bar in rows 24 and 25, which a full clear would wipe.
    for (int row = 1; row <= 23; ++row) {
      con.GotoXY(1, row);
      con.ClrEol();
    }
  }
  con.GotoXY(1, 1);
}

}  // namespace kit
