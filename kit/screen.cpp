#include "kit/screen.h"

#include "kit/machine_detect.h"
#include "platform/machine.h"

namespace kit {

void ScrollRectUp(int left, int top, int right, int bottom) {
  auto& mem = platform::M().memory();
  auto cell = [](int row, int col) { return static_cast<uint16_t>(VideoOfs + ((row - 1) * 80 + (col - 1)) * 2); };
  for (int row = top; row < bottom; ++row)
    for (int col = left; col <= right; ++col)
      mem.PokeWord(VideoSeg, cell(row, col), mem.PeekWord(VideoSeg, cell(row + 1, col)));
  for (int col = left; col <= right; ++col) mem.PokeWord(VideoSeg, cell(bottom, col), 0x0720);
  platform::M().console().Changed();
}

}  // namespace kit
