#include "platform/host/console/curses_screen.h"

#define NCURSES_WIDECHAR 1
#include <fcntl.h>
#include <langinfo.h>
#include <ncursesw/curses.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

#include "platform/cp437.h"
#include "platform/host/descriptor.h"
#include "platform/host/events/idle_wait.h"
#include "platform/host/events/signals.h"
#include "platform/host/host_texts.h"

namespace platform::host {

namespace {

constexpr int kCols = 80;
constexpr int kRows = 25;
constexpr int kCells = kCols * kRows;
constexpr uint8_t kCtrlC = 3;

// ---- what a signal handler or exit() may still do ----

int g_restore_fd = -1;
struct termios g_saved_modes {};
char g_reset[256];
std::size_t g_reset_len = 0;
volatile sig_atomic_t g_active = 0;

void EmergencyRestore() {
  if (!g_active) return;
  g_active = 0;
  std::size_t done = 0;
  while (done < g_reset_len) {
    ssize_t n = write(g_restore_fd, g_reset + done, g_reset_len - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  tcsetattr(g_restore_fd, TCSANOW, &g_saved_modes);
}

void AtExit() { EmergencyRestore(); }

void AddReset(const char* cap) {
  const char* s = tigetstr(const_cast<char*>(cap));
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return;
  std::size_t n = std::strlen(s);
  if (g_reset_len + n < sizeof g_reset) {
    std::memcpy(g_reset + g_reset_len, s, n);
    g_reset_len += n;
  }
}

// PC scan codes of the extended keys the terminal can send.
int ScanCodeOf(int key) {
  if (key >= KEY_F(1) && key <= KEY_F(10)) return 0x3B + (key - KEY_F(1));
  switch (key) {
    case KEY_F(11):
      return 0x85;
    case KEY_F(12):
      return 0x86;
    case KEY_UP:
      return 0x48;
    case KEY_DOWN:
      return 0x50;
    case KEY_LEFT:
      return 0x4B;
    case KEY_RIGHT:
      return 0x4D;
    case KEY_HOME:
      return 0x47;
    case KEY_END:
      return 0x4F;
    case KEY_PPAGE:
      return 0x49;
    case KEY_NPAGE:
      return 0x51;
    case KEY_IC:
      return 0x52;
    case KEY_DC:
      return 0x53;
    case KEY_BTAB:
      return 0x0F;
    default:
      return -1;
  }
}

// Alt with a letter: the scan code of that letter's key.
int AltScanCode(wint_t ch) {
  static const char kRows[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
  if (ch >= 'A' && ch <= 'Z') ch = ch - 'A' + 'a';
  if (ch < 'a' || ch > 'z') return -1;
  for (int i = 0; i < static_cast<int>(sizeof kRows - 1); ++i)
    if (kRows[i] == static_cast<char>(ch)) return 0x10 + i;
  return -1;
}

constexpr uint8_t kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

struct CursesScreen::Curses {
  SCREEN* screen = nullptr;
  FILE* file = nullptr;
  int in_fd = -1;
  attr_t attrs[256] = {};
  short pairs[256] = {};
  wchar_t glyphs[256] = {};
  bool cursor_shown = true;
  bool colour = false, sixteen = false;
};

CursesScreen::CursesScreen(int tty_fd) : tty_fd_(tty_fd), drawn_(kCells, 0) {}

std::unique_ptr<CursesScreen> CursesScreen::Open(int tty_fd) {
  std::unique_ptr<CursesScreen> s(new CursesScreen(tty_fd));
  if (!s->Attach()) return nullptr;
  return s;
}

CursesScreen::~CursesScreen() { Release(nullptr, 0); }

bool CursesScreen::HungUp() const {
  if (!curses_) return false;
  struct pollfd p = {curses_->in_fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

int CursesScreen::input_fd() const { return curses_ ? curses_->in_fd : -1; }
int CursesScreen::resize_fd() const { return ResizeSignalDescriptor(); }

bool CursesScreen::Attach() {
  // The glyphs go out as UTF-8 whatever the environment's locale says.
  std::setlocale(LC_CTYPE, "");
  if (std::string_view(nl_langinfo(CODESET)) != "UTF-8") std::setlocale(LC_CTYPE, "C.UTF-8");
  if (tcgetattr(tty_fd_, &g_saved_modes) != 0) return false;

  auto c = std::make_unique<Curses>();
  // A handler of our own before newterm keeps ncurses from installing its
  // own, and the pipe wakes a waiting door to redraw.
  if (StartResizeSignal() < 0) return false;

  int in_fd = fcntl(tty_fd_, F_DUPFD_CLOEXEC, 3);
  c->file = in_fd >= 0 ? fdopen(in_fd, "r+") : nullptr;
  if (c->file) c->screen = newterm(nullptr, c->file, c->file);
  const char* cup = c->screen ? tigetstr(const_cast<char*>("cup")) : nullptr;
  if (!c->screen || cup == nullptr || cup == reinterpret_cast<const char*>(-1)) {
    if (c->screen) {
      endwin();
      delscreen(c->screen);
    }
    if (c->file)
      std::fclose(c->file);
    else if (in_fd >= 0)
      close(in_fd);
    StopResizeSignal();
    tcsetattr(tty_fd_, TCSANOW, &g_saved_modes);
    return false;
  }
  c->in_fd = fileno(c->file);
  set_term(c->screen);
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  meta(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  idlok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  set_escdelay(25);

  // Colours: the PC's 16 foregrounds on 8 backgrounds, blink as blink.
  // Pair 0 is made grey on black, the PC's normal text.
  bool colour = has_colors() && start_color() == OK;
  bool sixteen = colour && COLORS >= 16 && COLOR_PAIRS >= 128;
  if (colour && !sixteen && COLOR_PAIRS < 64) colour = false;
  if (colour) assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  for (int a = 0; a < 256; ++a) {
    int fore = a & 15, back = (a >> 4) & 7;
    attr_t at = (a & 0x80) ? A_BLINK : A_NORMAL;
    short pair = 0;
    if (colour) {
      int combo = sixteen ? back * 16 + fore : back * 8 + (fore & 7);
      pair = static_cast<short>(combo == 7 ? 0 : combo == 0 ? 7 : combo);
      short fg = static_cast<short>(kPcToAnsi[fore & 7] + (sixteen && (fore & 8) ? 8 : 0));
      if (pair != 0) init_pair(pair, fg, static_cast<short>(kPcToAnsi[back]));
      if (!sixteen && (fore & 8)) at |= A_BOLD;
    } else {
      if (back != 0) at |= A_REVERSE;
      if (fore & 8) at |= A_BOLD;
    }
    c->attrs[a] = at;
    c->pairs[a] = pair;
    c->glyphs[a] = static_cast<wchar_t>(Cp437ToUnicode(static_cast<uint8_t>(a)));
  }
  c->colour = colour;
  c->sixteen = sixteen;

  g_reset_len = 0;
  AddReset("sgr0");
  AddReset("cnorm");
  AddReset("rmkx");
  if (g_reset_len + 2 < sizeof g_reset) {
    g_reset[g_reset_len++] = '\r';
    g_reset[g_reset_len++] = '\n';
  }
  g_restore_fd = tty_fd_;
  g_active = 1;
  static bool at_exit_set = false;
  if (!at_exit_set) {
    std::atexit(AtExit);
    at_exit_set = true;
  }
  SetCrashRestore(EmergencyRestore);

  AddWaitDescriptor(c->in_fd);
  AddWaitDescriptor(ResizeSignalDescriptor());
  getmaxyx(stdscr, rows_, cols_);
  curses_ = std::move(c);
  drawn_valid_ = false;
  return true;
}

void CursesScreen::Close(const uint8_t* cells, int cursor_row) { Release(cells, cursor_row); }

void CursesScreen::Release(const uint8_t* cells, int cursor_row) {
  if (!curses_) return;
  RemoveWaitDescriptor(curses_->in_fd);
  RemoveWaitDescriptor(ResizeSignalDescriptor());
  curs_set(1);
  endwin();
  if (cells) PrintPage(cells, cursor_row);
  delscreen(curses_->screen);
  std::fclose(curses_->file);
  tcsetattr(tty_fd_, TCSANOW, &g_saved_modes);
  g_active = 0;
  SetCrashRestore(nullptr);
  StopResizeSignal();
  curses_.reset();
}

void CursesScreen::PrintPage(const uint8_t* cells, int cursor_row) {
  Curses& c = *curses_;
  auto cap = [](const char* name) -> const char* {
    const char* s = tigetstr(const_cast<char*>(name));
    return s == nullptr || s == reinterpret_cast<const char*>(-1) ? nullptr : s;
  };
  const char* sgr0 = cap("sgr0");
  const char* setaf = cap("setaf");
  const char* setab = cap("setab");
  const char* bold = cap("bold");
  const char* blink = cap("blink");
  const char* rev = cap("rev");
  std::string out;
  auto add = [&out](const char* s) {
    if (s) out += s;
  };
  int show_cols = std::min(kCols, cols_);
  int show_rows = std::min(kRows, rows_);
  std::mbstate_t state{};
  for (int r = 0; r < show_rows; ++r) {
    int last_attr = -1;
    for (int col = 0; col < show_cols; ++col) {
      uint8_t ch = cells[2 * (r * kCols + col)], attr = cells[2 * (r * kCols + col) + 1];
      if (attr != last_attr) {
        last_attr = attr;
        add(sgr0);
        int fore = attr & 15, back = (attr >> 4) & 7;
        if (c.colour && setaf && setab) {
          add(tiparm(setaf, kPcToAnsi[fore & 7] + (c.sixteen && (fore & 8) ? 8 : 0)));
          add(tiparm(setab, kPcToAnsi[back]));
          if (!c.sixteen && (fore & 8)) add(bold);
        } else {
          if (back != 0) add(rev);
          if (fore & 8) add(bold);
        }
        if (attr & 0x80) add(blink);
      }
      char mb[MB_LEN_MAX];
      std::size_t n = std::wcrtomb(mb, c.glyphs[ch], &state);
      if (n == static_cast<std::size_t>(-1))
        out += '?';
      else
        out.append(mb, n);
    }
    add(sgr0);
    if (r + 1 < show_rows) out += "\r\n";
  }
  out += '\r';
  int up = show_rows - cursor_row;
  if (const char* cuu = cap("cuu"); cuu && up > 0) add(tiparm(cuu, up));
  WriteAll(tty_fd_, out);
}

void CursesScreen::Repaint() {
  if (!curses_) return;
  clearok(stdscr, TRUE);
  drawn_valid_ = false;
}

void CursesScreen::Resize() {
  char buf[64];
  bool resized = false;
  while (read(ResizeSignalDescriptor(), buf, sizeof buf) > 0) resized = true;
  if (!resized) return;
  struct winsize ws {};
  if (ioctl(tty_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) resize_term(ws.ws_row, ws.ws_col);
  getmaxyx(stdscr, rows_, cols_);
  clear();
  drawn_valid_ = false;
}

void CursesScreen::DrawNotice() {
  std::string s = text::kScreenCut + std::to_string(cols_) + "x" + std::to_string(rows_) + text::kScreenCutEnd;
  if (static_cast<int>(s.size()) > cols_) s.resize(static_cast<std::size_t>(cols_));
  attrset(A_REVERSE);
  mvaddnstr(rows_ - 1, 0, s.c_str(), static_cast<int>(s.size()));
  attrset(A_NORMAL);
}

void CursesScreen::Draw(const uint8_t* cells, int cursor_col, int cursor_row, bool bell) {
  if (!curses_) return;
  Curses& c = *curses_;
  bool cut = rows_ < kRows || cols_ < kCols;
  int show_rows = std::min(kRows, cut ? rows_ - 1 : kRows);
  int show_cols = std::min(kCols, cols_);
  for (int r = 0; r < show_rows; ++r) {
    for (int col = 0; col < show_cols; ++col) {
      int i = r * kCols + col;
      uint16_t cell = static_cast<uint16_t>(cells[2 * i] | cells[2 * i + 1] << 8);
      if (drawn_valid_ && drawn_[i] == cell) continue;
      drawn_[i] = cell;
      uint8_t ch = static_cast<uint8_t>(cell), attr = static_cast<uint8_t>(cell >> 8);
      wchar_t glyph[2] = {c.glyphs[ch], 0};
      cchar_t cc;
      setcchar(&cc, glyph, c.attrs[attr], c.pairs[attr], nullptr);
      mvwadd_wch(stdscr, r, col, &cc);
    }
  }
  if (cut && !drawn_valid_) DrawNotice();
  drawn_valid_ = true;
  int x = cursor_col - 1, y = cursor_row - 1;
  bool show = y >= 0 && x >= 0 && y < show_rows && x < show_cols;
  if (show) move(y, x);
  if (show != c.cursor_shown) {
    curs_set(show ? 1 : 0);
    c.cursor_shown = show;
  }
  if (bell) beep();
  wnoutrefresh(stdscr);
  doupdate();
}

bool CursesScreen::TakeKeys(std::deque<uint8_t>& keys) {
  if (!curses_) return false;
  Resize();
  bool ctrl_c = false;
  wint_t ch = 0;
  for (;;) {
    int rc = wget_wch(stdscr, &ch);
    if (rc == ERR) break;
    if (rc == KEY_CODE_YES) {
      if (ch == KEY_ENTER) {
        keys.push_back(13);
      } else if (ch == KEY_BACKSPACE) {
        keys.push_back(8);
      } else if (int scan = ScanCodeOf(static_cast<int>(ch)); scan >= 0) {
        keys.push_back(0);
        keys.push_back(static_cast<uint8_t>(scan));
      }
      continue;
    }
    if (ch == 27) {
      // A terminal sends Alt with a key as ESC and the key.
      wint_t next = 0;
      int rc2 = wget_wch(stdscr, &next);
      if (rc2 == OK && AltScanCode(next) >= 0) {
        keys.push_back(0);
        keys.push_back(static_cast<uint8_t>(AltScanCode(next)));
        continue;
      }
      keys.push_back(27);
      if (rc2 == ERR) continue;
      if (rc2 == KEY_CODE_YES) {
        if (int scan = ScanCodeOf(static_cast<int>(next)); scan >= 0) {
          keys.push_back(0);
          keys.push_back(static_cast<uint8_t>(scan));
        }
        continue;
      }
      ch = next;
    }
    if (ch == kCtrlC) {
      ctrl_c = true;
    } else if (ch == '\n' || ch == '\r') {
      keys.push_back(13);
    } else if (ch == 127) {
      keys.push_back(8);
    } else if (ch < 0x80) {
      keys.push_back(static_cast<uint8_t>(ch));
    } else if (int pc = UnicodeToCp437(static_cast<char32_t>(ch)); pc >= 0x80) {
      keys.push_back(static_cast<uint8_t>(pc));
    }
  }
  return ctrl_c;
}

}  // namespace platform::host
