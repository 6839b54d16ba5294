#pragma once
// Direct writes into the local video buffer at VideoSeg:VideoOfs: the
// sysop's screen painted cell by cell, without the BIOS, the cursor or the
// caller's output path. Columns and rows count from 1, column first;
// rectangles are inclusive. Keeping inside the 80 x 25 page is the
// caller's duty.
#include <cstdint>
#include <span>
#include <string_view>

namespace kit {

// Characters and one attribute from (col, row) on; past column 80 the text
// runs on into the next row. At most 255 characters are written.
void WriteAt(uint8_t col, uint8_t row, uint8_t attr, std::string_view s);
// The same, leaving the attributes on screen as they are.
void WriteCharsAt(uint8_t col, uint8_t row, std::string_view s);

// Cells (character, attribute) row after row, 2 bytes each. A buffer
// shorter than the rectangle takes (or gives) only what fits.
void SaveRect(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, std::span<uint8_t> buffer);
void RestoreRect(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, std::span<const uint8_t> buffer);

// Copies the rectangle so that its top-left cell lands on (dx, dy); the
// two may overlap. Moves nothing when the heap cannot hold the copy.
void MoveRect(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t dx, uint8_t dy);

// Moves rows top + 1 to bottom up one row and blanks the characters of the
// bottom row, which keeps its attributes.
void ScrollRectUp(int left, int top, int right, int bottom);

// The console's held scrolls (platform::Console::HoldScrolls), which
// ScrollRectUp's whole rows join: between holding and settling only the
// bottom row of the area scrolled and the rows outside it are true. The
// functions above settle the rows they reach first.
void HoldScrolls();
void SettleScrolls();   // the rows made true; still held
void ReleaseScrolls();  // settled, and scrolls move rows again

// Every cell a blank in back * 16 + fore.
void BlankRect(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t fore, uint8_t back);

}  // namespace kit
