#pragma once
// Every text lstprune shows.
namespace prune::text {

inline constexpr char kListingPattern[] = "qzlist*.*";
inline constexpr char kNoMatch[] = "no ";

}  // namespace prune::text
