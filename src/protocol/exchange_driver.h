// The send loop that the update and getfiles exchanges run alike: attempts
// (a request on one connect target) and passes (the same request again on
// that target), as one loop without nested calls. What differs between the
// kinds is a hook of ExchangeKind, each saying why it differs.
#ifndef VEZURU_PROTOCOL_EXCHANGE_DRIVER_H
#define VEZURU_PROTOCOL_EXCHANGE_DRIVER_H

#include <string>

#include "protocol/exchange.h"

struct UpdateContext;

namespace vz {

struct HttpRequest;
struct ProtocolDescriptor;
struct ReadBuffer;
struct SecurityState;
struct WriteBuffer;

// What a step decided: go on with the next step, send again on the same
// connection (NextPass), begin a new attempt keeping the credentials
// (SameHost: a proxy wants a new connection), begin a new attempt without
// them (Anew: another host, a restart, the next getfiles pass), or end the
// exchange with its result (Done).
enum class Step { kContinue, kNextPass, kSameHost, kAnew, kDone };

class ExchangeDriver;

// The hooks of one exchange kind.
class ExchangeKind {
 public:
  virtual ~ExchangeKind() = default;
  // The request body of a new attempt; negative when it cannot be made.
  virtual int encodeBody(ExchangeDriver &driver, WriteBuffer *body) = 0;
  // The Request-type header value.
  virtual std::string requestType(const ExchangeDriver &driver) const = 0;
  // A connect that met plain HTTP where SSL was tried (-10). Update: the
  // transmitter may simply not offer SSL, so the same request goes again
  // without it (and the "ssl" property then refuses it). Getfiles: the
  // update exchange already settled SSL with this host, so the answer is a
  // broken host and a reason to fail over.
  virtual bool retriesWithoutSsl() const = 0;
  // Update only: a transmitter that cannot be reached or is busy sends the
  // client to its repeaters. A transfer follows the host the update
  // exchange chose, so on the transmitter itself it has nowhere to go.
  virtual bool triesRepeatersFromTransmitter() const = 0;
  // Update only: 502, 503 and 504 are a busy host to fail over from. A
  // transfer reads the reply of such a status as it comes.
  virtual bool busyMeansFailover() const = 0;
  // Update only: events 140/141 tell the application whether SSL was used;
  // the transfer that follows uses what the update settled.
  virtual bool reportsSslUse() const = 0;
  // Before another repeater, after the current one answered that it has no
  // such channel or an error code (4, 6), or when the transmitter sends the
  // client to its repeaters. Update begins as a new run would (version 14,
  // root checksum only); a transfer asks for the same files. kContinue, or
  // the step that ends the exchange.
  virtual Step beginOnOtherRepeater(ExchangeDriver &driver) = 0;
  // The reply ended before its status line (-5). Update falls back to
  // version 13, which older transmitters speak; a transfer's version was
  // settled by the update, so it fails.
  virtual Step onEndedEarly(ExchangeDriver &driver) = 0;
  // Status 500. Update: "SSL Enabled Host" asks for SSL, anything else is
  // read as a reply. A transfer fails: its host worked a moment ago.
  virtual Step onServerError(ExchangeDriver &driver) = 0;
  // The reply command after the reply header.
  virtual Step onCommand(ExchangeDriver &driver, ReadBuffer *reader, int command) = 0;
};

class ExchangeDriver {
 public:
  ExchangeDriver(UpdateContext *ctx, const ProtocolDescriptor *descriptor, ExchangeKind *kind)
      : ctx_(ctx), descriptor_(descriptor), kind_(kind) {}
  ~ExchangeDriver();
  ExchangeDriver(const ExchangeDriver &) = delete;
  ExchangeDriver &operator=(const ExchangeDriver &) = delete;

  // Runs attempts and passes until a step ends the exchange; its result.
  int run();

  // For the hooks.
  UpdateContext *context() const { return ctx_; }
  const ProtocolDescriptor *descriptor() const { return descriptor_; }
  void setDescriptor(const ProtocolDescriptor *descriptor) { descriptor_ = descriptor; }
  const std::string &target() const { return target_; }
  // The request, for a callee that ends it.
  HttpRequest **requestSlot() { return &request_; }
  void endRequest();

  Step finish(int result);
  Step fail(int code, const char *message);
  Step stop();
  Step readFailed(ReadBuffer *reader);
  // A restart on the transmitter's word (a version switch, a new list, a
  // redirect): a new attempt, counted against kMaxRestarts.
  Step restart(const char *why);
  // Moves to another host after a connection failure or a busy answer.
  // kContinue when there is no other host.
  Step failover();
  // Commands 4 and 6: a repeater drops out, the transmitter fails.
  Step hostHasNoChannel(ReadBuffer *reader, int command);
  // Command 10: the transmitter's error code and text.
  Step transmitterError(ReadBuffer *reader);
  // Status 500 "SSL Enabled Host": the same request again over SSL, once.
  Step switchToSsl();

 private:
  bool setUp();
  Step connect();
  void setHeaders();
  Step sendLoop();
  Step readReply();
  // A move to another repeater of the list, or from the transmitter to the
  // repeaters, is not counted: each repeater is tried once per run, so the
  // list bounds these.
  Step otherHost(bool fromTheStart);

  UpdateContext *ctx_;
  const ProtocolDescriptor *descriptor_;
  ExchangeKind *kind_;
  std::string body_;
  HttpRequest *request_ = nullptr;
  std::string target_;
  SecurityState *sslState_ = nullptr;
  TransmitterCredentials credentials_;
  bool keepAliveRetry_ = false;
  int restarts_ = 0;
  int result_ = -1;
};

}  // namespace vz

#endif
