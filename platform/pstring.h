#pragma once
// Length-prefixed strings of the original design: at most N characters, a
// longer value is cut when it is stored.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// What a string of the design holds when nothing smaller is declared: as
// many characters as its one length byte can count.
inline constexpr std::size_t kStringCapacity = 255;

template <std::size_t N>
class PString {
 public:
  static constexpr std::size_t kCapacity = N;
  PString() = default;
  PString(std::string_view s) : s_(s.substr(0, N)) {}              // NOLINT: cut on store
  PString(const char* s) : PString(std::string_view(s)) {}         // NOLINT
  PString(const std::string& s) : PString(std::string_view(s)) {}  // NOLINT
  PString& operator=(std::string_view s) {
    s_.assign(s.substr(0, N));
    return *this;
  }
  PString& operator=(const std::string& s) { return *this = std::string_view(s); }
  PString& operator=(const char* s) { return *this = std::string_view(s); }
  operator const std::string&() const { return s_; }  // NOLINT
  operator std::string_view() const { return s_; }    // NOLINT
  const std::string& str() const { return s_; }
  const char* c_str() const { return s_.c_str(); }
  std::size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  char operator[](std::size_t i) const { return s_[i]; }
  char back() const { return s_.back(); }
  void clear() { s_.clear(); }
  friend bool operator==(const PString& a, std::string_view b) { return a.s_ == b; }
  friend std::string operator+(const PString& a, std::string_view b) { return a.s_ + std::string(b); }
  friend std::string operator+(std::string_view a, const PString& b) { return std::string(a) + b.s_; }
  friend std::string operator+(const char* a, const PString& b) { return std::string(a) + b.s_; }

 private:
  std::string s_;
};

template <std::size_t N, std::size_t K>
std::string operator+(const PString<N>& a, const PString<K>& b) {
  return a.str() + b.str();
}

// Cut a value to a capacity, for the places that keep a std::string.
inline std::string Cut(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }

}  // namespace platform
