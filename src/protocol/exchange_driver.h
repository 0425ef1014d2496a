// One driver for every exchange with the transmitter: the update, getfiles
// and redirect exchanges run its send loop (attempts on one connect target,
// passes of the same request on it, as one loop without nested calls); the
// plug-in connection takes its request steps and leaves the body and the
// reply to the application. What differs between the kinds is a hook of
// RequestKind or ExchangeKind, or a bit of its flags, each saying why.
#ifndef VEZURU_PROTOCOL_EXCHANGE_DRIVER_H
#define VEZURU_PROTOCOL_EXCHANGE_DRIVER_H

#include <string>

#include "net/http_request.h"
#include "protocol/exchange.h"

struct UpdateContext;

namespace vz {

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

// What a kind does that another does not, one bit each.
enum ExchangeFlag : unsigned {
  // A step of a run: event 100 before each connect, the bytes received
  // counted for vlmGetBytesReceived, a stop that ends the run (event 111
  // with cancelRequested set), failures that name the connect target. The
  // plug-in exchange is the application's own, made outside any run: it
  // reports no steps, counts nothing, leaves cancelRequested alone and
  // names the host that the application's channel addresses.
  kPartOfRun = 1u << 0,
  // The channel's "ssl" property puts the request on SSL and refuses it
  // without (event 1043). The redirect goes to the transmitter in plain
  // HTTP: it asks only where to go after hosts failed.
  kUsesSslProperty = 1u << 1,
  // A connect that met plain HTTP where SSL was tried (kNotSslServer)
  // sends the same request again without SSL: the update is the first to
  // meet a host, which may simply not offer SSL (the "ssl" property then
  // refuses the plain pass). To a transfer or a redirect it is a broken
  // host, since the update settled SSL with it a moment ago; a plug-in
  // exchange leaves any retry to its application.
  kRetriesWithoutSsl = 1u << 2,
  // Events 505/506 tell the application whether SSL was used, once a run:
  // by the update, whose choice the transfer that follows keeps.
  kReportsSslUse = 1u << 3,
  // The transmitter's Basic credentials go with the request (the
  // application's callback is asked for them) and a 401 is a challenge to
  // answer. A redirect names only hosts that failed and goes without; a
  // 401 to it is a bad reply.
  kSendsCredentials = 1u << 4,
  // "transfer-rate" asks the transmitter to pace its reply to the maximum
  // receive rate. The redirect's reply is a repeater list, too small to pace.
  kPacesReplies = 1u << 5,
  // 502, 503 and 504 are a busy host to fail over from: the update chooses
  // the host of the run. The other kinds read the reply of such a status as
  // it comes.
  kBusyMeansFailover = 1u << 6,
};

class ExchangeDriver;

// The hooks that make and open a kind's request.
class RequestKind {
 public:
  explicit RequestKind(unsigned flags) : flags_(flags) {}
  virtual ~RequestKind() = default;
  unsigned flags() const { return flags_; }

  // The request body, made before each attempt; negative when it cannot be
  // made.
  virtual int encodeBody(ExchangeDriver &driver, WriteBuffer *body) = 0;
  // The request path. The exchanges name the channel as their version
  // does; a plug-in request goes to its own path on the channel.
  virtual std::string requestPath(const ExchangeDriver &driver) const;
  // The header fields, after the connection stands.
  virtual void setHeaders(ExchangeDriver &driver) = 0;
  // Where the exchange goes when its host cannot be reached (or, with
  // kBusyMeansFailover, is busy): the step that moves it, or kContinue when
  // there is nowhere to go and the failure is reported. The update may go
  // from the transmitter to its repeaters; a transfer follows the host that
  // the update chose, so only a repeater of its own fails over; a redirect
  // that cannot reach the transmitter ends on a known repeater; a plug-in
  // exchange goes nowhere, its application decides.
  virtual Step failover(ExchangeDriver &driver) = 0;

