// The codecs between the door's code page 437 and a caller's UTF-8
// terminal: the pieces the door writes or the caller's reads, and what
// comes out of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/host/line/codec/utf8_line.h"

namespace {

using platform::host::Utf8Decoder;
using platform::host::Utf8Encoder;

// The pieces of a row go in order through one codec, and out is the whole of what comes from them
// together.
struct Case {
  const char* what;
  std::vector<std::string> pieces;  // one write or read each
  std::string out;
};

// Two lower-case digits for each byte with a space between, so C9h 0Ah becomes "c9 0a" and a
// failure shows bytes a terminal would hide. The loop takes unsigned char because a negative char
// shifted right would index outside kDigits.
std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    if (!h.empty()) h += ' ';
    h += kDigits[c >> 4];
    h += kDigits[c & 15];
  }
  return h;
}

// One encoder lives through all the pieces, so an escape sequence begun in one write is still
// known in the next. Each call makes a new one, which keeps a row's open sequence out of the next
// row.
std::string Encode(const std::vector<std::string>& pieces) {
  Utf8Encoder codec;
  std::string out;
  for (const auto& p : pieces) codec.Encode(reinterpret_cast<const uint8_t*>(p.data()), p.size(), out);
  return out;
}

std::string Decode(const std::vector<std::string>& pieces) {
  Utf8Decoder codec;
  std::string out;
  for (const auto& p : pieces) codec.Decode(reinterpret_cast<const uint8_t*>(p.data()), p.size(), out);
  return out;
}

// The home after a clear depends on the parameter being exactly 2: 12, an empty parameter before
// the 2, and the K command pass unchanged. Literals are broken after some hex escapes because a
// following b or c would be read as another hex digit.
TEST(Utf8Output, Table) {
  const Case cases[] = {
      {"plain text and line ends", {"Hello, caller\r\n"}, "Hello, caller\r\n"},
      {"box drawing", {"\xC9\xCD\xBB\xBA\xC8\xBC"}, "╔═╗║╚╝"},
      {"letters", {"\x84\x82\x8F\x98\x81\xE1"}, "äéÅÿüß"},
      {"shades and blocks", {"\xB0\xB1\xB2\xDB\xDC\xDF"}, "░▒▓█▄▀"},
      {"FFh is a no-break space, 7Fh a house", {"\xFF\x7F"}, "\u00A0⌂"},
      {"form feed clears and homes",
       {"a\x0C"
        "b"},
       "a\x1B[H\x1B[2Jb"},
      {"ESC [2J is followed by ESC [H", {"\x1B[0;1;37;40m\x1B[2J"}, "\x1B[0;1;37;40m\x1B[2J\x1B[H"},
      {"ESC [2J split across writes", {"\x1B", "[", "2", "J", "x"}, "\x1B[2J\x1B[Hx"},
      {"other clears stay as they are",
       {"\x1B[J\x1B[0J\x1B[12J\x1B[2K\x1B[;2J"},
       "\x1B[J\x1B[0J\x1B[12J\x1B[2K\x1B[;2J"},
      {"NUL dropped", {std::string("a\0b\0", 4)}, "ab"},
      {"control characters unchanged", {"\x01\x07\x08\x09\x0D\x0A\x1A"}, "\x01\x07\x08\x09\x0D\x0A\x1A"},
      {"sequences unchanged",
       {"\x1B[10;20H\x1B[s\x1B[u\x1B[5C\x1B"
        "c\x1B(B"},
       "\x1B[10;20H\x1B[s\x1B[u\x1B[5C\x1B"
       "c\x1B(B"},
      {"a sequence broken by a graphic", {"\x1B[3\xC9m"}, "\x1B[3╔m"},
      {"a form feed ends a sequence", {"\x1B[2\x0C"}, "\x1B[2\x1B[H\x1B[2J"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Encode(c.pieces)), Hex(c.out)) << c.what;
}

