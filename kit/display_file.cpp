#include "kit/display_file.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "kit/debug_log.h"
#include "kit/file_utils.h"
#include "kit/fossil.h"
#include "kit/input.h"
#include "kit/local_ansi.h"
#include "kit/output.h"
#include "kit/screen.h"
#include "kit/state.h"
#include "kit/status_bar.h"
#include "kit/text.h"
#include "kit/texts.h"
#include "kit/watch.h"
#include "platform/byte_scan.h"
#include "platform/machine.h"
#include "platform/pstring.h"
#include "platform/runtime.h"

namespace kit {

namespace {

constexpr char kCtrlA = 0x01;
constexpr char kCtrlB = 0x02;
constexpr char kCtrlE = 0x05;
constexpr char kCtrlF = 0x06;
constexpr char kCtrlK = 0x0B;
constexpr char kCtrlL = 0x0C;
constexpr char kCtrlW = 0x17;
constexpr char kEsc = 0x1B;
constexpr uint8_t kEnter = 0x0D;
constexpr char kLineEnd[] = "\r\n";
constexpr uint32_t kPauseMs = 1000;
// The piece sent for one position of a line; an inserted value is cut to it.
constexpr std::size_t kMaxPiece = 80;
constexpr uint8_t kLastCallerRow = 23;
// Lines are gathered into pieces of about this many bytes for the driver.
constexpr std::size_t kGatherBytes = 64 * 1024;

void KeepCursorAbove(const platform::Console& con) {
  if (StatusBarOn && con.WhereY() > kLastCallerRow) KeepAboveStatusBar();
}

const char* YesNo() { return DoorInfo.Graphics == 1 ? text::kYes : text::kNo; }

std::string CallerFact(char letter) {
  switch (letter) {
    case 'A':
      return ProperCase(DoorInfo.UserName);
    case 'B':
      return ProperCase(DoorInfo.Location);
    case 'C':
      return text::kHidden;
    case 'W':
      return ProperCase(DoorInfo.FirstName);
    case 'X':
      return YesNo();
    default:
      return text::kNotAvailable;
  }
}

std::string SystemFact(char letter) {
  switch (letter) {
    case 'I':
      return TimeText();
    case 'J':
      return DateText();
    case 'L':
    case 'N':
    case 'P':
      return text::kZero;
    case 'O':
      return Decimal(DoorInfo.TimeLeft);
    case 'R': {
      const std::string& baud = DoorInfo.BaudText;
      std::size_t blank = baud.find(' ');
      return blank == std::string::npos ? std::string() : baud.substr(0, blank);
    }
    case 'W':
      return DoorInfo.FirstName;
    case 'X':
      return YesNo();
    default:
      return text::kNotAvailable;
  }
}

// The two digits are the PC attribute byte in hexadecimal: high digit
// blink and background, low digit the foreground. A digit that is not 0 to
// 9 or a capital A to F leaves its half of the current colour as it is, so
// a mistyped code changes no more than the file asked for.
int ColourDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A line of a file is at most a string of 255, so it holds at most 85
// sequences of at least three bytes, and each offset in it fits a byte.
constexpr std::size_t kMostSequences = platform::kStringCapacity / 3;
// The numbers of a colour sequence kept for its echo; one with more is
// read again then.
constexpr std::size_t kMostNumbers = 8;
constexpr uint8_t kNumbersNotKept = 0xFF;
// What IsWholeLine tells of a line's sequences: their count, then for each
// one its first offset, the offset after it, the count of its numbers
// (kNumbersNotKept: more than kMostNumbers) and those numbers.
constexpr std::size_t kMostMarkBytes = 1 + kMostSequences * (3 + kMostNumbers);
// Glyphs from the blank up and colour sequences (ESC "[", digits and
// semicolons, "m", none longer than a piece), nothing else: a line whose
// positions send it as it stands, the line end after it. Where its
// sequences lie, and their numbers, go into marks; how many bytes of marks
// that took comes back, 0 when it is no such line.
std::size_t IsWholeLine(std::string_view line, uint8_t (&marks)[kMostMarkBytes]) {
  const std::size_t n = line.size();
  if (n == 0 || n > platform::kStringCapacity) return 0;
  std::size_t used = 1;
  marks[0] = 0;
  for (std::size_t at = 0;;) {
    at += platform::FirstByteBelow(line.data() + at, n - at, ' ');
    if (at == n) return used;
    if (line[at] != kEsc || at + 1 >= n || line[at + 1] != '[') return 0;
    uint8_t* const mark = marks + used;
    std::size_t numbers = 0;
    const std::size_t size = ReadColourSequence(line.substr(at), mark + 3, kMostNumbers, numbers);
    if (size == 0 || size > kMaxPiece) return 0;
    mark[0] = static_cast<uint8_t>(at);
    mark[1] = static_cast<uint8_t>(at + size);
    mark[2] = numbers <= kMostNumbers ? static_cast<uint8_t>(numbers) : kNumbersNotKept;
    used += 3 + (numbers <= kMostNumbers ? numbers : 0);
    ++marks[0];
    at += size;
  }
}

// Where a line's output collects. Each SendString of the design (a
// position's text, a colour or ANSI sequence sent inside a position) is a
// unit here: its bytes are gathered with those before it and go to the
// driver as one piece, and its echo and the keeping of the cursor above the
// bar wait until the caller has been offered what the echo shows. Before
// each unit the watch is looked at; where a tick would act (a new second,
// a lost carrier, an end request), what came before goes out, the unit is
// echoed and the whole tick runs: the caller, the screen and the watch then
// see what the design's one offer a position gives them, at the same
// position. A line that takes only part of a piece gets the echo up to the
// unit that waits, and the tick, as the design's retry gives them.
class LineOutput {
 public:
  // Positions each of one plain character, none the last of its line.
  void Glyphs(std::string_view run) {
    std::size_t from = 0;
    // Only a remote caller's positions are offered, so only theirs look.
    for (std::size_t i = 0; remote_ && i < run.size(); ++i) {
      // The stamp of the last tick stays what it is until a look finds the
      // word moved. The positions of a run are looked at within a few
      // nanoseconds of each other, too close for the host to move the word
      // between them: when the look at the first finds it where it was,
      // so do the looks at the rest.
      if (word_ && watch_detail::stamp_taken) {
        if (word_->load(std::memory_order_relaxed) == watch_detail::last_stamp) break;
      } else if (!WatchMayAct(word_)) {
        continue;
      }
      if (i > from) Add(Kind::kGlyphs, run.substr(from, i - from));
      Add(Kind::kGlyphs, run.substr(i, 1));
      TickAtLast();
      from = i + 1;
    }
    if (from < run.size()) Add(Kind::kGlyphs, run.substr(from));
    if (!remote_) Complete(units_.size());
  }
  // A line of glyphs and colour sequences alone (IsWholeLine), gathered as
  // one item whose units are read off its bytes when they are needed: the
  // same units, in the same order, as its positions one by one give. False
  // when it is no such line or the watch may act within it: then it goes
  // position by position.
  bool WholeLine(std::string_view line) {
    uint8_t marks[kMostMarkBytes];
    const std::size_t mark_bytes = IsWholeLine(line, marks);
    // The watch word only ever moves on. Where it has not moved between a
    // look before the first position and one after the last, every look
    // before a position in between would have found it where it was.
    if (mark_bytes == 0 || (remote_ && WatchMayAct(word_))) return false;
    const auto begin = static_cast<uint32_t>(caller_.size());
    caller_ += line;
    caller_ += kLineEnd;
    if (remote_ && WatchMayAct(word_)) {
      caller_.resize(begin);
      return false;
    }
    const auto marks_at = static_cast<uint32_t>(marks_.size());
    marks_.insert(marks_.end(), marks, marks + mark_bytes);
    units_.push_back(Item{Kind::kLine, -1, begin, static_cast<uint32_t>(caller_.size()), marks_at});
    if (!remote_) Complete(units_.size());
    return true;
  }
  // A position's SendString, the cursor kept above the bar after it.
  void Text(std::string_view text) { Unit(Kind::kText, text); }
  // A SendString inside a position: an ANSI sequence of the file.
  void Sequence(std::string_view seq) { Unit(Kind::kSequence, seq); }
  // A colour code: SetColor, then the colour recorded as the current one
  // once the caller has been offered it.
  void Colour(uint8_t back, uint8_t fore, uint8_t blink) {
    std::string seq = ColorSequence(back, fore, blink);
    const auto colour = static_cast<int16_t>(back << 8 | fore << 1 | (blink & 1));
    latest_colour_ = colour;
    if (DoorInfo.Graphics == 1) {
      Add(Kind::kSequence, seq, colour);
      Looked();
    } else {
      // The caller gets nothing and no offer is made: the interpreter alone
      // takes the colour, Snoop or not.
      Add(Kind::kApply, std::string_view(seq).substr(1), colour);
      if (!remote_) Complete(units_.size());
    }
  }
  // The current colour as the codes gathered so far leave it.
  uint8_t Back() const { return latest_colour_ < 0 ? CurBack : static_cast<uint8_t>(latest_colour_ >> 8); }
  uint8_t Fore() const { return latest_colour_ < 0 ? CurFore : static_cast<uint8_t>((latest_colour_ >> 1) & 15); }
  uint8_t Blink() const { return latest_colour_ < 0 ? CurBlink : static_cast<uint8_t>(latest_colour_ & 1); }
  // The end of a line: the lines gathered go out once they make a piece
  // worth a send, or before the file is read again (a read that fails ends
  // the visit, and the lines before it have been shown by then).
  void LineEnd(bool file_read_next) {
    if (file_read_next || caller_.size() >= kGatherBytes) Flush();
  }
  // Everything offered, echoed and kept: before a code acts or reads the
  // watch's world, at the end of the file, and before it is read again.
  void Flush() {
    Offer(caller_.size(), units_.size());
    caller_.clear();
    side_.clear();
    marks_.clear();
    units_.clear();
    offered_ = 0;
    done_ = 0;
    glyphs_done_ = 0;
    echoed_ = false;
    latest_colour_ = -1;
  }

