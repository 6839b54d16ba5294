#include "support/tmux_pane.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/cp437.h"

namespace testing_support {

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

bool WaitFor(const std::function<bool()>& done) {
  // A generous bound for a loaded machine; the condition is what is tested.
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    usleep(50 * 1000);
  }
  return done();
}

bool HaveTmux() { return !Shell("command -v tmux").empty(); }

std::string ReapWithThisProcess(const std::string& sock) {
  std::string watch = "while kill -0 " + std::to_string(getpid()) + " 2>/dev/null; do sleep 1; done; tmux -S " +
                      Quote(sock) + " kill-server 2>/dev/null";
  return "run-shell -b " + Quote(watch) + "\n";
}

Tmux::Tmux() {
  WriteFile(dir_ / "tmux.conf", "set -g default-terminal tmux-256color\nset -g remain-on-exit on\nset -g status off\n" +
                                    ReapWithThisProcess(dir_ / "sock"));
}

Tmux::~Tmux() { Shell(Base() + " kill-server 2>/dev/null"); }

std::string Tmux::Base() const { return "tmux -u -S " + Quote(dir_ / "sock") + " -f " + Quote(dir_ / "tmux.conf"); }

void Tmux::Start(const std::string& cmd, int cols, int rows) {
  Shell(Base() + " new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " " +
        Quote("sh -c " + Quote(cmd)));
}

std::string Tmux::Capture(bool history) const {
  return Shell(Base() + " capture-pane -p -e -N" + (history ? " -S -100" : "") + " -t 0");
}

void Tmux::Keys(const std::string& keys) const { Shell(Base() + " send-keys -t 0 " + keys); }

std::string Tmux::Cursor() const { return Shell(Base() + " display -p -t 0 '#{cursor_x},#{cursor_y}'"); }

void Tmux::Resize(int cols, int rows) const {
  Shell(Base() + " resize-window -t 0 -x " + std::to_string(cols) + " -y " + std::to_string(rows));
}

int Tmux::PanePid() const { return std::atoi(Shell(Base() + " display -p -t 0 '#{pane_pid}'").c_str()); }

int Tmux::ExitCode() const { return std::atoi(ReadFile(Path("rc")).c_str()); }

std::vector<std::vector<PaneCell>> ParsePane(const std::string& text) {
  std::vector<std::vector<PaneCell>> rows(1);
  PaneCell pen;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      rows.emplace_back();
      ++i;
      continue;
    }
    if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t end = text.find_first_of("m", i + 2);
      std::string params = text.substr(i + 2, end - i - 2);
      i = end + 1;
      std::vector<int> p;
      std::stringstream ss(params);
      for (std::string part; std::getline(ss, part, ';');) p.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
      if (p.empty()) p.push_back(0);
      for (std::size_t k = 0; k < p.size(); ++k) {
        int v = p[k];
        if (v == 0)
          pen = PaneCell{};
        else if (v == 1)
          pen.bold = true;
        else if (v == 5)
          pen.blink = true;
        else if (v == 22)
          pen.bold = false;
        else if (v == 25)
          pen.blink = false;
        else if (v >= 30 && v <= 37)
          pen.fore = v - 30;
        else if (v == 39)
          pen.fore = -1;
        else if (v >= 40 && v <= 47)
          pen.back = v - 40;
        else if (v == 49)
          pen.back = -1;
        else if (v >= 90 && v <= 97)
          pen.fore = v - 90 + 8;
        else if (v >= 100 && v <= 107)
          pen.back = v - 100 + 8;
        else if ((v == 38 || v == 48) && k + 2 < p.size() && p[k + 1] == 5) {
          (v == 38 ? pen.fore : pen.back) = p[k + 2];
          k += 2;
        }
      }
      continue;
    }
    char32_t cp = c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    i += 1 + extra;
    PaneCell cell = pen;
    cell.glyph = cp;
    rows.back().push_back(cell);
  }
  return rows;
}

namespace {
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
}

std::string CompareWithPage(const std::string& pane, const std::string& page, int rows_shown, int cols_shown) {
  auto rows = ParsePane(pane);
  if (static_cast<int>(rows.size()) < rows_shown) return "pane has " + std::to_string(rows.size()) + " rows";
  if (page.size() < 4000) return "page has " + std::to_string(page.size()) + " bytes";
  for (int r = 0; r < rows_shown; ++r) {
    for (int c = 0; c < cols_shown; ++c) {
      std::string where = "row " + std::to_string(r + 1) + " col " + std::to_string(c + 1) + ": ";
      if (c >= static_cast<int>(rows[r].size())) return where + "missing";
      const PaneCell& got = rows[r][c];
      uint8_t ch = static_cast<uint8_t>(page[(r * 80 + c) * 2]),
              attr = static_cast<uint8_t>(page[(r * 80 + c) * 2 + 1]);
      if (got.glyph != platform::Cp437ToUnicode(ch))
        return where + "glyph U+" + std::to_string(got.glyph) + " for byte " + std::to_string(ch);
      int fore = kPcToAnsi[attr & 7] + (attr & 8), back = kPcToAnsi[(attr >> 4) & 7];
      // Pair 0 is declared grey on black: the terminal's default colours.
      int got_fore = got.fore < 0 ? 7 : got.fore, got_back = got.back < 0 ? 0 : got.back;
      if (got.bold && got_fore < 8) got_fore += 8;
      if (got_fore != fore || got_back != back || got.blink != ((attr & 0x80) != 0))
        return where + "colours " + std::to_string(got_fore) + "/" + std::to_string(got_back) + "/" +
               std::to_string(got.blink) + " for attribute " + std::to_string(attr);
    }
  }
  return "";
}

}  // namespace testing_support
