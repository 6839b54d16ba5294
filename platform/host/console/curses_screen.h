#pragma once
// A PC's 80 x 25 text page drawn on a Linux terminal with ncursesw: CP437
// glyphs as UTF-8, PC attributes as colours, only the cells that changed
// sent; and the terminal's keys turned into PC keys. The sysop's own
// console and `qzdoor --watch` both draw through it.
//
// One screen at a time: while it is open, a crash signal or exit() puts
// the terminal's modes back, and a resize is seen through resize_fd().
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace platform::host {

// The page as the video buffer holds it: character, attribute, 80 x 25.
constexpr int kPageBytes = 80 * 25 * 2;

class CursesScreen {
 public:
  // Takes over the terminal on tty_fd (which stays the caller's to close);
  // nullptr when it cannot address its cursor.
  static std::unique_ptr<CursesScreen> Open(int tty_fd);
  // Leaves the terminal as Close() does, with nothing printed.
  ~CursesScreen();

  // Brings the terminal up to date with the page; the cursor is 1-based.
  void Draw(const uint8_t* cells, int cursor_col, int cursor_row, bool bell);
  // The whole page goes out anew at the next draw: something else may have
  // written over the terminal.
  void Repaint();
  // A full draw is due (a resize, a repaint, nothing drawn yet).
  bool NeedsFullDraw() const { return !drawn_valid_; }
  // Reads what the terminal sent, PC keys appended to keys (extended keys
  // as 0 and the scan code); true when Ctrl-C was among them, which is not
  // queued. A resize is taken here too.
  bool TakeKeys(std::deque<uint8_t>& keys);
  // Leaves the terminal. ncurses drew on the alternate screen, which this
  // leaves; a PC's screen stays as it was left, so the page is printed once
  // more on the terminal's own screen and the shell goes on at the cursor
  // row, as after a DOS program.
  void Close(const uint8_t* cells, int cursor_row);

  // The terminal has hung up (an ssh session dropped, tmux was killed).
  bool HungUp() const;
  int input_fd() const;
  int resize_fd() const;

 private:
  struct Curses;
  explicit CursesScreen(int tty_fd);
  bool Attach();
  void Release(const uint8_t* cells, int cursor_row);
  void Resize();
  void DrawNotice();
  void PrintPage(const uint8_t* cells, int cursor_row);

  int tty_fd_;
  std::unique_ptr<Curses> curses_;
  std::vector<uint16_t> drawn_;  // cells as last drawn (character | attribute << 8)
  bool drawn_valid_ = false;
  int rows_ = 0, cols_ = 0;  // the terminal's size
};

}  // namespace platform::host
