#pragma once
// The host command interpreter's quoting, in one place: the door quotes
// the names it puts on a command line with it, and the launcher reads the
// line's redirections with it, so the two can never disagree about where
// a quoted name ends. sh's rules: a backslash keeps the next character,
// single quotes keep everything up to the next single quote, double quotes
// keep everything but a backslash before $ ` " \ or a line end. Under
// Quoting::kNone (COMMAND.COM) no character quotes another.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/conventions.h"

namespace launcher {

// s as one word that sh passes on byte for byte, whatever it holds.
std::string ShellQuote(std::string_view s);

// Position (from 1) of the first character of text that is in set and
// neither quoted nor escaped; 0 when there is none.
int FirstUnquotedOf(std::string_view text, std::string_view set, platform::Quoting quoting);

// Where the word that starts at from (0-based) ends: at the first
// character of set that is neither quoted nor escaped, or at the end.
std::size_t UnquotedWordEnd(std::string_view text, std::size_t from, std::string_view set, platform::Quoting quoting);

// A word as the interpreter hands it on: quotes and escapes taken out.
std::string Unquote(std::string_view word, platform::Quoting quoting);

}  // namespace launcher
