// The telnet codec as transcripts: what the client sends (IN), what the
// codec answers (REPLY) and what reaches the door (DATA). Bytes are two hex
// digits, "quoted text" or a (group); *N after one repeats it. Every answer and
// data byte must be expected: what a step leaves unchecked fails at the next
// IN or at the end. ASK us|them XX asks to turn an option on.
#include "platform/host/line/codec/telnet_codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::host::LinePolicy;
using platform::host::TelnetCodec;
using platform::host::TelnetPolicy;

// Pieces: a hex byte, "quoted text" or a (group), each optionally *N.
bool ParseBytes(std::istream& in, std::string& out, std::string& why) {
  while (in >> std::ws && !in.eof() && in.peek() != ')') {
    std::string piece;
    if (in.peek() == '(') {
      in.get();
      if (!ParseBytes(in, piece, why)) return false;
      if (in.get() != ')') {
        why = "unclosed group";
        return false;
      }
    } else if (in.peek() == '"') {
      in.get();
      for (int c; (c = in.get()) != '"';) {
        if (c == EOF) {
          why = "unterminated text";
          return false;
        }
        if (c == '\\') {
          int e = in.get();
          piece.push_back(e == 'r' ? '\r' : e == 'n' ? '\n' : e == '0' ? '\0' : static_cast<char>(e));
        } else {
          piece.push_back(static_cast<char>(c));
        }
      }
    } else {
      std::string hex(2, ' ');
      hex[0] = static_cast<char>(in.get());
      hex[1] = static_cast<char>(in.get());
      if (hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
        why = "bad byte " + hex;
        return false;
      }
      piece.push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
    }
    int repeat = 1;
    if (in.peek() == '*') {
      in.get();
      in >> repeat;
    }
    for (int i = 0; i < repeat; ++i) out += piece;
  }
  return true;
}

std::string Hex(const std::string& s) {
  std::string r;
  char b[4];
  for (unsigned char c : s.substr(0, 48)) {
    std::snprintf(b, sizeof b, "%02x ", c);
    r += b;
  }
  if (s.size() > 48) r += "... (" + std::to_string(s.size()) + " bytes) ";
  return r.empty() ? "(nothing)" : r.substr(0, r.size() - 1);
}

void RunTranscript(const TelnetPolicy& policy, const std::string& transcript) {
  TelnetCodec codec(policy);
  std::string data, replies;
  std::istringstream lines(transcript);
  std::string line;
  int number = 0;
  auto check_left = [&](const std::string& where) {
    if (!data.empty()) ADD_FAILURE() << where << ": data not expected: " << Hex(data);
    codec.TakeReplies(replies);
    if (!replies.empty()) ADD_FAILURE() << where << ": reply not expected: " << Hex(replies);
    data.clear();
    replies.clear();
  };
  while (std::getline(lines, line)) {
    ++number;
    std::istringstream in(line);
    std::string verb;
    if (!(in >> verb)) continue;
    std::string where = "line " + std::to_string(number) + " (" + line.substr(0, 60) + ")";
    std::string bytes, why;
    if (verb == "ASK") {
      std::string side, option;
      in >> side >> option;
      codec.Ask(side == "us" ? TelnetCodec::Side::kUs : TelnetCodec::Side::kThem,
                static_cast<uint8_t>(std::stoi(option, nullptr, 16)));
      continue;
    }
    if (!ParseBytes(in, bytes, why)) {
      ADD_FAILURE() << where << ": " << why;
      return;
    }
    if (verb == "IN") {
      check_left("before " + where);
      codec.Decode(bytes, data);
    } else if (verb == "REPLY") {
      codec.TakeReplies(replies);
      if (replies != bytes) ADD_FAILURE() << where << ": replied " << Hex(replies);
      replies.clear();
    } else if (verb == "DATA") {
      if (data != bytes) ADD_FAILURE() << where << ": data " << Hex(data);
      data.clear();
    } else {
      ADD_FAILURE() << where << ": unknown step";
      return;
    }
  }
  check_left("at the end");
}

struct Transcript {
  const char* name;
  bool line_policy;  // else the relay's: no CR folding
  const char* text;
};

