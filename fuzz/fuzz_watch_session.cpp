// What a peer may send on a node's watch socket, any bytes in any pieces:
// the door's side of the connection takes it or says to close, and what it
// takes is whole keys only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "watch/watch_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte cuts the rest into reads of that many bytes.
  std::size_t piece = data[0] % 64 + 1;
  watch::Session session;
  bool open = true;
  for (std::size_t at = 1; at < size && open; at += piece) {
    std::size_t n = size - at < piece ? size - at : piece;
    watch::Session::Asks asks;
    open = session.Feed(reinterpret_cast<const char*>(data + at), n, asks);
    if (!open) break;
    bool watching = session.purpose() == watch::Session::Purpose::kWatch;
    if ((asks.ready || !asks.keys.empty()) && !watching) std::abort();
    for (std::size_t k = 0; k < asks.keys.size(); ++k)
      if (asks.keys[k] == 0 && ++k >= asks.keys.size()) std::abort();  // a 0 without its scan code
  }
  return 0;
}
