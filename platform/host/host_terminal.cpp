#include "platform/host/host_terminal.h"

#define NCURSES_WIDECHAR 1
#include <fcntl.h>
#include <langinfo.h>
#include <ncursesw/curses.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cwchar>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/cp437.h"
#include "platform/host/host_texts.h"
#include "platform/host/host_wait.h"
#include "platform/machine.h"
#include "platform/runtime.h"

namespace platform::host {

namespace {

constexpr int kCtrlBreakExit = 255;
constexpr uint8_t kCtrlC = 3;
// While output runs the screen is drawn at most this often; the clock is
// looked at once every kCheckEvery changes, so a character costs a count.
constexpr long kDrawIntervalMs = 10;
constexpr unsigned kCheckEvery = 256;
constexpr int kCells = kScreenCols * kScreenRows;

long NowMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// ---- what a signal handler or exit() may still do ----

int g_restore_fd = -1;
struct termios g_saved_modes {};
char g_reset[256];
std::size_t g_reset_len = 0;
volatile sig_atomic_t g_active = 0;
int g_winch_pipe[2] = {-1, -1};

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGQUIT, SIGINT};
struct sigaction g_old_crash[sizeof kCrashSignals / sizeof kCrashSignals[0]];
struct sigaction g_old_winch;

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

void OnCrash(int sig) {
  int saved_errno = errno;
  EmergencyRestore();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);  // delivered, with the default action, when the handler returns
  errno = saved_errno;
}

void OnWinch(int) {
  int saved_errno = errno;
  if (g_winch_pipe[1] >= 0) {
    char c = 1;
    ssize_t n = write(g_winch_pipe[1], &c, 1);
    (void)n;  // a full pipe already says "resized"
  }
  errno = saved_errno;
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

// /proc/self/stat's seventh field: the controlling terminal's device, 0
// without one.
unsigned long ControllingTerminal() {
  FILE* f = std::fopen("/proc/self/stat", "re");
  if (!f) return 0;
  char buf[1024];
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char* p = std::strrchr(buf, ')');  // the command name may hold blanks
  if (!p) return 0;
  char state = 0;
  long ppid = 0, pgrp = 0, session = 0, tty_nr = 0;
  if (std::sscanf(p + 1, " %c %ld %ld %ld %ld", &state, &ppid, &pgrp, &session, &tty_nr) != 5) return 0;
  return static_cast<unsigned long>(tty_nr);
}

bool FdIsTerminal(int fd, unsigned long tty_dev) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == tty_dev;
}

bool PathIsTerminal(const std::string& path, unsigned long tty_dev) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == tty_dev;
}

bool KindReachesTerminal(std::string_view kind, unsigned long tty_dev) {
  kind = kind.substr(0, kind.find('+'));  // "+telnet" changes nothing here
  if (kind == "stdio") return FdIsTerminal(0, tty_dev) || FdIsTerminal(1, tty_dev);
  if (kind.substr(0, 3) == "fd:") {
    std::string n(kind.substr(3));
    char* end = nullptr;
    long fd = std::strtol(n.c_str(), &end, 10);
    return !n.empty() && *end == 0 && fd >= 0 && fd < 65536 && FdIsTerminal(static_cast<int>(fd), tty_dev);
  }
  if (kind.substr(0, 4) == "tty:") return PathIsTerminal(std::string(kind.substr(4)), tty_dev);
  return false;  // tcp: and listen: are sockets
}

