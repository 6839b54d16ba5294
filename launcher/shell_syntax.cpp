#include "launcher/shell_syntax.h"

namespace launcher {

namespace {

constexpr char kSingle = '\'';
constexpr char kDouble = '"';
constexpr char kEscape = '\\';

// What a backslash keeps inside double quotes; before anything else it is
// a backslash.
bool EscapableInDouble(char c) { return c == '$' || c == '`' || c == kDouble || c == kEscape || c == '\n'; }

// Walks text as sh reads it. visit(i, quoted) is called for every
// character that is part of the word's value (i its index, quoted whether
// a quote or escape keeps it); quotes and escape characters themselves are
// not visited. visit returns false to stop the walk. Returns where it
// stopped, or text.size().
template <typename Visit>
std::size_t Walk(std::string_view text, std::size_t from, platform::Quoting quoting, Visit visit) {
  const bool sh = quoting == platform::Quoting::kSh;
  std::size_t i = from;
  while (i < text.size()) {
    char c = text[i];
    if (sh && c == kEscape) {
      if (i + 1 >= text.size()) return text.size();  // a trailing backslash stays for sh to judge
      if (text[i + 1] != '\n' && !visit(i + 1, true)) return i;
      i += 2;
    } else if (sh && c == kSingle) {
      std::size_t close = text.find(kSingle, i + 1);
      if (close == std::string_view::npos) close = text.size();
      for (std::size_t k = i + 1; k < close; ++k)
        if (!visit(k, true)) return i;
      i = close + 1;
    } else if (sh && c == kDouble) {
      std::size_t k = i + 1;
      for (; k < text.size() && text[k] != kDouble; ++k) {
        if (text[k] == kEscape && k + 1 < text.size() && EscapableInDouble(text[k + 1])) {
          ++k;
          if (text[k] == '\n') continue;  // a continued line keeps neither character
        }
        if (!visit(k, true)) return i;
      }
      i = k + 1;
    } else {
      if (!visit(i, false)) return i;
      ++i;
    }
  }
  return text.size();
}

}  // namespace

std::string ShellQuote(std::string_view s) {
  // Inside single quotes every byte is itself; a single quote closes them,
  // goes escaped, and they open again.
  std::string q(1, kSingle);
  for (char c : s) {
    if (c == kSingle) {
      q += kSingle;
      q += kEscape;
      q += kSingle;
      q += kSingle;
    } else {
      q.push_back(c);
    }
  }
  q += kSingle;
  return q;
}

int FirstUnquotedOf(std::string_view text, std::string_view set, platform::Quoting quoting) {
  std::size_t at = UnquotedWordEnd(text, 0, set, quoting);
  return at < text.size() ? static_cast<int>(at + 1) : 0;
}

std::size_t UnquotedWordEnd(std::string_view text, std::size_t from, std::string_view set, platform::Quoting quoting) {
  return Walk(text, from, quoting,
              [&](std::size_t i, bool quoted) { return quoted || set.find(text[i]) == std::string_view::npos; });
}

std::string Unquote(std::string_view word, platform::Quoting quoting) {
  std::string out;
  Walk(word, 0, quoting, [&](std::size_t i, bool) {
    out.push_back(word[i]);
    return true;
  });
  return out;
}

}  // namespace launcher