 private:
  // kLine: a whole line, its units read off its bytes (Positions).
  enum class Kind : uint8_t { kGlyphs, kText, kSequence, kApply, kLine };
  struct Item {
    Kind kind;
    int16_t colour;       // recorded when the unit is done; -1: none
    uint32_t begin, end;  // in caller_, or in side_ for kApply
    // Where marks_ tells of a kLine's sequences, or of the numbers of a
    // sequence Positions gives.
    uint32_t marks = 0;
  };

  void Add(Kind kind, std::string_view text, int16_t colour = -1) {
    std::string& to = kind == Kind::kApply ? side_ : caller_;
    auto begin = static_cast<uint32_t>(to.size());
    to += text;
    units_.push_back(Item{kind, colour, begin, static_cast<uint32_t>(to.size())});
  }
  void Unit(Kind kind, std::string_view text) {
    Add(kind, text);
    Looked();
  }

  // The units of a whole line, in order, as ShowLine makes them: a run of
  // glyphs short of the last position; a sequence, then the empty text of
  // its position (the line end when it is the last); the last glyph with
  // the line end. Where the sequences are, IsWholeLine told.
  template <class Each>
  void Positions(const Item& line, Each&& each) const {
    const uint8_t* const marks = marks_.data();
    uint32_t mark = line.marks;
    unsigned left = marks[mark++];  // sequences still to come
    uint32_t at = line.begin;
    const uint32_t last_end = line.end - 2;  // where the line end begins
    for (;;) {
      const uint32_t next = left > 0 ? line.begin + marks[mark] : last_end;
      if (next > at) {
        if (next == last_end) {
          if (last_end - 1 > at) each(Item{Kind::kGlyphs, -1, at, last_end - 1});
          each(Item{Kind::kText, -1, last_end - 1, line.end});
          return;
        }
        each(Item{Kind::kGlyphs, -1, at, next});
      }
      at = line.begin + marks[mark + 1];
      each(Item{Kind::kSequence, -1, next, at, mark + 2});
      const uint8_t numbers = marks[mark + 2];
      mark += 3 + (numbers == kNumbersNotKept ? 0 : numbers);
      --left;
      if (at == last_end) {
        each(Item{Kind::kText, -1, at, line.end});
        return;
      }
      each(Item{Kind::kText, -1, at, at});
    }
  }
  // A whole line the line has taken only part of becomes its units.
  void Explode(std::size_t at) {
    std::vector<Item> parts;
    Positions(units_[at], [&](const Item& part) { parts.push_back(part); });
    units_[at] = parts.front();
    units_.insert(units_.begin() + static_cast<std::ptrdiff_t>(at) + 1, parts.begin() + 1, parts.end());
  }
  // The look at the watch that the offer of the last unit begins with.
  void Looked() {
    if (!remote_) {
      Complete(units_.size());
    } else if (WatchMayAct(word_)) {
      TickAtLast();
    }
  }
  // The tick of the last unit, which acts: the units before it go out,
  // it is echoed, the tick runs.
  void TickAtLast() {
    const std::size_t last = units_.size() - 1;
    Offer(units_[last].begin, last);
    EchoNext();
    WatchTick();
  }

