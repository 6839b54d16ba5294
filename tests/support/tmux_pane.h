#pragma once
// A private tmux server for tests that look at a terminal: start a command
// in an 80 x 25 pane, send it keys, read the pane back with its colours and
// compare it with a PC video buffer, cell for cell.
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace testing_support {

std::string Quote(const std::string& s);    // for sh
std::string Shell(const std::string& cmd);  // its standard output
// Waits for done with a bound generous for a loaded machine.
bool WaitFor(const std::function<bool()>& done);
bool HaveTmux();
// A tmux.conf line that ends the server at sock once this test program is
// gone: a test that times out is killed before its destructors run, and a
// server left behind keeps whatever descriptors it inherited.
std::string ReapWithThisProcess(const std::string& sock);

class Tmux {
 public:
  Tmux();
  ~Tmux();
  std::string Base() const;
  std::string Path(const std::string& name) const { return dir_ / name; }
  // Runs cmd under sh in the pane.
  void Start(const std::string& cmd, int cols = 80, int rows = 25);
  std::string Capture(bool history = false) const;
  void Keys(const std::string& keys) const;
  std::string Cursor() const;
  void Resize(int cols, int rows) const;
  // The pane's process, for tests that kill it.
  int PanePid() const;
  // What a command started with "; echo $? > rc; ... > stty" left.
  bool Ended() const { return FileExists(Path("stty")); }
  int ExitCode() const;

 private:
  TempDir dir_;
};

struct PaneCell {
  char32_t glyph = ' ';
  int fore = -1, back = -1;  // ANSI colour numbers 0-15, -1 the default
  bool blink = false, bold = false;
};
// tmux's capture-pane -e -N: rows of cells.
std::vector<std::vector<PaneCell>> ParsePane(const std::string& text);
// "" when the pane's first rows show the video buffer (character,
// attribute pairs, 80 a row) cell for cell; else where they differ.
std::string CompareWithPage(const std::string& pane, const std::string& page, int rows_shown, int cols_shown);

}  // namespace testing_support
