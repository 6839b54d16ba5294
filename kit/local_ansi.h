#pragma once
// The local ANSI interpreter: the caller's output, sequences and all, as
// the sysop's screen shows it.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kit {

extern uint8_t AnsiFore, AnsiBack;
extern bool AnsiBold, AnsiBlink;

// ANSI colour number of each PC colour 0 to 7, and the other way round.
inline constexpr uint8_t kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Local ANSI module start-up.
void StartLocalAnsi();

// The letters that end an ESC "[" sequence, for the echo and for display
// files alike.
// A table, as it is asked for every byte of a sequence.
inline bool IsAnsiFinal(char c) {
  switch (c) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'f':
    case 'H':
    case 'J':
    case 'K':
    case 'm':
    case 'u':
    case 's':
      return true;
    default:
      return false;
  }
}

// The echo with escape handling, as SendString and LocalDisplay do it.
void LocalEcho(std::string_view text);
void AnsiApply(std::string_view sequence);  // one sequence without its ESC

// A colour sequence, ESC "[" then digits and semicolons up to "m", read
// once for its numbers as AnsiApply reads them: one after the "[" and one
// after each ";", each from at most two digits, 0 when there are none.
// text begins with ESC "["; the sequence's length comes back, 0 when text
// holds no such sequence. The first most numbers go into numbers, their
// count (all of them, more than most too) into count.
std::size_t ReadColourSequence(std::string_view text, uint8_t* numbers, std::size_t most, std::size_t& count);
// What AnsiApply does with a colour sequence, from its numbers.
void ApplyColourNumbers(const uint8_t* numbers, std::size_t count);

}  // namespace kit
