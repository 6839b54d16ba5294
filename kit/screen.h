#pragma once
// Direct writes into the local video buffer.
namespace kit {

// Scrolls the rectangle (1-based, inclusive) up one row; its last row
// becomes blank in grey on black.
void ScrollRectUp(int left, int top, int right, int bottom);

}  // namespace kit
