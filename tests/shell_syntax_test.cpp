// The host interpreter's quoting: what the door quotes, sh hands on byte for
// byte, and the launcher finds a redirection only where sh would.
#include "launcher/shell_syntax.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

using platform::Quoting;

TEST(ShellSyntax, QuotedWordsReachTheProgramByteForByte) {
  std::string every;
  // Byte 0 stays out, since neither a shell word nor a C string can hold it; every other value
  // goes into one word, newline and both quotes included.
  for (int b = 1; b < 256; ++b) every.push_back(static_cast<char>(b));
  const std::string words[] = {every,        "'",         "''",  "\\",   "\\'", "a'b\"c\\d", "-rf",
                               "$(touch x)", "`touch x`", "a>b", "2>&1", " ",   ""};
  testing_support::TempDir dir;
  for (const auto& w : words) {
    // printf %s writes its argument without a newline or escape handling, so the file can be
    // compared with the word as it stands.
    std::string script = "printf %s " + launcher::ShellQuote(w) + " >" + dir / "out";
    testing_support::WriteFile(dir / "script", script);
    auto r = testing_support::Run("/bin/sh", {dir / "script"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(testing_support::ReadFile(dir / "out"), w) << w;
  }
}

TEST(ShellSyntax, RedirectionsOnlyOutsideQuotes) {
  const struct {
    const char* text;
    // Positions count from 1 and 0 means none found: in cp a >b the > has index 5 and gives 6. In
    // cp 'a\'>b the backslash is plain text within single quotes, so the second quote closes them
    // and the > at 8 counts.
    int sh, none;
  } cases[] = {
      {"cp a >b", 6, 6},
      {"cp 'a>b' c", 0, 6},
      {"cp \"a>b\" c", 0, 6},
      {"cp a\\>b c", 0, 6},
      {"cp 'QZLIST01'\\''>QZUSERS.DAT x' /copy", 0, 17},
      {"cp 'it'\\''s>x' .", 0, 12},
      {"cp 'it'\\''s' >x", 14, 14},
      {"cp \"a\\\">b\" c", 0, 8},
      {"cp \"a\\\\\">b", 9, 9},
      {"cp 'a\\'>b", 8, 8},
      {"cp 'unclosed >b", 0, 14},
      {"xargs -d '\\n' -a QZDOOR.BEW sz <x", 32, 32},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launcher::FirstUnquotedOf(c.text, "<>", Quoting::kSh), c.sh) << c.text;
    EXPECT_EQ(launcher::FirstUnquotedOf(c.text, "<>", Quoting::kNone), c.none) << c.text;
  }
}

TEST(ShellSyntax, WordsEndWhereShEndsThemAndLoseTheirQuotes) {
  const struct {
    const char* text;
    const char* word;
    const char* unquoted;
  } cases[] = {
      {"log rest", "log", "log"},           {"'my log' rest", "'my log'", "my log"},
      {"my\\ log;x", "my\\ log", "my log"}, {"\"a \\\"b\\\" \\x\" c", "\"a \\\"b\\\" \\x\"", "a \"b\" \\x"},
      {"a'b c'd|e", "a'b c'd", "ab cd"},
  };
  for (const auto& c : cases) {
    std::string_view t = c.text;
    std::size_t end = launcher::UnquotedWordEnd(t, 0, " \t;|&<>()", Quoting::kSh);
    EXPECT_EQ(t.substr(0, end), c.word) << c.text;
    EXPECT_EQ(launcher::Unquote(t.substr(0, end), Quoting::kSh), c.unquoted) << c.text;
  }
  // Under kNone quotes are ordinary characters and stay.
  EXPECT_EQ(launcher::Unquote("'a b'", Quoting::kNone), "'a b'");
}

}  // namespace
