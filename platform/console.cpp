#include "platform/console.h"

#include <algorithm>
#include <cstring>

namespace platform {

void Console::PutCell(int row0, int col0, uint8_t ch, uint8_t attr) {
  uint16_t ofs = static_cast<uint16_t>((row0 * kScreenCols + col0) * 2);
  memory_.Poke(video_seg_, ofs, ch);
  memory_.Poke(video_seg_, static_cast<uint16_t>(ofs + 1), attr);
}

namespace {

// Eight characters and eight cells as one value each: the compiler's
// vectors, which it keeps in registers of that size where the machine has
// them.
using Chars8 = uint8_t __attribute__((vector_size(8)));
using Cells8 = uint16_t __attribute__((vector_size(16)));

// A whole row's characters made blanks, its attributes kept, four cells a
// store; the row as it was copied to keep first, when there is one, in the
// same pass.
void BlankCharacters(uint8_t* row, uint8_t* keep) {
  static_assert(kScreenRowBytes % 8 == 0);
  for (int at = 0; at < kScreenRowBytes; at += 8) {
    uint64_t cells;
    std::memcpy(&cells, row + at, 8);
    if (keep) std::memcpy(keep + at, &cells, 8);
    cells = (cells & 0xFF00FF00FF00FF00ull) | 0x0020002000200020ull;
    std::memcpy(row + at, &cells, 8);
  }
}

// Glyphs into cells of one attribute (attr in the high byte), eight cells
// a store. The last eight of a longer stretch overlap the stores before
// and store what those stored.
void PutGlyphs(uint8_t* cell, const char* p, std::size_t n, uint16_t attr) {
  auto eight = [&](std::size_t i) {
    Chars8 chars;
    std::memcpy(&chars, p + i, 8);
    const Cells8 cells = __builtin_convertvector(chars, Cells8) | attr;
    std::memcpy(cell + 2 * i, &cells, sizeof cells);
  };
  if (n >= 8) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) eight(i);
    if (i < n) eight(n - 8);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const uint16_t v = static_cast<uint16_t>(attr | static_cast<uint8_t>(p[i]));
    std::memcpy(cell + 2 * i, &v, 2);
  }
}

}  // namespace

// Inlined into both scrolls, which run once a line. Blank makes the bottom
// row what the scroll leaves there, given where the row as it was is to be
// kept (nullptr when not held).
template <class Blank>
[[gnu::always_inline]] inline void Console::MoveRowsUp(uint16_t seg, int top, int bottom, bool tell_settle,
                                                       Blank&& blank) {
  HeldScrolls& h = held_;
  if (h.pending > 0 && (h.seg != seg || h.top != top || h.bottom != bottom)) SettleScrolls();
  uint8_t* first = memory_.At(Linear(seg, 0)) + (top - 1) * kScreenRowBytes;
  const int rows = bottom - top;
  uint8_t* last = first + rows * kScreenRowBytes;
  if (h.on && rows > 0) {
    if (h.pending == 0) {
      h.seg = seg;
      h.top = top;
      h.bottom = bottom;
      // Before the rows above the bottom one stop being true: a reader on
      // another thread that finds it clear sees rows as some moment while
      // it reads left them.
      unsettled_.store(true);
      h.slot = 0;
    }
    blank(last, h.ring[h.slot]);
    if (++h.slot == rows) h.slot = 0;
    ++h.pending;
    h.tell_settle = h.tell_settle || tell_settle;
  } else {
    std::memmove(first, first + kScreenRowBytes, static_cast<std::size_t>(rows * kScreenRowBytes));
    blank(last, nullptr);
  }
}

void Console::ScrollRowsUp(uint16_t seg, int top, int bottom) {
  MoveRowsUp(seg, top, bottom, true, [](uint8_t* row, uint8_t* keep) {
    // A call each way, so that each inlined loop knows whether it keeps a
    // copy rather than asking at every store.
    if (keep)
      BlankCharacters(row, keep);
    else
      BlankCharacters(row, nullptr);
  });
}

void Console::HoldScrolls() {
  held_.on = true;
  HoldNotices();
}

void Console::SettleScrolls() {
  HeldScrolls& h = held_;
  const uint32_t pending = h.pending;
  if (pending == 0) return;
  h.pending = 0;
  const int rows = h.bottom - h.top;
  uint8_t* first = memory_.At(Linear(h.seg, 0)) + (h.top - 1) * kScreenRowBytes;
  // Rows that some of the moves left inside the area move up in one go;
  // each of the others is the bottom row as one of the last scrolls found
  // it.
  const uint32_t kept = pending < static_cast<uint32_t>(rows) ? pending : static_cast<uint32_t>(rows);
  if (kept < static_cast<uint32_t>(rows))
    std::memmove(first, first + kept * kScreenRowBytes, static_cast<std::size_t>((rows - kept) * kScreenRowBytes));
  for (uint32_t i = 0; i < kept; ++i) {
    const uint32_t scroll = pending - kept + i;  // counted from 0
    std::memcpy(first + (rows - kept + i) * kScreenRowBytes, h.ring[scroll % static_cast<uint32_t>(rows)],
                kScreenRowBytes);
  }
  unsettled_.store(false, std::memory_order_release);
  // The console's own scrolls were told of by the writes that made them;
  // ScrollRowsUp's callers see the moved rows told of once more.
  if (h.tell_settle) {
    h.tell_settle = false;
    Changed();
  }
}

void Console::ReleaseScrolls() {
  SettleScrolls();
  held_.on = false;
  ReleaseNotices();
}

const uint8_t* Console::Page() {
  SettleScrolls();
  return memory_.At(Linear(video_seg_, 0));
}