 private:
  unsigned flags_;
};

// The hooks of a kind whose reply the driver reads (update, getfiles,
// redirect).
class ExchangeKind : public RequestKind {
 public:
  using RequestKind::RequestKind;
  // The protocol's fields: the request type and, by the flags, the pacing
  // and the credentials.
  void setHeaders(ExchangeDriver &driver) override;
  // The Request-type header value.
  virtual std::string requestType(const ExchangeDriver &driver) const = 0;
  // Before another repeater, after the current one answered that it has no
  // such channel or an error code (4, 6), or when the transmitter sends the
  // client to its repeaters: kContinue, or the step that ends the exchange.
  // The update begins as a new run would (version 14, root checksum only);
  // the others ask for the same thing on any host, as this default does.
  virtual Step beginOnOtherRepeater(ExchangeDriver &driver);
  // The reply ended before its status line (kNoStatusLine). The update falls back to
  // version 13, which older transmitters speak; the other kinds' version
  // was settled by the update, so they fail (ExchangeDriver::endedEarly).
  virtual Step onEndedEarly(ExchangeDriver &driver) = 0;
  // Status 500. The update: "SSL Enabled Host" asks for SSL, anything else
  // is read as a reply. The others fail (ExchangeDriver::hostFailed): their
  // host worked a moment ago.
  virtual Step onServerError(ExchangeDriver &driver) = 0;
  // The reply command after the reply header.
  virtual Step onCommand(ExchangeDriver &driver, ReadBuffer *reader, int command) = 0;
};

class ExchangeDriver {
 public:
  // An exchange whose send loop run() drives.
  ExchangeDriver(UpdateContext *ctx, const ProtocolDescriptor *descriptor, ExchangeKind *kind)
      : ctx_(ctx), descriptor_(descriptor), requestKind_(kind), kind_(kind) {}
  // A request whose caller takes the steps (setUp, open) and the reply.
  ExchangeDriver(UpdateContext *ctx, RequestKind *kind) : ctx_(ctx), requestKind_(kind) {}
  ExchangeDriver(const ExchangeDriver &) = delete;
  ExchangeDriver &operator=(const ExchangeDriver &) = delete;

  // Runs attempts and passes until a step ends the exchange; its result.
  // REQUIRES: made with an ExchangeKind.
  int run();

  // The body, the request and the SSL state of an attempt. False after
  // reporting that no request can be made.
  bool setUp();
  // Connects (unless the kept connection is re-used), checks SSL against
  // the "ssl" property and sets the header fields.
  Step open();

  // For the hooks.
  UpdateContext *context() const { return ctx_; }
  const ProtocolDescriptor *descriptor() const { return descriptor_; }
  void setDescriptor(const ProtocolDescriptor *descriptor) { descriptor_ = descriptor; }
  HttpRequest *request() const { return request_.get(); }
  SecurityState *sslState() const { return sslState_; }
  const std::string &target() const { return target_; }
  // The channel as a request names it: its name below version 13, else its
  // URL path (also for a request without a version).
  const char *channelRealm() const;
  // The Authorization value; empty without kSendsCredentials or when the
  // application gives none.
  const std::string &authorization();
  // Ends the request before the exchange does (its connection goes back to
  // the transport when it can carry another).
  void endRequest();

  Step finish(int result);
  Step fail(int code, const char *message);
  Step stop();
  Step readFailed(ReadBuffer *reader);
  // A restart on the transmitter's word (a version switch, a new list, a
  // redirect): a new attempt, counted against kMaxRestarts.
  Step restart(const char *why);
  // Moves to another host after a connection failure or a busy answer: from
  // a repeater to the next, or to the transmitter and its redirect; from
  // the transmitter to its repeaters only when fromTransmitter. kContinue
  // when there is no other host.
  Step moveToOtherHost(bool fromTransmitter);
  // Commands 4 and 6: a repeater drops out, the transmitter fails.
  Step hostHasNoChannel(ReadBuffer *reader, int command);
  // Command 10: the transmitter's error code and text.
  Step transmitterError(ReadBuffer *reader);
  // Status 500 "SSL Enabled Host": the same request again over SSL, once.
  Step switchToSsl();
  // No status line (1007), or a host that failed (1002), with the target.
  Step endedEarly();
  Step hostFailed();

 private:
  bool has(unsigned flag) const { return (requestKind_->flags() & flag) != 0; }
  // The text that names the peer in failures (see kPartOfRun).
  const char *peer() const;
  Step connect();
  Step sendLoop();
  Step readReply();
  // A move to another repeater of the list, or from the transmitter to the
  // repeaters, is not counted: each repeater is tried once per run, so the
  // list bounds these.
  Step otherHost(bool fromTheStart);

  UpdateContext *ctx_;
  const ProtocolDescriptor *descriptor_ = nullptr;
  RequestKind *requestKind_;
  ExchangeKind *kind_ = nullptr;
  UniqueWriteBuffer body_;
  UniqueHttpRequest request_;
  std::string target_;
  SecurityState *sslState_ = nullptr;
  TransmitterCredentials credentials_;
  bool keepAliveRetry_ = false;
  int proxyRounds_ = 0;  // the proxy's 407s, up to kHttpMaxConnectAttempts
  int restarts_ = 0;
  int result_ = -1;
};

}  // namespace vz

#endif