const Transcript kTranscripts[] = {
    {"PlainDataPassesThrough", true, R"(
IN "xy"
DATA "xy"
)"},
    {"OtherOptionsAreRefused", true, R"(
IN ff fd 18
REPLY ff fc 18
IN ff fb 1f
REPLY ff fe 1f
)"},
    {"AFloodOfRequestsQueuesOneAnswerAnOption", true, R"(
IN (ff fd 18)*100000
REPLY ff fc 18
IN (ff fb 18)*50000 (ff fd 18)*50000 ff fb 18
REPLY ff fe 18 ff fc 18
)"},
    {"AgreedOptionsAreAnsweredOnceThenNotAgain", true, R"(
IN ff fd 01
REPLY ff fb 01
IN (ff fd 01)*1000 (ff fb 03)*1000
REPLY ff fd 03
IN ff fe 01
REPLY ff fc 01
IN (ff fe 01)*1000
)"},
    {"OurRequestsAgreedToNeedNoAnswer", true, R"(
ASK us 01
ASK us 03
ASK them 00
REPLY ff fb 01 ff fb 03 ff fd 00
IN ff fd 01 ff fd 03 ff fb 00
IN ff fd 01
)"},
    {"OurRequestsRefusedStayOff", true, R"(
ASK us 01
ASK them 03
REPLY ff fb 01 ff fd 03
IN ff fe 01 ff fc 03
IN "a"
DATA "a"
)"},
    {"AChangeOfMindBeforeTheAnswerWentKeepsTheNewest", true, R"(
IN ff fd 01 ff fe 01
REPLY ff fc 01
)"},
    {"SubnegotiationIsDropped", true, R"(
IN "a" ff fa 1f 00 50 00 18 ff f0 "b"
DATA "ab"
IN ff fa 18 ff ff "x" ff f0 "c"
DATA "c"
IN ff fa 18 "part"
IN "ly" ff
IN f0 "d"
DATA "d"
)"},
    {"AnEndlessSubnegotiationGivesUpAfterTheBound", true, R"(
IN ff fa "x"*1023
IN "yz"
DATA "z"
IN ff fa "x"*1024 "yz"
DATA "yz"
)"},
    {"DoubledIacIsOneDataByteAcrossReads", true, R"(
IN "a" ff ff "b" ff
DATA "a" ff "b"
IN ff "c" ff f1 "d"
DATA ff "cd"
)"},
    {"LineFoldsEnterToCr", true, R"(
IN "1\r\0" "2\r\n" "3\r"
DATA "1\r2\r3\r"
IN "\n4\r\r\0"
DATA "4\r\r"
IN "\r" ff ff
DATA "\r" ff
)"},
    {"RelayKeepsEveryByte", false, R"(
IN "1\r\0" "2\r\n"
DATA "1\r\0" "2\r\n"
)"},
};

class TelnetTranscript : public ::testing::TestWithParam<Transcript> {};