const uint8_t* Console::TrueRow(int row) const {
  const HeldScrolls& h = held_;
  const uint8_t* base = memory_.At(Linear(video_seg_, 0));
  if (h.pending == 0 || h.seg != video_seg_ || row < h.top || row >= h.bottom)
    return base + (row - 1) * kScreenRowBytes;
  const auto rows = static_cast<uint32_t>(h.bottom - h.top), i = static_cast<uint32_t>(row - h.top);
  const uint32_t kept = h.pending < rows ? h.pending : rows;
  if (i < rows - kept) return base + (row - 1 + static_cast<int>(kept)) * kScreenRowBytes;
  return h.ring[(h.pending + i - rows) % rows];
}

void Console::ScrollUp() {
  const uint8_t attr = attr_;
  MoveRowsUp(video_seg_, 1, kScreenRows, false, [attr](uint8_t* row, uint8_t* keep) {
    if (keep) std::memcpy(keep, row, kScreenRowBytes);
    for (int c = 0; c < kScreenCols; ++c) {
      row[2 * c] = ' ';
      row[2 * c + 1] = attr;
    }
  });
}

bool Console::Act(uint8_t ch, int& row, int& col) {
  switch (ch) {
    case 7:
      ++bells_;
      if (observer_) observer_->Bell();
      return false;
    case 8:
      if (col > 0) --col;
      return true;
    case 10:
      if (++row >= kScreenRows) {
        row = kScreenRows - 1;
        ScrollUp();
      }
      return true;
    default:  // 13
      col = 0;
      return true;
  }
}

void Console::Write(uint8_t ch) {
  if (IsTeletypeControl(ch)) {
    if (Act(ch, row_, col_)) Changed();
    return;
  }
  SettleRows(row_ + 1, row_ + 1);
  PutCell(row_, col_, ch, attr_);
  if (++col_ >= kScreenCols) {
    col_ = 0;
    if (++row_ >= kScreenRows) {
      row_ = kScreenRows - 1;
      ScrollUp();
    }
  }
  Changed();
}

void Console::Write(std::string_view text) { WriteText(text, true); }
void Console::WriteGlyphs(std::string_view glyphs) { WriteText(glyphs, false); }

// The same as writing the bytes one by one. Glyphs, nearly every byte of
// a text, go into the buffer a row's stretch at a time, in a loop of cells
// with one attribute; the cursor is kept in locals, as byte stores through
// the member state would make every cell reload it.
void Console::WriteText(std::string_view text, bool controls) {
  uint8_t* base = memory_.At(Linear(video_seg_, 0));
  int row = row_, col = col_;
  const uint16_t attr = static_cast<uint16_t>(attr_ << 8);
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const std::size_t stretch = std::min<std::size_t>(left, static_cast<std::size_t>(kScreenCols - col));
    const std::size_t glyphs = controls ? LeadingGlyphs(std::string_view(p, stretch)) : stretch;
    SettleRows(row + 1, row + 1);
    PutGlyphs(base + (row * kScreenCols + col) * 2, p, glyphs, attr);
    col += static_cast<int>(glyphs);
    p += glyphs;
    left -= glyphs;
    if (col >= kScreenCols) {
      col = 0;
      if (++row >= kScreenRows) {
        row = kScreenRows - 1;
        ScrollUp();
      }
    }
    if (glyphs < stretch) {
      // Each control tells the observer, as written alone it would.
      row_ = row;
      col_ = col;
      const bool changed = Act(static_cast<uint8_t>(*p), row, col);
      row_ = row;
      col_ = col;
      if (changed) Changed();
      ++p;
      --left;
    }
  }
  row_ = row;
  col_ = col;
  // Once for the whole text: an observer marks the screen changed and
  // draws later, so a call a character would only cost.
  if (!text.empty()) Changed();
}

void Console::GotoXY(int col, int row) {
  if (col < 1 || col > kScreenCols || row < 1 || row > kScreenRows) return;
  col_ = col - 1;
  row_ = row - 1;
  Changed();
}

void Console::ClrScr() {
  SettleScrolls();
  for (int r = 0; r < kScreenRows; ++r)
    for (int c = 0; c < kScreenCols; ++c) PutCell(r, c, ' ', attr_);
  row_ = col_ = 0;
  Changed();
}

void Console::ClrEol() {
  SettleRows(row_ + 1, row_ + 1);
  for (int c = col_; c < kScreenCols; ++c) PutCell(row_, c, ' ', attr_);
  Changed();
}

bool Console::KeyPressed() {
  Flush();
  return keyboard_.KeyPressed();
}

uint8_t Console::ReadKey() {
  Flush();
  return keyboard_.ReadKey();
}

void Console::Flush() {
  if (observer_) observer_->Flush();
}

void Console::Changed() {
  if (!observer_) return;
  if (notices_held_) {
    if (held_notices_ < kMaxHeldNotices) ++held_notices_;
    return;
  }
  observer_->ScreenChanged();
}

void Console::ReleaseNotices() {
  notices_held_ = false;
  for (; held_notices_ > 0; --held_notices_)
    if (observer_) observer_->ScreenChanged();
}

uint8_t Console::CharAt(int row, int col) const {
  if (held_.pending > 0) return TrueRow(row)[(col - 1) * 2];
  return memory_.Peek(video_seg_, static_cast<uint16_t>(((row - 1) * kScreenCols + (col - 1)) * 2));
}

uint8_t Console::AttrAt(int row, int col) const {
  if (held_.pending > 0) return TrueRow(row)[(col - 1) * 2 + 1];
  return memory_.Peek(video_seg_, static_cast<uint16_t>(((row - 1) * kScreenCols + (col - 1)) * 2 + 1));
}

std::string Console::RowText(int row) const {
  std::string s;
  for (int c = 1; c <= kScreenCols; ++c) s.push_back(static_cast<char>(CharAt(row, c)));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace platform