  // Offers the bytes up to upto and completes the units before unit
  // until. The first offer needs no tick: each unit had its look.
  void Offer(std::size_t upto, std::size_t until) {
    // A whole line that waits becomes its units: until counts from the end.
    const std::size_t after = units_.size() - until;
    if (remote_) {
      std::optional<TransmitWatch> watch;
      const std::size_t block = GatheredBlockBytes();
      while (offered_ < upto) {
        const std::size_t n = std::min(block, upto - offered_);
        const std::size_t accepted = WriteGatheredBlock(std::string_view(caller_).substr(offered_, n));
        offered_ += accepted;
        if (accepted >= n) continue;
        // The design offers unit by unit: the units the line took are done,
        // the one it waits on has been echoed, and the watch runs before the
        // next offer.
        CompleteAccepted();
        EchoNext();
        if (!watch) watch.emplace();
        watch->Offered(accepted);
        WatchTick();
      }
    }
    Complete(units_.size() - after);
  }

  // A unit done without a look of its own once the line has taken what
  // came before it: a colour the interpreter alone takes, a whole line the
  // line has taken in full.
  bool TakenWithoutLook(const Item& u) const {
    return u.kind == Kind::kApply || (u.kind == Kind::kLine && u.end <= offered_);
  }
  // The units whose bytes the line has taken in full.
  void CompleteAccepted() {
    while (done_ < units_.size()) {
      const Item& u = units_[done_];
      if (TakenWithoutLook(u)) {
        // Nothing between such units looks at the watch: a run of them is
        // completed in one go, its scrolls held together, as a piece the
        // line took whole is.
        std::size_t until = done_ + 1;
        while (until < units_.size() && TakenWithoutLook(units_[until])) ++until;
        Complete(until);
        continue;
      }
      if (u.kind == Kind::kLine) {
        Explode(done_);
        continue;
      }
      if (u.kind == Kind::kGlyphs) {
        // Each character is a unit of its own.
        const std::size_t whole = std::min<std::size_t>(u.end, offered_);
        if (whole > u.begin + glyphs_done_) EchoGlyphs(u, whole - u.begin);
        if (whole < u.end) return;
        ++done_;
        glyphs_done_ = 0;
        continue;
      }
      if (u.end > offered_) return;
      // A unit of no bytes where the line stopped: the design's tick for it
      // comes after all before it went out, and sees a carrier lost with the
      // last of them.
      if (u.begin == offered_ && WatchMayAct(word_)) {
        EchoNext();
        WatchTick();
      }
      Complete(done_ + 1);
    }
  }

