#pragma once
// Names and texts from the door's files as the sysop's terminal and
// scripts get them: never a control sequence, always UTF-8.
#include <string>
#include <string_view>

namespace sysop {

// UTF-8 as it stands; any other byte above 7Fh as its code page 437 glyph
// (the door's own character set); control bytes as \xNN.
std::string Shown(std::string_view bytes);
// Characters Shown(bytes) takes on a terminal, for lining up columns.
std::size_t ShownWidth(std::string_view shown);
// A JSON string literal of Shown(bytes).
std::string JsonString(std::string_view bytes);

}  // namespace sysop