TEST_P(TelnetTranscript, Runs) {
  TelnetPolicy policy = LinePolicy();
  policy.fold_cr = GetParam().line_policy;
  RunTranscript(policy, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Codec, TelnetTranscript, ::testing::ValuesIn(kTranscripts),
                         [](const ::testing::TestParamInfo<Transcript>& i) { return i.param.name; });

TEST(TelnetCodec, WaitingAnswersAreBoundedWhateverComes) {
  TelnetCodec codec(LinePolicy());
  std::string data;
  // Every command for every option, over and over, with nobody taking the
  // answers: at most one waits an option and side.
  std::string flood;
  for (int round = 0; round < 20; ++round)
    for (int o = 0; o < 256; ++o)
      for (uint8_t c : {0xFB, 0xFC, 0xFD, 0xFE})
        flood += std::string{'\xFF', static_cast<char>(c), static_cast<char>(o)};
  codec.Decode(flood, data);
  EXPECT_EQ(data, "");
  EXPECT_LE(codec.ReplyBytes(), 3u * 512u);
  std::string replies;
  codec.TakeReplies(replies);
  EXPECT_EQ(replies.size() % 3, 0u);
  EXPECT_FALSE(codec.HasReplies());
}

TEST(TelnetCodec, TwoEndsAgreeWithoutLooping) {
  // Both ends ask for the same options at once; the answers settle in one
  // exchange each way.
  TelnetCodec a(LinePolicy()), b(LinePolicy());
  for (uint8_t o : {0, 1, 3}) a.Ask(TelnetCodec::Side::kUs, o);
  for (uint8_t o : {0, 3}) {
    a.Ask(TelnetCodec::Side::kThem, o);
    b.Ask(TelnetCodec::Side::kUs, o);
  }
  std::string to_b, to_a, data;
  int rounds = 0;
  for (; rounds < 10; ++rounds) {
    a.TakeReplies(to_b);
    b.TakeReplies(to_a);
    if (to_a.empty() && to_b.empty()) break;
    b.Decode(to_b, data);
    a.Decode(to_a, data);
    to_a.clear();
    to_b.clear();
  }
  EXPECT_LT(rounds, 3);
  EXPECT_EQ(data, "");
  for (uint8_t o : {0, 3}) {
    EXPECT_TRUE(a.Enabled(TelnetCodec::Side::kThem, o));
    EXPECT_TRUE(b.Enabled(TelnetCodec::Side::kUs, o));
  }
}

TEST(TelnetCodec, EncodeDoublesIac) {
  std::string out;
  const uint8_t raw[] = {'a', 0xFF, 'b', 0xFF, 0xFF};
  TelnetCodec::Encode(raw, sizeof raw, out);
  EXPECT_EQ(out,
            "a\xFF\xFF"
            "b\xFF\xFF\xFF\xFF");
}

// The relay's form writes into a buffer of twice the input: checked against
// the rule itself (each byte, and FFh once more) on runs that put FFh at
// the edges, in a row, nowhere, and at random; and, as it takes the bytes
// 32 at a time where it can, at either side of a block's edge and of two
// blocks', in a row across one, in blocks side by side, and last in a
// block with a few bytes left after it. The test runs again on the plain
// path (tests/CMakeLists.txt).
TEST(TelnetCodec, EncodeIntoABufferDoublesIacAnywhere) {
  std::vector<std::vector<uint8_t>> cases = {{},
                                             {'x'},
                                             {0xFF},
                                             {0xFF, 0xFF, 0xFF},
                                             {0xFF, 'a', 'b'},
                                             {'a', 'b', 0xFF},
                                             std::vector<uint8_t>(5000, 'q'),
                                             std::vector<uint8_t>(100, 0xFF)};
  for (std::size_t size : {31, 32, 33, 64, 70, 96, 127, 128, 131}) {
    for (std::size_t at : {0, 1, 30, 31, 32, 33, 63, 64, 95, 96, 127}) {
      if (at >= size) continue;
      std::vector<uint8_t> r(size, 'b');
      r[at] = 0xFF;
      cases.push_back(r);
    }
  }
  std::vector<uint8_t> across(80, 'c');
  for (std::size_t i = 29; i < 36; ++i) across[i] = 0xFF;
  cases.push_back(across);
  std::vector<uint8_t> both_halves(200, 'd');
  for (std::size_t i : {5, 6, 40, 63, 64, 70, 100, 127, 128}) both_halves[i] = 0xFF;
  cases.push_back(both_halves);
  uint32_t seed = 7;
  for (int n : {1, 17, 4096, 70000}) {
    std::vector<uint8_t> r(static_cast<std::size_t>(n));
    for (auto& b : r) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    cases.push_back(r);
  }
  for (const auto& raw : cases) {
    std::string want;
    for (uint8_t b : raw) {
      want.push_back(static_cast<char>(b));
      if (b == 0xFF) want.push_back(static_cast<char>(b));
    }
    std::vector<uint8_t> out(2 * raw.size() + 1, 0xAA);
    std::size_t n = TelnetCodec::Encode(raw.data(), raw.size(), out.data());
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(n)), want) << raw.size();
    EXPECT_EQ(out.back(), 0xAA) << "nothing written past twice the input";
  }
}

}  // namespace
