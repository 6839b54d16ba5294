// What a caller's UTF-8 terminal may send, any bytes: the keys come out the
// same however the bytes are split into reads, every ASCII byte comes out
// in its place and at once, and every other key is a code page 437 letter
// or graphic that reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/host/line/codec/utf8_line.h"

namespace {

std::string Decode(const uint8_t* data, std::size_t size, std::size_t split) {
  platform::host::Utf8Decoder decoder;
  std::string keys;
  decoder.Decode(data, split, keys);
  decoder.Decode(data + split, size - split, keys);
  // A key after the bytes is never held back by them.
  std::size_t before = keys.size();
  const uint8_t probe = 'A';
  decoder.Decode(&probe, 1, keys);
  if (keys.size() != before + 1 || keys.back() != 'A') std::abort();
  keys.pop_back();
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string whole = Decode(data, size, 0);
  if (size > 0 && Decode(data, size, data[0] % (size + 1)) != whole) std::abort();
  if (whole.size() > size) std::abort();
  std::string ascii_in, ascii_out;
  for (std::size_t i = 0; i < size; ++i)
    if (data[i] < 0x80) ascii_in.push_back(static_cast<char>(data[i]));
  for (char c : whole) {
    auto key = static_cast<uint8_t>(c);
    if (key < 0x80) {
      ascii_out.push_back(c);
      continue;
    }
    // The door's own output of that key, typed back, is the key.
    platform::host::Utf8Encoder encoder;
    std::string sent;
    encoder.Encode(&key, 1, sent);
    platform::host::Utf8Decoder decoder;
    std::string again;
    decoder.Decode(reinterpret_cast<const uint8_t*>(sent.data()), sent.size(), again);
    if (again != std::string(1, c)) std::abort();
  }
  if (ascii_in != ascii_out) std::abort();
  return 0;
}
