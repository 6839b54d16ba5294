#include "platform/console.h"

#include <algorithm>
#include <cstring>

namespace platform {

void Console::PutCell(int row0, int col0, uint8_t ch, uint8_t attr) {
  uint16_t ofs = static_cast<uint16_t>((row0 * kScreenCols + col0) * 2);
  memory_.Poke(video_seg_, ofs, ch);
  memory_.Poke(video_seg_, static_cast<uint16_t>(ofs + 1), attr);
}

void Console::ScrollUp() {
  uint8_t* base = memory_.At(Linear(video_seg_, 0));
  constexpr int kRowBytes = kScreenCols * 2;
  std::memmove(base, base + kRowBytes, (kScreenRows - 1) * kRowBytes);
  uint8_t* last = base + (kScreenRows - 1) * kRowBytes;
  const uint8_t attr = attr_;
  for (int c = 0; c < kScreenCols; ++c) {
    last[2 * c] = ' ';
    last[2 * c + 1] = attr;
  }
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
    uint8_t* cell = base + (row * kScreenCols + col) * 2;
    for (std::size_t i = 0; i < glyphs; ++i) {
      const uint16_t v = static_cast<uint16_t>(attr | static_cast<uint8_t>(p[i]));
      std::memcpy(cell + 2 * i, &v, 2);
    }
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
  for (int r = 0; r < kScreenRows; ++r)
    for (int c = 0; c < kScreenCols; ++c) PutCell(r, c, ' ', attr_);
  row_ = col_ = 0;
  Changed();
}

void Console::ClrEol() {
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
  return memory_.Peek(video_seg_, static_cast<uint16_t>(((row - 1) * kScreenCols + (col - 1)) * 2));
}

uint8_t Console::AttrAt(int row, int col) const {
  return memory_.Peek(video_seg_, static_cast<uint16_t>(((row - 1) * kScreenCols + (col - 1)) * 2 + 1));
}

std::string Console::RowText(int row) const {
  std::string s;
  for (int c = 1; c <= kScreenCols; ++c) s.push_back(static_cast<char>(CharAt(row, c)));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace platform