  // The next unit not done is echoed (once), its keep left for later.
  void EchoNext() {
    if (echoed_ || done_ >= units_.size()) return;
    const Item& u = units_[done_];
    echoed_ = true;
    switch (u.kind) {
      case Kind::kGlyphs:
        if (Snoop) con_.Write(static_cast<uint8_t>(caller_[u.begin + glyphs_done_]));
        break;
      case Kind::kText:
      case Kind::kSequence:
        if (Snoop) LocalEcho(std::string_view(caller_).substr(u.begin, u.end - u.begin));
        break;
      case Kind::kApply:
        AnsiApply(std::string_view(side_).substr(u.begin, u.end - u.begin));
        break;
      case Kind::kLine:
        // Never the one the line waits on: by then it is its units.
        break;
    }
  }

  // The scrolls above the bar held while units that write only on the
  // bottom row of the caller's area and below it are echoed: many lines
  // echoed at once then move only the rows that stay on the screen. Nobody
  // looks at the screen in between: the renderer and the watch draw when
  // the door waits, and every wait and tick comes after the rows are
  // settled.
  class ScrollHold {
   public:
    ScrollHold() { HoldScrolls(); }
    ~ScrollHold() { ReleaseScrolls(); }
    ScrollHold(const ScrollHold&) = delete;
    ScrollHold& operator=(const ScrollHold&) = delete;
    void Pause() {
      ReleaseScrolls();
      paused_ = true;
    }
    void Resume() {
      if (!paused_) return;
      HoldScrolls();
      paused_ = false;
    }

