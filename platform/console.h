#pragma once
// The local text console: what the BIOS teletype and a CRT unit give a DOS
// program. Writes land in the text video buffer in the machine's memory, so
// the screen the sysop sees is that buffer, as it would be on a PC.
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

 private:
  void ScrollUp();
  void WriteText(std::string_view text, bool controls);
  // Bell, backspace, LF and CR acted on, the cursor in row and col; false
  // for the bell, which changes neither the screen nor the cursor.
  bool Act(uint8_t ch, int& row, int& col);
  void PutCell(int row0, int col0, uint8_t ch, uint8_t attr);

  Memory& memory_;
  Keyboard& keyboard_;
  ScreenObserver* observer_ = nullptr;
  uint16_t video_seg_ = kColourVideoSeg;
  int row_ = 0, col_ = 0;
  uint8_t attr_ = 0x07;
  unsigned bells_ = 0;
  bool notices_held_ = false;
  unsigned held_notices_ = 0;
};

}  // namespace platform
