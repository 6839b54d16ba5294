#pragma once
// The local text console: what the BIOS teletype and a CRT unit give a DOS
// program. Writes land in the text video buffer in the machine's memory, so
// the screen the sysop sees is that buffer, as it would be on a PC.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/byte_scan.h"
#include "platform/memory.h"

namespace platform {

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;
constexpr uint16_t kColourVideoSeg = 0xB800;
constexpr uint16_t kMonoVideoSeg = 0xB000;
constexpr int kScreenRowBytes = kScreenCols * 2;

// Keys as a PC keyboard reading gives them: extended keys come as 0, then
// the scan code on the next read.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  virtual bool KeyPressed() = 0;
  virtual uint8_t ReadKey() = 0;  // waits
};

// Told when the console changed the screen or the cursor, and when the
// program is about to wait, so a renderer can coalesce its drawing.
class ScreenObserver {
 public:
  virtual ~ScreenObserver() = default;
  virtual void ScreenChanged() = 0;
  virtual void Flush() = 0;
  virtual void Bell() {}
};

class Console {
 public:
  Console(Memory& memory, Keyboard& keyboard) : memory_(memory), keyboard_(keyboard) {}

  void SetObserver(ScreenObserver* observer) { observer_ = observer; }
  void SetVideoSegment(uint16_t seg) { video_seg_ = seg; }
  uint16_t VideoSegment() const { return video_seg_; }

  // Teletype output: bell, backspace, CR and LF act; every other byte is a
  // glyph. Writing past row 25 scrolls the whole screen.
  void Write(uint8_t ch);
  void Write(std::string_view text);
  // Write for a text known to hold none of those four controls.
  void WriteGlyphs(std::string_view glyphs);
  // Bell, backspace, LF and CR: the bytes Write acts on.
  static bool IsTeletypeControl(uint8_t ch) { return ch <= 13 && ((0x2580u >> ch) & 1); }
  // How many bytes at the start of text are glyphs, up to the first
  // control.
  static std::size_t LeadingGlyphs(std::string_view text) {
    std::size_t glyphs = 0;
    // Bytes below 14 are glyphs too, all but those four.
    for (;;) {
      glyphs += FirstByteBelow(text.data() + glyphs, text.size() - glyphs, 14);
      if (glyphs == text.size() || IsTeletypeControl(static_cast<uint8_t>(text[glyphs]))) return glyphs;
      ++glyphs;
    }
  }

  int WhereX() const { return col_ + 1; }  // 1-based column
  int WhereY() const { return row_ + 1; }  // 1-based row
  void GotoXY(int col, int row);           // 1-based; outside the screen is ignored
  void ClrScr();
  void ClrEol();
  uint8_t TextAttr() const { return attr_; }
  void SetTextAttr(uint8_t attr) { attr_ = attr; }
  void TextColor(uint8_t colour) { attr_ = static_cast<uint8_t>((attr_ & 0x70) | (colour & 0x8F)); }
  void TextBackground(uint8_t colour) { attr_ = static_cast<uint8_t>((attr_ & 0x8F) | ((colour & 7) << 4)); }

  bool KeyPressed();
  uint8_t ReadKey();
  void Flush();

  // The cells as the video buffer holds them, for tests and renderers.
  uint8_t CharAt(int row, int col) const;  // 1-based
  uint8_t AttrAt(int row, int col) const;
  std::string RowText(int row) const;
  unsigned bells() const { return bells_; }
  void Changed();
  // While held, the observer is not told of changes (bells still ring):
  // the program is in the middle of a change nobody may see halfway. On
  // release it is told as often as it was not, up to kMaxHeldNotices
  // times, so a renderer that draws every so many changes still does.
  void HoldNotices() { notices_held_ = true; }
  void ReleaseNotices();
  static constexpr unsigned kMaxHeldNotices = 1024;

  // While held (notices with them), a scroll of whole rows, the console's
  // own past row 25 and ScrollRowsUp's alike, keeps a copy of its bottom
  // row instead of moving the rows above it; settling makes those rows
  // what the moves would have made them. Between the two only the bottom
  // row of the area scrolled and the rows outside it are true: a write
  // through the console above it, a scroll of another area and Page()
  // settle first, the reads below look through the copies, and a direct
  // write or read of the video buffer settles the rows it touches with
  // SettleRows. A run of many line ends then costs a row copy each instead
  // of a move of the whole area, and only the rows that stay on the screen
  // are moved.
  void HoldScrolls();
  void SettleScrolls();   // the rows made true; still held
  void ReleaseScrolls();  // settled, and scrolls move rows again
  // Rows top + 1 to bottom (1-based, whole rows of the page at seg) moved
  // up one and the characters of the bottom row blanked, its attributes
  // kept. The caller tells of the change; settling these tells once more.
  void ScrollRowsUp(uint16_t seg, int top, int bottom);
  // Rows first to last (1-based) of the page made true.
  void SettleRows(int first, int last) {
    if (held_.pending > 0 && first < held_.bottom && last >= held_.top) SettleScrolls();
  }
  // The video buffer, settled, for a renderer on the console's thread.
  const uint8_t* Page();
  // For a reader of the video buffer on another thread: false from the
  // first held scroll until the rows are settled.
  bool ScrollsSettled() const { return !unsettled_.load(std::memory_order_acquire); }

 private:
  void ScrollUp();
  void WriteText(std::string_view text, bool controls);
  // Bell, backspace, LF and CR acted on, the cursor in row and col; false
  // for the bell, which changes neither the screen nor the cursor.
  bool Act(uint8_t ch, int& row, int& col);
  void PutCell(int row0, int col0, uint8_t ch, uint8_t attr);
  // The bottom row of rows top..bottom of the page at seg copied aside
  // while held, else the rows above it moved up; settles first what other
  // scrolls left pending.
  template <class Blank>
  void MoveRowsUp(uint16_t seg, int top, int bottom, bool tell_settle, Blank&& blank);
  // Where row (1-based) of the page is true now, pending scrolls or not.
  const uint8_t* TrueRow(int row) const;

  Memory& memory_;
  Keyboard& keyboard_;
  ScreenObserver* observer_ = nullptr;
  uint16_t video_seg_ = kColourVideoSeg;
  int row_ = 0, col_ = 0;
  uint8_t attr_ = 0x07;
  unsigned bells_ = 0;
  bool notices_held_ = false;
  unsigned held_notices_ = 0;
  // The scrolls held back: the bottom row as each of them found it, the
  // last bottom - top of them in a ring (older ones would have left the
  // area).
  struct HeldScrolls {
    bool on = false;
    bool tell_settle = false;  // the scrolls were ScrollRowsUp's
    uint16_t seg = 0;
    int top = 0, bottom = 0;  // of the area the pending scrolls moved
    uint32_t pending = 0;
    int slot = 0;  // of the next scroll in the ring: pending % rows
    uint8_t ring[kScreenRows][kScreenRowBytes];
  };
  HeldScrolls held_;
  std::atomic<bool> unsettled_{false};
};

}  // namespace platform