   private:
    bool paused_ = false;
  };
  // A unit whose echo moves the cursor no higher than it is: glyphs and
  // line ends of one position, and colour sequences. Anything else (cursor
  // moves, clearing, an inserted value) sees the rows settled.
  bool EchoStaysLow(const Item& u) const {
    switch (u.kind) {
      case Kind::kGlyphs:
        return true;
      case Kind::kText:
        return u.end - u.begin <= 3;
      case Kind::kSequence:
        return u.end > u.begin && caller_[u.end - 1] == 'm';
      case Kind::kApply:
        return u.end > u.begin && side_[u.end - 1] == 'm';
      case Kind::kLine:
        return true;
    }
    return false;
  }

  // Units up to until echoed (unless they were) and kept above the bar.
  void Complete(std::size_t until) {
    if (done_ >= until) return;
    ScrollHold hold;
    while (done_ < until) {
      const Item& u = units_[done_];
      // A unit of no bytes after the last the line took: its tick is the
      // first look after them (a carrier lost with the last one).
      if (remote_ && u.kind != Kind::kApply && u.begin == u.end && u.begin == offered_ && offered_ > 0 && !echoed_ &&
          WatchMayAct(word_)) {
        hold.Pause();
        EchoNext();
        WatchTick();
      }
      if (EchoStaysLow(u))
        hold.Resume();
      else
        hold.Pause();
      if (u.kind == Kind::kLine) {
        EchoLine(u);
      } else if (u.kind == Kind::kGlyphs) {
        EchoGlyphs(u, u.end - u.begin);
      } else {
        EchoNext();
        if (u.kind == Kind::kText) KeepCursorAbove(con_);
        if (u.colour >= 0) {
          CurBack = static_cast<uint8_t>(u.colour >> 8);
          CurFore = static_cast<uint8_t>((u.colour >> 1) & 15);
          CurBlink = static_cast<uint8_t>(u.colour & 1);
        }
      }
      ++done_;
      glyphs_done_ = 0;
      echoed_ = false;
    }
  }

  // Glyph positions of u up to count echoed and kept.
  void EchoGlyphs(const Item& u, std::size_t count) {
    if (echoed_) {
      // The first of them was echoed while the line waited.
      KeepCursorAbove(con_);
      ++glyphs_done_;
      echoed_ = false;
    }
    if (glyphs_done_ >= count) return;
    EchoRun(std::string_view(caller_).substr(u.begin + glyphs_done_, count - glyphs_done_));
    glyphs_done_ = count;
  }
  // Glyph positions echoed and kept, each of them; runs go to the console
  // a row at a time, as a run of glyphs can move the cursor below row 23
  // only with the last of them. A run from a whole line holds no control.
  void EchoRun(std::string_view run, bool controls = true) {
    if (!Snoop) {
      KeepCursorAbove(con_);
      return;
    }
    while (!run.empty()) {
      std::size_t n = 1;
      if (!StatusBarOn) {
        n = run.size();
      } else if (!IsConsoleControl(run[0]) && con_.WhereY() <= kLastCallerRow) {
        const std::string_view row = run.substr(0, static_cast<std::size_t>(platform::kScreenCols - con_.WhereX() + 1));
        n = controls ? platform::Console::LeadingGlyphs(row) : row.size();
      }
      if (controls)
        con_.Write(run.substr(0, n));
      else
        con_.WriteGlyphs(run.substr(0, n));
      run.remove_prefix(n);
      KeepCursorAbove(con_);
    }
  }
  // A whole line echoed and kept unit by unit, as Complete would its units.
  void EchoLine(const Item& line) {
    Positions(line, [&](const Item& u) {
      const std::string_view text(caller_.data() + u.begin, u.end - u.begin);
      switch (u.kind) {
        case Kind::kGlyphs:
          EchoRun(text, false);
          break;
        case Kind::kSequence:
          // ESC "[", digits and semicolons, "m": the interpreter's whole
          // part of LocalEcho, from the numbers IsWholeLine read.
          if (Snoop) {
            const uint8_t* numbers = marks_.data() + u.marks;
            if (numbers[0] == kNumbersNotKept)
              AnsiApply(text.substr(1));
            else
              ApplyColourNumbers(numbers + 1, numbers[0]);
          }
          break;
        default:
          // No ESC in it: the console's whole part of LocalEcho.
          if (Snoop && !text.empty()) con_.Write(text);
          KeepCursorAbove(con_);
          break;
      }
    });
  }
  static bool IsConsoleControl(char c) { return platform::Console::IsTeletypeControl(static_cast<uint8_t>(c)); }

