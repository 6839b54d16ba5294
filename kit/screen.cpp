#include "kit/screen.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kit/machine_detect.h"
#include "platform/heap.h"
#include "platform/machine.h"
#include "platform/pstring.h"

namespace kit {

namespace {

constexpr uint16_t kCgaStatusPort = 0x3DA;
constexpr uint8_t kVerticalRetrace = 0x08;
constexpr uint8_t kHorizontalRetrace = 0x01;
constexpr int kRowBytes = 160;

uint16_t CellOfs(int col, int row) { return static_cast<uint16_t>(VideoOfs + (row - 1) * kRowBytes + (col - 1) * 2); }

// A CGA shows snow when the CPU reaches its memory while the beam draws, so
// each access waits for a retrace to begin. The wait would run with
// interrupts masked on the PC; this machine has no interrupt flag to mask,
// and the one access that follows is all that is inside it.
void WaitRetrace() {
  auto& m = platform::M();
  for (;;) {
    uint8_t status = m.InPort(kCgaStatusPort);
    if (status & kVerticalRetrace) return;
    if (status & kHorizontalRetrace) continue;  // too late in this one: wait for the next
    while (!(m.InPort(kCgaStatusPort) & kHorizontalRetrace)) {
    }
    return;
  }
}

bool Snow() { return SnowCheck; }

void PokeCell(uint16_t ofs, uint8_t ch, uint8_t attr) {
  auto& mem = platform::M().memory();
  mem.Poke(VideoSeg, ofs, ch);
  mem.Poke(VideoSeg, static_cast<uint16_t>(ofs + 1), attr);
}

void Changed() { platform::M().console().Changed(); }

int Width(int x1, int x2) { return x2 - x1 + 1; }

// Rows y1 to y2 made true before a direct write or read reaches them.
void SettleRows(int y1, int y2) {
  auto& con = platform::M().console();
  if (VideoOfs == 0)
    con.SettleRows(y1, y2);
  else
    con.SettleScrolls();
}

}  // namespace

void WriteAt(uint8_t col, uint8_t row, uint8_t attr, std::string_view s) {
  s = s.substr(0, platform::kStringCapacity);
  if (s.empty()) return;
  SettleRows(row, row + (col - 1 + static_cast<int>(s.size()) - 1) / platform::kScreenCols);
  uint16_t ofs = CellOfs(col, row);
  bool snow = Snow();
  for (char c : s) {
    if (snow) WaitRetrace();
    PokeCell(ofs, static_cast<uint8_t>(c), attr);
    ofs = static_cast<uint16_t>(ofs + 2);
  }
  Changed();
}

void WriteCharsAt(uint8_t col, uint8_t row, std::string_view s) {
  s = s.substr(0, platform::kStringCapacity);
  if (s.empty()) return;
  SettleRows(row, row + (col - 1 + static_cast<int>(s.size()) - 1) / platform::kScreenCols);
  auto& mem = platform::M().memory();
  uint16_t ofs = CellOfs(col, row);
  bool snow = Snow();
  for (char c : s) {
    if (snow) WaitRetrace();
    mem.Poke(VideoSeg, ofs, static_cast<uint8_t>(c));
    ofs = static_cast<uint16_t>(ofs + 2);
  }
  Changed();
}

void SaveRect(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, std::span<uint8_t> buffer) {
  SettleRows(y1, y2);
  auto& mem = platform::M().memory();
  bool snow = Snow();
  std::size_t at = 0;
  for (int row = y1; row <= y2; ++row) {
    uint16_t ofs = CellOfs(x1, row);
    for (int i = 0; i < Width(x1, x2) && at + 2 <= buffer.size(); ++i, at += 2) {
      if (snow) WaitRetrace();
      buffer[at] = mem.Peek(VideoSeg, ofs);
      buffer[at + 1] = mem.Peek(VideoSeg, static_cast<uint16_t>(ofs + 1));
      ofs = static_cast<uint16_t>(ofs + 2);
    }
  }
}

void RestoreRect(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, std::span<const uint8_t> buffer) {
  SettleRows(y1, y2);
  bool snow = Snow();
  std::size_t at = 0;
  for (int row = y1; row <= y2; ++row) {
    uint16_t ofs = CellOfs(x1, row);
    for (int i = 0; i < Width(x1, x2) && at + 2 <= buffer.size(); ++i, at += 2) {
      if (snow) WaitRetrace();
      PokeCell(ofs, buffer[at], buffer[at + 1]);
      ofs = static_cast<uint16_t>(ofs + 2);
    }
  }
  Changed();
}

void MoveRect(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t dx, uint8_t dy) {
  int cols = Width(x1, x2), rows = Width(y1, y2);
  if (cols <= 0 || rows <= 0) return;
  uint32_t size = static_cast<uint32_t>(cols * rows * 2);
  if (platform::MaxAvail() < size) return;
  const uint32_t row_bytes = static_cast<uint32_t>(cols * 2);
  const uint32_t from = CellOfs(x1, y1), to = CellOfs(dx, dy);
  const uint32_t last = static_cast<uint32_t>((rows - 1) * kRowBytes) + row_bytes;
  if (!Snow() && from + last <= 0x10000 && to + last <= 0x10000) {
    SettleRows(std::min<int>(y1, dy), std::max<int>(y2, dy + rows - 1));
    // Without retrace waits the move is a plain copy in the video buffer,
    // one move for whole rows; row by row, in the order that reads each
    // row before it is overwritten, when the rectangle is narrower.
    uint8_t* base = platform::M().memory().At(platform::Linear(VideoSeg, 0));
    if (cols * 2 == kRowBytes) {
      std::memmove(base + to, base + from, size);
    } else if (to <= from) {
      for (int r = 0; r < rows; ++r) std::memmove(base + to + r * kRowBytes, base + from + r * kRowBytes, row_bytes);
    } else {
      for (int r = rows - 1; r >= 0; --r)
        std::memmove(base + to + r * kRowBytes, base + from + r * kRowBytes, row_bytes);
    }
    Changed();
    return;
  }
  // Going through a copy makes an overlapping move (a scroll) come out right.
  std::vector<uint8_t> buffer(size);
  SaveRect(x1, y1, x2, y2, buffer);
  RestoreRect(dx, dy, static_cast<uint8_t>(dx + x2 - x1), static_cast<uint8_t>(dy + y2 - y1), buffer);
}

void ScrollRectUp(int left, int top, int right, int bottom) {
  // Whole rows without retrace waits (the caller's area under the bar, a
  // line at a time): one move and the bottom row's characters blanked.
  // The design's move goes through a copy on the heap and is left out when
  // the heap cannot hold one; so is this one.
  if (left == 1 && right == platform::kScreenCols && top >= 1 && bottom <= platform::kScreenRows && top < bottom &&
      !Snow() && VideoOfs == 0 && platform::MaxAvail() >= static_cast<uint32_t>((bottom - top) * kRowBytes)) {
    platform::M().console().ScrollRowsUp(VideoSeg, top, bottom);
    Changed();
    return;
  }
  SettleScrolls();
  MoveRect(static_cast<uint8_t>(left), static_cast<uint8_t>(top + 1), static_cast<uint8_t>(right),
           static_cast<uint8_t>(bottom), static_cast<uint8_t>(left), static_cast<uint8_t>(top));
  int cols = Width(left, right);
  if (cols <= 0) return;
  if (!Snow()) {
    // Only the characters: the bottom row keeps its attributes.
    auto& mem = platform::M().memory();
    uint16_t ofs = CellOfs(left, bottom);
    for (int i = 0; i < cols; ++i, ofs = static_cast<uint16_t>(ofs + 2)) mem.Poke(VideoSeg, ofs, ' ');
    Changed();
    return;
  }
  WriteCharsAt(static_cast<uint8_t>(left), static_cast<uint8_t>(bottom),
               std::string(static_cast<std::size_t>(cols), ' '));
}

void HoldScrolls() { platform::M().console().HoldScrolls(); }
void SettleScrolls() { platform::M().console().SettleScrolls(); }
void ReleaseScrolls() { platform::M().console().ReleaseScrolls(); }

void BlankRect(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t fore, uint8_t back) {
  uint8_t attr = static_cast<uint8_t>(back * 16 + fore);
  int cols = Width(x1, x2);
  if (cols <= 0) return;
  std::string blanks(static_cast<std::size_t>(cols), ' ');
  for (int row = y1; row <= y2; ++row) WriteAt(x1, static_cast<uint8_t>(row), attr, blanks);
}

}  // namespace kit
