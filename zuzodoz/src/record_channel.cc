/*
 * Moves TLS records through the caller's receive and send callbacks. Reading takes a five-byte
 * header, checks it, then asks for exactly the body it announces; sending passes the bytes on
 * without looking at them. Each failure returns false and leaves its reason in lastFailure_: the
 * callback's own non-zero result, or kIoFailure for a short count or a bad header.
 */
#include "record_channel.h"

#include <climits>

namespace zuzodoz {

namespace {

constexpr int kHeaderSize = 5;
// The largest record body TLS 1.2 allows (2^14 plus expansion); TLS 1.3's
// limit is smaller.
constexpr int kMaxRecordBody = 16384 + 2048;

bool plausibleHeader(const unsigned char *header) {
  int contentType = header[0];
  // change_cipher_spec, alert, handshake, application_data; major version 3.
  return contentType >= 20 && contentType <= 23 && header[1] == 3;
}

}  // namespace

bool RecordChannel::receiveExactly(unsigned char *buffer, int length) {
  int count = 0;
  int result = receive_(length, buffer, &count, handle_);
  if (result != 0) {
    lastFailure_ = result;
    return false;
  }
  if (count != length) {
    lastFailure_ = kIoFailure;
    return false;
  }
  return true;
}

bool RecordChannel::readRecord(std::string *out) {
  unsigned char header[kHeaderSize];
  if (!receiveExactly(header, kHeaderSize)) return false;
  if (!plausibleHeader(header)) {
    lastFailure_ = kIoFailure;
    return false;
  }
  // The length is big-endian: bytes 01 and 2C give 300.
  int bodyLength = header[3] << 8 | header[4];
  if (bodyLength > kMaxRecordBody) {
    lastFailure_ = kIoFailure;
    return false;
  }
  // The record goes after whatever *out already holds. If the body fails to arrive, the header and
  // the resized space stay there.
  std::size_t start = out->size();
  out->append(reinterpret_cast<const char *>(header), kHeaderSize);
  out->resize(start + kHeaderSize + static_cast<std::size_t>(bodyLength));
  if (bodyLength == 0) return true;
  return receiveExactly(reinterpret_cast<unsigned char *>(&(*out)[start + kHeaderSize]),
                        bodyLength);
}

bool RecordChannel::send(const void *bytes, std::size_t length) {
  const unsigned char *next = static_cast<const unsigned char *>(bytes);
  while (length > 0) {
    // The callback counts in int, so longer input goes out in pieces of at most INT_MAX bytes.
    int piece = length > INT_MAX ? INT_MAX : static_cast<int>(length);
    int count = 0;
    int result = send_(piece, next, &count, handle_);
    if (result != 0 || count != piece) {
      lastFailure_ = result != 0 ? result : kIoFailure;
      return false;
    }
    next += piece;
    length -= static_cast<std::size_t>(piece);
  }
  return true;
}

}  // namespace zuzodoz
