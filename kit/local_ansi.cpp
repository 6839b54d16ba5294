#include "kit/local_ansi.h"

#include <algorithm>
#include <string>

#include "platform/machine.h"
#include "platform/pstring.h"

namespace kit {

uint8_t AnsiFore = 0, AnsiBack = 0;
bool AnsiBold = false, AnsiBlink = false;

namespace {

constexpr char kEsc = 0x1B;

int saved_col = 1, saved_row = 1;

platform::Console& Con() { return platform::M().console(); }

// The number at s[i], from at most two digits; 0 when there is none.
int TwoDigitNumber(std::string_view s, std::size_t i) {
  int v = 0;
  for (std::size_t k = 0; k < 2 && i + k < s.size() && s[i + k] >= '0' && s[i + k] <= '9'; ++k)
    v = v * 10 + (s[i + k] - '0');
  return v;
}

void ApplyColour(int n) {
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

// After the numbers of a colour sequence: bold and blink in the colour, and
// the colour on the console.
void ColoursApplied(platform::Console& con) {
  if (AnsiBold && AnsiFore < 8) AnsiFore = static_cast<uint8_t>(AnsiFore + 8);
  if (AnsiBlink && AnsiFore < 16) AnsiFore = static_cast<uint8_t>(AnsiFore + 16);
  // Fore 16 and above blinks: the attribute's blink bit.
  con.SetTextAttr(static_cast<uint8_t>(((AnsiFore & 16) ? 0x80 : 0) | ((AnsiBack & 7) << 4) | (AnsiFore & 15)));
}

}  // namespace

std::size_t ReadColourSequence(std::string_view text, uint8_t* numbers, std::size_t most, std::size_t& count) {
  count = 0;
  int value = 0, digits = 0;
  for (std::size_t k = 2; k < text.size(); ++k) {
    const char c = text[k];
    if (c >= '0' && c <= '9') {
      // TwoDigitNumber's reading: the digits after the first two of a
      // number count for nothing.
      if (digits < 2) value = value * 10 + (c - '0');
      ++digits;
      continue;
    }
    if (c != ';' && c != 'm') return 0;
    if (count < most) numbers[count] = static_cast<uint8_t>(value);
    ++count;
    if (c == 'm') return k + 1;
    value = digits = 0;
  }
  return 0;
}

void ApplyColourNumbers(const uint8_t* numbers, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) ApplyColour(numbers[i]);
  ColoursApplied(Con());
}

void StartLocalAnsi() {
  AnsiBold = false;
  AnsiBlink = false;
  AnsiFore = 0;
  AnsiBack = 0;
  saved_col = saved_row = 1;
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
      if (IsAnsiFinal(c)) {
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
    if (seq.size() > platform::kStringCapacity) {
      std::string cut(seq.substr(0, platform::kStringCapacity));
      AnsiApply(cut);
    } else {
      AnsiApply(seq);
    }
    at = end + 1;
  }
}

void AnsiApply(std::string_view seq) {
  if (seq.empty()) return;
  auto& con = Con();
  char final = seq.back();
  switch (final) {
    case 'm':
      // Parameters start after the leading "[" and after each ";".
      for (std::size_t i = 0; i < seq.size(); ++i) {
        if (i != 0 && seq[i] != ';') continue;
        ApplyColour(TwoDigitNumber(seq, i + 1));
      }
      ColoursApplied(con);
      break;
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