// Every byte but the controls shows the glyph the sysop's screen shows.
TEST(Utf8Output, EveryGraphicThroughTheOneTable) {
  // The counter is an int because a byte would wrap to 0 before reaching 0x100.
  for (int ch = 0x20; ch < 0x100; ++ch) {
    std::string got = Encode({std::string(1, static_cast<char>(ch))});
    std::u32string want(1, platform::Cp437ToUnicode(static_cast<uint8_t>(ch)));
    std::string utf8;
    for (char32_t cp : want) {
      if (cp < 0x80) {
        utf8 += static_cast<char>(cp);
      } else if (cp < 0x800) {
        // Two bytes: 84h is U+00E4, which gives C3 A4.
        utf8 += static_cast<char>(0xC0 | (cp >> 6));
        utf8 += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        // Three bytes: C9h is U+2554, which gives E2 95 94.
        utf8 += static_cast<char>(0xE0 | (cp >> 12));
        utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    EXPECT_EQ(Hex(got), Hex(utf8)) << "byte " << ch;
  }
}

// A telnet layer outside the encoder has nothing to double.
TEST(Utf8Output, NeverAnIacByte) {
  std::string all;
  for (int ch = 0; ch < 0x100; ++ch) all += static_cast<char>(ch);
  // The run of all 256 values is entered after an open ESC [, after a lone ESC and straight after
  // another run. FFh itself, the telnet IAC, comes out as C2 A0.
  std::string got = Encode({"\x1B[", all, "\x1B", all, all});
  EXPECT_EQ(got.find('\xFF'), std::string::npos);
}

// Equality makes the bound exact: it fails if a byte yields more, and also if the constant is
// larger than these inputs need. A form feed becomes ESC [H ESC [2J, seven bytes, while a graphic
// such as C9h takes three.
TEST(Utf8Output, NoByteGrowsPastTheBound) {
  Utf8Encoder codec;
  char out[Utf8Encoder::kMostPerByte];
  std::size_t most = 0;
  for (const char* text : {"\x0C", "\x1B[2J", "\xC9"})
    for (const char* p = text; *p; ++p) most = std::max(most, codec.Encode(static_cast<uint8_t>(*p), out));
  EXPECT_EQ(most, Utf8Encoder::kMostPerByte);
}

// What can't be a key yields nothing, not a substitute, since every byte that comes out is taken
// as typed. A byte that cuts a character short is still looked at for itself: in C3 C3 A4 the
// second C3 starts the character that gives 84h. C1 A1 would carry the bits of 'a', but the
// overlong form is refused.
TEST(Utf8Input, Table) {
  const Case cases[] = {
      {"ASCII and Enter", {"abc XYZ 019\r"}, "abc XYZ 019\r"},
      {"controls and DEL as they are", {"\x08\x7F\x1B[A\x03"}, "\x08\x7F\x1B[A\x03"},
      {"letters code page 437 has", {"ä", "é", "Å", "ÿ", "ü", "ß"}, "\x84\x82\x8F\x98\x81\xE1"},
      {"graphics", {"═╔░"}, "\xCD\xC9\xB0"},
      {"no-break space", {"\u00A0"}, "\xFF"},
      {"characters outside code page 437", {"€", "ŝ", "😀", "中"}, ""},
      {"graphics in the control range would be keys", {"☺♪⌂"}, ""},
      {"between keys", {"a€b😀c"}, "abc"},
      {"a sequence split across two reads", {"\xC3", "\xA4"}, "\x84"},
      {"a sequence split across three reads", {"\xE2", "\x95", "\x90"}, "\xCD"},
      {"cut short by a key",
       {"\xC3"
        "A"},
       "A"},
      {"cut short by a key, next read", {"\xE2\x95", "x"}, "x"},
      {"cut short by another character", {"\xC3\xC3\xA4"}, "\x84"},
      {"stray continuation bytes",
       {"\x80\xBF"
        "a\xA4"},
       "a"},
      {"overlong forms",
       {"\xC0\x80\xC1\xBF\xE0\x80\x80\xE0\x9F\xBF\xF0\x80\x80\x80\xF0\x8F\xBF\xBF"
        "k"},
       "k"},
      {"overlong ASCII", {"\xC1\xA1"}, ""},
      {"surrogates",
       {"\xED\xA0\x80\xED\xBF\xBF"
        "k"},
       "k"},
      {"past 10FFFFh",
       {"\xF4\x90\x80\x80\xF5\x80\x80\x80\xFE\xFF"
        "k"},
       "k"},
      {"a four-byte character cut short", {"\xF0\x9F\x98", "z"}, "z"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Decode(c.pieces)), Hex(c.out)) << c.what;
}

// What the door sends, typed back, is the same keys: the two directions
// use one table.
TEST(Utf8Input, EveryLetterAndGraphicComesBack) {
  // The lower half is left out because it does not all come back: 7Fh is sent as a house, which
  // the decoder drops.
  for (int ch = 0x80; ch < 0x100; ++ch) {
    std::string sent = Encode({std::string(1, static_cast<char>(ch))});
    EXPECT_EQ(Hex(Decode({sent})), Hex(std::string(1, static_cast<char>(ch)))) << "byte " << ch;
  }
}

}  // namespace