  // In a local visit nothing is offered and nothing waits: each unit is
  // echoed as it comes. Fixed for the whole file: the watch ends the door
  // when a lost carrier makes the visit local.
  const bool remote_ = !DoorInfo.LocalMode;
  const std::atomic<uint64_t>* const word_ = platform::M().WatchWord();
  platform::Console& con_ = platform::M().console();
  std::string caller_;  // the bytes of the units, in order
  std::string side_;    // the colour sequences the interpreter alone takes
  // Of each whole line, what IsWholeLine told of its sequences.
  std::vector<uint8_t> marks_;
  std::vector<Item> units_;
  std::size_t offered_ = 0;      // bytes of caller_ the line has taken
  std::size_t done_ = 0;         // units echoed and kept
  std::size_t glyphs_done_ = 0;  // of unit done_, when it holds glyphs
  bool echoed_ = false;          // the next position is echoed, not yet kept
  int16_t latest_colour_ = -1;   // of the units gathered, the last colour code's
};

void FileColour(LineOutput& out, char x, char y) {
  int high = ColourDigit(x), low = ColourDigit(y);
  uint8_t back = high < 0 ? out.Back() : static_cast<uint8_t>(high & 7);
  uint8_t blink = high < 0 ? out.Blink() : (high > 7 ? 1 : 0);
  uint8_t fore = low < 0 ? out.Fore() : static_cast<uint8_t>(low);
  out.Colour(back, fore, blink);
}

bool ReadsTheWatch(char letter) { return letter == 'I' || letter == 'J' || letter == 'O'; }

const char* PromptText(std::string_view digits) {
  if (digits == "497") return text::kPrompt497;
  if (digits == "496") return text::kPrompt496;
  if (digits == "258") return text::kPrompt258;
  return nullptr;
}

// One line of the file, position by position. Codes move j over their
// letters and digits; nothing past the end of the line is ever read:
//   - a ^F or ^K with no letter after it shows "N/A";
//   - a ^K[ with fewer than two digits left sets no colour, shows nothing
//     and takes the rest of the line;
//   - a ^K] with fewer than three digits left shows "N/A" and takes the
//     rest of the line; three digits that name no prompt show "N/A" and
//     are taken with it, as the digits of a known prompt are;
//   - an ESC "[" sequence is sent whole or not at all: one that reaches
//     the end of the line without its final letter, or runs past the 80
//     characters of a piece, is dropped (a caller's terminal would
//     otherwise swallow the text that follows into it).
// The last position of a line always ends with CR LF.
// A character that is no code and starts none.
// ^A to ^F, ^K, ^L, ^W and ESC, as a mask: one test a byte of the file.
bool IsPlain(char c) {
  constexpr uint32_t kCodes = 0x7Eu | 1u << kCtrlK | 1u << kCtrlL | 1u << kCtrlW | 1u << kEsc;
  const auto u = static_cast<unsigned char>(c);
  return u > kEsc || !((kCodes >> u) & 1);
}

void ShowLine(std::string_view line, LineOutput& out) {
  if (out.WholeLine(line)) return;
  auto& clock = platform::M().clock();
  const std::size_t n = line.size();
  for (std::size_t j = 0; j < n; ++j) {
    const char c = line[j];
    // Plain characters short of the last position: each its own unit.
    if (j + 1 < n && IsPlain(c)) {
      std::size_t end = j + 1;
      while (end + 1 < n && IsPlain(line[end])) ++end;
      out.Glyphs(line.substr(j, end - j));
      j = end - 1;
      continue;
    }
    // The text is the character itself until a code replaces it; a code
    // that moves j always does.
    bool own = true;
    std::string piece;
    if (c == kCtrlA) {
      own = false;
      out.Flush();
      while (GetKey() != kEnter) {
      }
    } else if (c >= kCtrlB && c <= kCtrlE) {
      own = false;
    } else if (c == kCtrlL) {
      own = false;
      out.Flush();
      ClearScreen();
    } else if (c == kCtrlW) {
      own = false;
      out.Flush();
      clock.Delay(kPauseMs);
    }

    if (c == kCtrlF) {
      ++j;
      own = false;
      piece = text::kNotAvailable;
      if (j < n) piece = CallerFact(line[j]);
    }

    if (j < n && line[j] == kCtrlK) {
      ++j;
      own = false;
      piece = text::kNotAvailable;
      if (j < n && line[j] == '[') {
        piece.clear();
        if (j + 2 < n) {
          FileColour(out, line[j + 1], line[j + 2]);
          j += 2;
        } else {
          j = n - 1;
        }
      } else if (j < n && line[j] == ']') {
        if (j + 3 < n) {
          if (const char* prompt = PromptText(line.substr(j + 1, 3))) piece = prompt;
          j += 3;
        } else {
          j = n - 1;
        }
      } else if (j < n) {
        // The time, the date and the time left are what the ticks of the
        // positions before made them.
        if (ReadsTheWatch(line[j])) out.Flush();
        piece = SystemFact(line[j]);
      }
    }

    if (j + 1 < n && line[j] == kEsc && line[j + 1] == '[') {
      std::size_t end = j + 2;
      while (end < n && !IsAnsiFinal(line[end])) ++end;
      if (end < n && end - j + 1 <= kMaxPiece) out.Sequence(line.substr(j, end - j + 1));
      j = end < n ? end : n - 1;
      own = false;
      piece.clear();
    }

    if (j < n && line[j] == kCtrlW) {
      out.Flush();
      clock.Delay(kPauseMs);
      own = false;
      piece.clear();
    }

    if (own) piece.assign(1, c);
    // The line end is not part of an inserted value: it is sent even after
    // one cut to the full 80 characters.
    if (piece.size() > kMaxPiece) piece.resize(kMaxPiece);
    if (j + 1 >= n) piece += kLineEnd;
    out.Text(piece);
  }
}

}  // namespace

void ShowFile(std::string_view file_name_in, std::string_view directory_in) {
  DebugLine(text::kShowFileBegin);
  if (StatusBarOn) DrawStatusBar();
  std::string file_name(file_name_in.substr(0, platform::kStringCapacity));
  std::string directory(directory_in.substr(0, platform::kStringCapacity));
  const char separator = platform::M().conventions().dir_separator;
  if (!directory.empty() && directory.back() != separator)
    directory = platform::Cut(directory + separator, platform::kStringCapacity);
  if (file_name.find('.') == std::string::npos) {
    bool ansi = DoorInfo.Graphics == 1 && FileFound(directory + file_name + text::kAnsExt);
    file_name = platform::Cut(file_name + (ansi ? text::kAnsExt : text::kAscExt), platform::kStringCapacity);
  }
  const std::string full_name = UpperCase(platform::Cut(directory + file_name, platform::kStringCapacity));

  platform::TextFile file;
  file.Assign(full_name);
  if (file.TryReset() != 0) {
    Display(0, 1, 0, text::kMissingFile);
    DisplayLn(0, 5, 0, full_name);
    DebugLine(text::kShowFileEnd);
    return;
  }
  LineOutput out;
  std::string line;
  while (!file.Eof()) {
    const std::string_view text = file.ReadLnView(line, platform::kStringCapacity);
    if (text.empty())
      out.Text(kLineEnd);
    else
      ShowLine(text, out);
    out.LineEnd(!file.LineBuffered());
  }
  out.Flush();
  file.Close();
  if (StatusBarOn) DrawStatusBar();
  DebugLine(text::kShowFileEnd);
}

}  // namespace kit
