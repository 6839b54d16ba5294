#pragma once
// Random display files for the tests that hold ShowFile against the
// per-position reference: each line a random run of the given pieces (codes,
// letters, sequences) and, one time in run_one_in, a run of up to max_run
// plain letters; cut to the 255 characters a line can hold, CR LF after it.
#include <cstddef>
#include <random>
#include <span>
#include <string>

namespace testing_support {

struct DisplayFileShape {
  int max_lines;    // 1 to max_lines lines
  int max_pieces;   // 0 to max_pieces - 1 pieces a line
  int run_one_in;   // a piece is a run of letters one time in this many
  int max_run;      // 1 to max_run letters in a run
};

inline std::string RandomDisplayFile(std::mt19937& rng, std::span<const char* const> pieces, DisplayFileShape shape) {
  std::string content;
  int lines = 1 + static_cast<int>(rng() % shape.max_lines);
  for (int l = 0; l < lines; ++l) {
    std::string line;
    int bits = static_cast<int>(rng() % shape.max_pieces);
    for (int b = 0; b < bits; ++b) {
      if (rng() % shape.run_one_in == 0) {
        line += std::string(1 + rng() % shape.max_run, static_cast<char>('k' + rng() % 5));
      } else {
        line += pieces[rng() % pieces.size()];
      }
    }
    // A bare CR or LF inside a line splits it when the file is read.
    content += line.substr(0, 255) + "\r\n";
  }
  return content;
}

}  // namespace testing_support
