// Raw TLS bytes to and from the peer, through the two callbacks of the
// update library. Its receive callback blocks until it has all the bytes
// asked for, so we never ask for more than the peer is bound to send: one
// record header, then exactly that record's body.
#ifndef ZUZODOZ_RECORD_CHANNEL_H
#define ZUZODOZ_RECORD_CHANNEL_H

#include <cstddef>
#include <string>

#include "records.h"

namespace zuzodoz {

class RecordChannel {
 public:
  RecordChannel(ReceiveCallback receive, SendCallback send, void *handle)
      : receive_(receive), send_(send), handle_(handle) {}

  // Appends one whole TLS record (header and body) to out. false when the
  // peer closed, the callback failed, or the bytes are not a TLS record.
  bool readRecord(std::string *out);

  // Sends all of the bytes. false when the callback failed.
  bool send(const void *bytes, std::size_t length);

  // The last callback result other than 0 (kPeerNotTls: the peer answered
  // in plain HTTP), or 0.
  int lastFailure() const { return lastFailure_; }

 private:
  bool receiveExactly(unsigned char *buffer, int length);

  ReceiveCallback receive_;
  SendCallback send_;
  void *handle_;
  int lastFailure_ = 0;
};

}  // namespace zuzodoz

#endif
