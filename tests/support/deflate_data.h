// Test data made by the real zlib: raw deflate streams (window bits -15,
// no header or trailer), as the transmitter sends them.
#ifndef VEZURU_TESTS_UNIT_PROTOCOL_DEFLATE_DATA_H
#define VEZURU_TESTS_UNIT_PROTOCOL_DEFLATE_DATA_H

#include <zlib.h>

#include <cstdint>
#include <string>

namespace vz::test {

inline std::string rawDeflate(const std::string &data, int level = Z_DEFAULT_COMPRESSION) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef *>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return result == Z_STREAM_END ? out : std::string();
}

// Text-like bytes with some noise (compresses about 6:1), so that streams
// of a few hundred kilobytes span many reader blocks.
inline std::string sampleText(std::size_t n, std::uint32_t seed = 1) {
  static const char *const kWords[] = {"update ", "channel ", "index ",  "holding ",
                                       "file\r\n", "delta ",   "vezuru ", "0123 "};
  std::string text;
  text.reserve(n + 16);
  std::uint32_t state = seed;
  while (text.size() < n) {
    state = state * 1103515245u + 12345u;
    if ((state >> 16) % 5 == 0) {
      text += static_cast<char>(state >> 24);  // a random byte now and then
    } else {
      text += kWords[(state >> 20) % 8];
    }
  }
  text.resize(n);
  return text;
}

}  // namespace vz::test

#endif