// PC scan codes of the extended keys the terminal can send.
int ScanCodeOf(int key) {
  if (key >= KEY_F(1) && key <= KEY_F(10)) return 0x3B + (key - KEY_F(1));
  switch (key) {
    case KEY_F(11): return 0x85;
    case KEY_F(12): return 0x86;
    case KEY_UP: return 0x48;
    case KEY_DOWN: return 0x50;
    case KEY_LEFT: return 0x4B;
    case KEY_RIGHT: return 0x4D;
    case KEY_HOME: return 0x47;
    case KEY_END: return 0x4F;
    case KEY_PPAGE: return 0x49;
    case KEY_NPAGE: return 0x51;
    case KEY_IC: return 0x52;
    case KEY_DC: return 0x53;
    case KEY_BTAB: return 0x0F;
    default: return -1;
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

bool PortTableReachesTerminal(const char* table, unsigned long tty_dev, int port) {
  if (tty_dev == 0) return false;
  if (table == nullptr) return KindReachesTerminal("stdio", tty_dev);
  std::string_view t(table);
  while (!t.empty()) {
    std::size_t start = t.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    t.remove_prefix(start);
    std::size_t end = t.find_first_of(" \t");
    std::string_view entry = t.substr(0, end);
    t.remove_prefix(end == std::string_view::npos ? t.size() : end);
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq < 4) continue;
    std::string name(entry.substr(0, eq));
    if ((name[0] | 0x20) != 'c' || (name[1] | 0x20) != 'o' || (name[2] | 0x20) != 'm') continue;
    int n = std::atoi(name.c_str() + 3);
    if (port >= 0 && n != port + 1) continue;
    if (KindReachesTerminal(entry.substr(eq + 1), tty_dev)) return true;
  }
  return false;
}

// ---- the keyboard ----

bool HostKeyboard::KeyPressed() { return terminal_ ? terminal_->KeyPressed() : false; }
uint8_t HostKeyboard::ReadKey() { return terminal_ ? terminal_->ReadKey() : 0; }

// ---- the terminal ----

struct HostTerminal::Curses {
  SCREEN* screen = nullptr;
  FILE* file = nullptr;
  int in_fd = -1;
  attr_t attrs[256] = {};
  short pairs[256] = {};
  wchar_t glyphs[256] = {};
  bool cursor_shown = true;
  bool colour = false, sixteen = false;
};

HostTerminal::HostTerminal(Machine& machine, int tty_fd, unsigned long tty_dev)
    : machine_(machine), tty_fd_(tty_fd), tty_dev_(tty_dev), drawn_(kCells, 0) {}

std::unique_ptr<HostTerminal> HostTerminal::Open(Machine& machine) {
  unsigned long dev = ControllingTerminal();
  if (dev == 0) return nullptr;
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::unique_ptr<HostTerminal> t(new HostTerminal(machine, fd, dev));
  if (!PortTableReachesTerminal(std::getenv("FOSSIL"), dev, -1)) {
    if (!t->Attach()) return nullptr;
    t->state_ = State::kDrawing;
    return t;
  }
  // Hooked after the FOSSIL driver, so asked first: it only watches which
  // port the driver is told to initialise and passes the call on.
  HostTerminal* self = t.get();
  auto alive = std::make_shared<bool>(true);
  self->alive_ = alive;
  machine.HookInterrupt(0x14, [self, alive](Registers& r) {
    if (*alive && (r.ah() == 0x04 || r.ah() == 0x1C)) self->PortInitialised(r.dx);
    return false;
  });
  return t;
}

HostTerminal::~HostTerminal() {
  if (alive_) *alive_ = false;
  Release();
  if (tty_fd_ >= 0) close(tty_fd_);
}

void HostTerminal::PortInitialised(uint16_t port) {
  if (state_ != State::kUndecided) return;
  if (!PortTableReachesTerminal(std::getenv("FOSSIL"), tty_dev_, port)) return;
  line_on_tty_ = true;
  state_ = State::kHeadless;
  machine_.console().SetObserver(nullptr);
}

void HostTerminal::Decide() {
  if (state_ != State::kUndecided) return;
  if (!line_on_tty_ && Attach()) {
    state_ = State::kDrawing;
    return;
  }
  state_ = State::kHeadless;
  machine_.console().SetObserver(nullptr);
}

bool HostTerminal::Attach() {
  // The glyphs go out as UTF-8 whatever the environment's locale says.
  std::setlocale(LC_CTYPE, "");
  if (std::string_view(nl_langinfo(CODESET)) != "UTF-8") std::setlocale(LC_CTYPE, "C.UTF-8");
  if (tcgetattr(tty_fd_, &g_saved_modes) != 0) return false;

  auto c = std::make_unique<Curses>();
  // A handler of our own before newterm keeps ncurses from installing its
  // own, and the pipe wakes a waiting door to redraw.
  if (pipe2(g_winch_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = OnWinch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, &g_old_winch);

  int in_fd = fcntl(tty_fd_, F_DUPFD_CLOEXEC, 3);
  c->file = in_fd >= 0 ? fdopen(in_fd, "r+") : nullptr;
  if (c->file) c->screen = newterm(nullptr, c->file, c->file);
  const char* cup = c->screen ? tigetstr(const_cast<char*>("cup")) : nullptr;
  if (!c->screen || cup == nullptr || cup == reinterpret_cast<const char*>(-1)) {
    if (c->screen) {
      endwin();
      delscreen(c->screen);
    }
    if (c->file) std::fclose(c->file);
    else if (in_fd >= 0) close(in_fd);
    sigaction(SIGWINCH, &g_old_winch, nullptr);
    close(g_winch_pipe[0]);
    close(g_winch_pipe[1]);
    g_winch_pipe[0] = g_winch_pipe[1] = -1;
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
  struct sigaction crash {};
  crash.sa_handler = OnCrash;
  sigemptyset(&crash.sa_mask);
  for (std::size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
    sigaction(kCrashSignals[i], &crash, &g_old_crash[i]);

  AddWaitDescriptor(c->in_fd);
  AddWaitDescriptor(g_winch_pipe[0]);
  getmaxyx(stdscr, rows_, cols_);
  curses_ = std::move(c);
  drawn_valid_ = false;
  dirty_ = true;
  return true;
}

void HostTerminal::Release() {
  if (!curses_) return;
  if (dirty_ || bell_) Draw();
  RemoveWaitDescriptor(curses_->in_fd);
  RemoveWaitDescriptor(g_winch_pipe[0]);
  curs_set(1);
  endwin();
  PrintLastScreen();
  delscreen(curses_->screen);
  std::fclose(curses_->file);
  tcsetattr(tty_fd_, TCSANOW, &g_saved_modes);
  g_active = 0;
  for (std::size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
    sigaction(kCrashSignals[i], &g_old_crash[i], nullptr);
  sigaction(SIGWINCH, &g_old_winch, nullptr);
  close(g_winch_pipe[0]);
  close(g_winch_pipe[1]);
  g_winch_pipe[0] = g_winch_pipe[1] = -1;
  curses_.reset();
}

// ncurses drew on the terminal's alternate screen, which endwin has left;
// a PC's screen stays as the door left it, terminate line and all, so the
// last page is printed once more on the terminal's own screen.
void HostTerminal::PrintLastScreen() {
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
  const uint8_t* vram = machine_.memory().At(Linear(machine_.console().VideoSegment(), 0));
  int show_cols = std::min(kScreenCols, cols_);
  int show_rows = std::min(kScreenRows, rows_);
  std::mbstate_t state{};
  for (int r = 0; r < show_rows; ++r) {
    int last_attr = -1;
    for (int col = 0; col < show_cols; ++col) {
      uint8_t ch = vram[2 * (r * kScreenCols + col)], attr = vram[2 * (r * kScreenCols + col) + 1];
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
      if (n == static_cast<std::size_t>(-1)) out += '?';
      else out.append(mb, n);
    }
    add(sgr0);
    if (r + 1 < show_rows) out += "\r\n";
  }
  // The shell goes on where the door's cursor was, as DOS would.
  out += '\r';
  int up = show_rows - machine_.console().WhereY();
  if (const char* cuu = cap("cuu"); cuu && up > 0) add(tiparm(cuu, up));
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = write(tty_fd_, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

void HostTerminal::ScreenChanged() {
  dirty_ = true;
  if (++changes_ < kCheckEvery) return;
  changes_ = 0;
  if (state_ != State::kDrawing) return;
  if (NowMs() - last_draw_ms_ >= kDrawIntervalMs) Draw();
}

void HostTerminal::Flush() {
  Decide();
  if (state_ != State::kDrawing) return;
  TakeKeys();
  if (dirty_ || bell_) Draw();
}

void HostTerminal::Refresh() {
  if (state_ == State::kDrawing && (dirty_ || bell_)) Draw();
}

void HostTerminal::Repaint() {
  if (state_ != State::kDrawing) return;
  clearok(stdscr, TRUE);
  drawn_valid_ = false;
  dirty_ = true;
}

void HostTerminal::Bell() { bell_ = true; }

void HostTerminal::Resize() {
  char buf[64];
  bool resized = false;
  while (read(g_winch_pipe[0], buf, sizeof buf) > 0) resized = true;
  if (!resized) return;
  struct winsize ws {};
  if (ioctl(tty_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) resize_term(ws.ws_row, ws.ws_col);
  getmaxyx(stdscr, rows_, cols_);
  clear();
  drawn_valid_ = false;
  dirty_ = true;
}

void HostTerminal::DrawNotice() {
  std::string s = text::kScreenCut + std::to_string(cols_) + "x" + std::to_string(rows_) + text::kScreenCutEnd;
  if (static_cast<int>(s.size()) > cols_) s.resize(static_cast<std::size_t>(cols_));
  attrset(A_REVERSE);
  mvaddnstr(rows_ - 1, 0, s.c_str(), static_cast<int>(s.size()));
  attrset(A_NORMAL);
}

void HostTerminal::Draw() {
  Curses& c = *curses_;
  Console& con = machine_.console();
  const uint8_t* vram = machine_.memory().At(Linear(con.VideoSegment(), 0));
  bool cut = rows_ < kScreenRows || cols_ < kScreenCols;
  int show_rows = std::min(kScreenRows, cut ? rows_ - 1 : kScreenRows);
  int show_cols = std::min(kScreenCols, cols_);
  for (int r = 0; r < show_rows; ++r) {
    for (int col = 0; col < show_cols; ++col) {
      int i = r * kScreenCols + col;
      uint16_t cell = static_cast<uint16_t>(vram[2 * i] | vram[2 * i + 1] << 8);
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
  int x = con.WhereX() - 1, y = con.WhereY() - 1;
  bool show = y < show_rows && x < show_cols;
  if (show) move(y, x);
  if (show != c.cursor_shown) {
    curs_set(show ? 1 : 0);
    c.cursor_shown = show;
  }
  if (bell_) beep();
  bell_ = false;
  wnoutrefresh(stdscr);
  doupdate();
  dirty_ = false;
  changes_ = 0;
  last_draw_ms_ = NowMs();
}

void HostTerminal::TakeKeys() {
  if (state_ != State::kDrawing) return;
  Resize();
  if (dirty_ && !drawn_valid_) Draw();
  wint_t ch = 0;
  for (;;) {
    int rc = wget_wch(stdscr, &ch);
    if (rc == ERR) break;
    if (rc == KEY_CODE_YES) {
      if (ch == KEY_ENTER) {
        keys_.push_back(13);
      } else if (ch == KEY_BACKSPACE) {
        keys_.push_back(8);
      } else if (int scan = ScanCodeOf(static_cast<int>(ch)); scan >= 0) {
        keys_.push_back(0);
        keys_.push_back(static_cast<uint8_t>(scan));
      }
      continue;
    }
    if (ch == 27) {
      // A terminal sends Alt with a key as ESC and the key.
      wint_t next = 0;
      int rc2 = wget_wch(stdscr, &next);
      if (rc2 == OK && AltScanCode(next) >= 0) {
        keys_.push_back(0);
        keys_.push_back(static_cast<uint8_t>(AltScanCode(next)));
        continue;
      }
      keys_.push_back(27);
      if (rc2 == ERR) continue;
      if (rc2 == KEY_CODE_YES) {
        if (int scan = ScanCodeOf(static_cast<int>(next)); scan >= 0) {
          keys_.push_back(0);
          keys_.push_back(static_cast<uint8_t>(scan));
        }
        continue;
      }
      ch = next;
    }
    if (ch == kCtrlC) {
      break_ = true;
    } else if (ch == '\n' || ch == '\r') {
      keys_.push_back(13);
    } else if (ch == 127) {
      keys_.push_back(8);
    } else if (ch < 0x80) {
      keys_.push_back(static_cast<uint8_t>(ch));
    } else if (int pc = UnicodeToCp437(static_cast<char32_t>(ch)); pc >= 0x80) {
      keys_.push_back(static_cast<uint8_t>(pc));
    }
  }
}

bool HostTerminal::KeyPressed() {
  Decide();
  if (state_ != State::kDrawing) return false;
  TakeKeys();
  if (break_) {
    break_ = false;
    Halt(kCtrlBreakExit);
  }
  return !keys_.empty();
}

uint8_t HostTerminal::ReadKey() {
  Decide();
  if (state_ != State::kDrawing) return 0;
  for (;;) {
    TakeKeys();
    if (break_) {
      break_ = false;
      Halt(kCtrlBreakExit);
    }
    if (!keys_.empty()) {
      uint8_t k = keys_.front();
      keys_.pop_front();
      return k;
    }
    if (dirty_ || bell_) Draw();
    struct pollfd p[2] = {{curses_->in_fd, POLLIN, 0}, {g_winch_pipe[0], POLLIN, 0}};
    while (poll(p, 2, -1) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace platform::host
