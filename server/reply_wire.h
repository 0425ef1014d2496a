// The bytes of a reply: its head and the wire primitives of its payload,
// laid down by the core's WriteBuffer so that client and transmitter share
// one encoding.
#ifndef VEZURU_SERVER_REPLY_WIRE_H
#define VEZURU_SERVER_REPLY_WIRE_H

#include <cstdint>
#include <string>

#include "io/write_buffer.h"
#include "server/requests.h"
#include "util/checksum.h"

namespace vz::server {

// Collects wire primitives into a std::string.
class Wire {
 public:
  Wire() : buf_(bufNew()) {}
  Wire &u8(std::uint32_t v) { bufWriteU8(buf_.get(), v); return *this; }
  Wire &u16(std::uint32_t v) { bufWriteU16(buf_.get(), v); return *this; }
  Wire &u32(std::uint32_t v) { bufWriteU32(buf_.get(), v); return *this; }
  Wire &checksum(const Checksum &c) {
    bufWriteU64(buf_.get(), c.first);
    bufWriteU64(buf_.get(), c.second);
    return *this;
  }
  Wire &string(const std::string &s) { bufWriteString(buf_.get(), s.c_str()); return *this; }
  std::string take() const { return bufCopyBytes(buf_.get()); }

 private:
  UniqueWriteBuffer buf_;
};

// The reply head: magic, version, no extension, command.
inline std::string replyHead(std::uint16_t version, std::uint8_t command) {
  return Wire().u32(kRequestMagic).u16(version).u32(0).u8(command).take();
}

}  // namespace vz::server

#endif
