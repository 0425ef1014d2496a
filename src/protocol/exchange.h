// What the update, file-transfer and redirect exchanges share: the request
// body as it goes out, the reply header, and the bound on restarts.
#ifndef VEZURU_PROTOCOL_EXCHANGE_H
#define VEZURU_PROTOCOL_EXCHANGE_H

#include <string>
#include <string_view>

#include "io/write_buffer.h"

struct UpdateContext;

namespace vz {

struct HttpRequest;
struct ReadBuffer;
struct SecurityState;

// How many times one run may restart its exchange (a version switch, a
// request for the whole index, a new repeater list, a failover). A
// transmitter that keeps asking for more is refused with event 1013.
constexpr int kMaxRestarts = 16;

// The bytes held by a memory WriteBuffer, sent from there: a listing's
// body is large, and a copy would be held at the same time as it.
std::string_view bodyBytes(const WriteBuffer *body);

// Six-bit encodes body, in a new buffer, when the request goes through a
// proxy. False for lack of memory.
bool encodeForProxy(HttpRequest *request, UniqueWriteBuffer *body);

// The target text of events: "connHost:connPort".
std::string targetOf(const HttpRequest *request);

// Reports code with message and returns whether the answer stops the run
// (non-zero, or a cancel already requested).
bool stopsOnAnswer(UpdateContext *ctx, int code, const char *message);

// Event 111 with target and cancelRequested set: the run was stopped.
void reportStopped(UpdateContext *ctx, const std::string &target);

// Events 101 and 102 around the head and the body (steps that every
// exchange takes alike). kSent when both went out; kStaleConnection when
// writing failed on a connection from the idle pool, which the server had
// closed (nothing reported: the caller sends again on a new connection);
// otherwise the failure or the stop has been reported.
enum class SendResult { kSent, kFailed, kStopped, kStaleConnection };
SendResult sendRequest(UpdateContext *ctx, HttpRequest *request, std::string_view body,
                       SecurityState *ssl, const std::string &target);

// The transmitter's Basic credentials in one exchange, and the 401 rules.
class TransmitterCredentials {
 public:
  // Before a pass: when no authorization is held, asks the application for
  // Basic credentials with the channel's realm (may be null: empty).
  void prepare(UpdateContext *ctx, const char *realm);
  // The Authorization value; empty when there is none.
  const std::string &authorization() const { return authorization_; }
  // After a 401 with the given WWW-Authenticate value (may be null): true
  // when the application gave credentials for the new scheme and realm, to
  // go with the next pass; false when the same ones were refused, the
  // challenge is malformed, no credentials came, or the exchange has already
  // answered kMaxChallenges challenges (a transmitter that keeps naming
  // other realms would otherwise be asked for ever).
  bool onChallenge(UpdateContext *ctx, const char *challenge);

  static constexpr int kMaxChallenges = 4;

 private:
  bool ask(UpdateContext *ctx);
  std::string scheme_, realm_, authorization_;
  int challenges_ = 0;
};

// Reads magic, version and extension of a reply and then its command byte.
// kRead with *command set; kBadMagic after event 1003; kReadFailed when a
// read failed (nothing reported: the caller tells a cut reply from a
// cancelled one).
enum class ReplyHeader { kRead, kBadMagic, kReadFailed };
ReplyHeader readReplyHeader(UpdateContext *ctx, ReadBuffer *reader, int *command);

// After a failed read of a reply: stopped when the reader's handle was
// interrupted, else event 1012 with target.
void reportReadFailure(UpdateContext *ctx, ReadBuffer *reader,
                       const std::string &target);

}  // namespace vz

#endif
