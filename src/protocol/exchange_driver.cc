/*
 * Carries a request from its body to the reply command and decides after each step whether to go
 * on, send again, begin anew or end. run() makes an attempt with setUp, and sendLoop then makes
 * passes over that one request: open, send, read the status, and in the end readReply, which hands
 * the command to the kind's hook. The Step values join the two loops: kNextPass stays in sendLoop,
 * while kSameHost and kAnew go back to run() for a new body and request. The host is not passed
 * along: setUp reads connectHost and connectPort from the context at each attempt.
 */
#include "protocol/exchange_driver.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "io/read_buffer.h"
#include "io/write_buffer.h"
#include "net/http_request.h"
#include "protocol/protocol_descriptor.h"
#include "protocol/redirect.h"
#include "protocol/repeaters.h"
#include "protocol/reply_commands.h"
#include "protocol/update_context.h"
#include "store/properties.h"

namespace vz {

namespace {

// Only the presence of the property counts; its value is not looked at, so even "false" asks for
// SSL.
bool hasSslProperty(UpdateContext *ctx) {
  return propGet(ctx->properties.get(), "ssl", nullptr) != nullptr;
}

}  // namespace

std::string RequestKind::requestPath(const ExchangeDriver &driver) const {
  const char *realm = driver.channelRealm();
  return realm != nullptr ? realm : "";
}

// Runs again on each pass, since sendLoop clears the fields first. Content-Encoding hangs on the
// same httpViaProxy test as the six-bit encoding in setUp, and the two must agree for the body to
// be read rightly.
void ExchangeKind::setHeaders(ExchangeDriver &driver) {
  UpdateContext *ctx = driver.context();
  HttpRequest *request = driver.request();
  if (httpViaProxy(request)) httpSetHeader(request, "Content-Encoding", "true");
  httpSetHeader(request, "Pragma", "no-cache");
  httpSetHeader(request, "Content-type", "application/velmora");
  httpSetHeader(request, "Request-type", requestType(driver).c_str());
  if ((flags() & kPacesReplies) != 0 && ctx->maxReceiveRate > 0) {
    httpSetHeader(request, "transfer-rate", std::to_string(ctx->maxReceiveRate).c_str());
  }
  const std::string &authorization = driver.authorization();
  if (!authorization.empty()) httpSetHeader(request, "Authorization", authorization.c_str());
}

Step ExchangeKind::beginOnOtherRepeater(ExchangeDriver &) { return Step::kContinue; }

const char *ExchangeDriver::channelRealm() const {
  if (descriptor_ != nullptr && descriptor_->version < 13) return ctx_->channelName.c_str();
  return ctx_->channelUrlPath.c_str();
}

const std::string &ExchangeDriver::authorization() {
  // prepare asks the application only while no authorization is held: one that was given is kept
  // for later passes, one that was declined is asked for again.
  if (has(kSendsCredentials)) credentials_.prepare(ctx_, channelRealm());
  return credentials_.authorization();
}

const char *ExchangeDriver::peer() const {
  return has(kPartOfRun) ? target_.c_str() : ctx_->connectHost.c_str();
}

void ExchangeDriver::endRequest() {
  // request() is null from here until the next setUp, so a hook that still needs the request must
  // finish with it first.
  request_.reset();
}

int ExchangeDriver::run() {
  if (kind_ == nullptr) return -1;
  for (;;) {
    if (!setUp()) return -1;
    Step step = sendLoop();
    // Any other step ends the exchange, even a kContinue or kNextPass from a hook that runs last;
    // result_ is -1 unless finish set it.
    if (step != Step::kSameHost && step != Step::kAnew) return result_;
    // The old request ends before setUp creates the next one, so the two are never held together.
    endRequest();
    // Credentials belong to the host they were given for; a new exchange
    // asks for them again.
    if (step == Step::kAnew) credentials_ = TransmitterCredentials();
  }
}

// The body, the request and the SSL state. False after reporting.
bool ExchangeDriver::setUp() {
  // The order matters: the path and the body come from the kind, the request needs the path, and
  // encodeForProxy needs the request to know whether a proxy is in use. A body that cannot be made
  // is reported as no connection, like a request that cannot.
  body_.reset(bufNew());
  int encoded = body_ == nullptr ? -1 : requestKind_->encodeBody(*this, body_.get());
  std::string path = requestKind_->requestPath(*this);
  request_.reset(encoded < 0 ? nullptr
                             : httpCreateRequest(ctx_->transport.get(), ctx_->connectHost.c_str(),
                                                 ctx_->connectPort, path.c_str()));
  if (request_ == nullptr) {
    reportEvent(ctx_, VLM_ERROR_NO_CONNECTION, ctx_->connectHost.c_str());
    return false;
  }
  if (!encodeForProxy(request_.get(), &body_)) {
    reportEvent(ctx_, VLM_ERROR_NO_CONNECTION, ctx_->connectHost.c_str());
    return false;
  }
  target_ = targetOf(request_.get());
  // When the property is set but the context has no security state, this stays null and open()
  // refuses the request with VLM_ERROR_SSL.
  sslState_ = has(kUsesSslProperty) && hasSslProperty(ctx_) ? ctx_->security.get() : nullptr;
  keepAliveRetry_ = false;
  return true;
}

Step ExchangeDriver::finish(int result) {
  // run() returns this value, so a hook ends the exchange by returning the step it gets from here.
  result_ = result;
  return Step::kDone;
}

Step ExchangeDriver::fail(int code, const char *message) {
  reportEvent(ctx_, code, message);
  return finish(-1);
}

Step ExchangeDriver::stop() {
  if (has(kPartOfRun)) {
    reportStopped(ctx_, target_);
  } else {
    reportEvent(ctx_, VLM_EVENT_STOPPED, peer());
  }
  return finish(-1);
}

Step ExchangeDriver::readFailed(ReadBuffer *reader) {
  reportReadFailure(ctx_, reader, target_);
  return finish(-1);
}

Step ExchangeDriver::restart(const char *why) {
  // restarts_ is kept across attempts: the sixteenth restart is granted, and the seventeenth fails
  // with why as its message.
  if (restarts_ >= kMaxRestarts) return fail(VLM_ERROR_COMMAND_OUT_OF_PLACE, why);
  restarts_++;
  return Step::kAnew;
}

Step ExchangeDriver::otherHost(bool fromTheStart) {
  if (fromTheStart) {
    // The hook may end the exchange here; only its kContinue leads to a new attempt.
    Step begun = kind_->beginOnOtherRepeater(*this);
    if (begun != Step::kContinue) return begun;
  }
  return Step::kAnew;
}

Step ExchangeDriver::moveToOtherHost(bool fromTransmitter) {
  // From the transmitter the only way on is its repeaters, and only if the caller allows it. From
  // a repeater the next host comes first, and the redirect is asked only when dropRepeater offers
  // none.
  if (!ctx_->usingRepeater) {
    if (fromTransmitter && useRepeaters(ctx_)) return otherHost(true);
    return Step::kContinue;
  }
  // A copy, so that the name given to dropRepeater holds even if connectHost changes during the
  // call.
  std::string host = ctx_->connectHost;
  if (dropRepeater(ctx_, host.c_str(), ctx_->connectPort)) return otherHost(false);
  // A redirect can name hosts again and again, so unlike a move along the list it goes through
  // restart and is counted.
  if (redirectTransaction(descriptor_, ctx_) == 1) return restart("failover");
  return Step::kContinue;
}

Step ExchangeDriver::switchToSsl() {
  // Switched once; a host that still wants SSL over SSL never takes it.
  if (ctx_->security == nullptr || sslState_ != nullptr) {
    return fail(VLM_ERROR_SSL, ctx_->connectHost.c_str());
  }
  sslState_ = ctx_->security.get();
  // Setting the property keeps later attempts on SSL too: setUp derives sslState_ from it anew
  // each time.
  propSet(ctx_->properties.get(), "ssl", "true");
  return Step::kNextPass;
}

Step ExchangeDriver::endedEarly() { return fail(VLM_ERROR_ENDED_EARLY, target_.c_str()); }

Step ExchangeDriver::hostFailed() { return fail(VLM_ERROR_NO_CONNECTION, target_.c_str()); }

// Connects unless the kept connection is re-used.
Step ExchangeDriver::connect() {
  // Good for one pass only: it is cleared at once, so the pass after this one opens a connection
  // again. No connecting event is reported for a kept connection.
  if (keepAliveRetry_) {
    keepAliveRetry_ = false;
    return Step::kContinue;
  }
  bool partOfRun = has(kPartOfRun);
  if (partOfRun && stopsOnAnswer(ctx_, VLM_EVENT_CONNECTING, target_.c_str())) return stop();
  NetResult r = httpOpen(ctx_->properties.get(), request_.get(), sslState_,
                         partOfRun ? &ctx_->bytesReceived : nullptr);
  // The next pass connects in plain HTTP. If the "ssl" property is set, open() then refuses that
  // pass, so the retry does not get round the property.
  if (r == NetResult::kNotSslServer && has(kRetriesWithoutSsl)) {
    sslState_ = nullptr;
    return Step::kNextPass;
  }
  switch (r) {
    case NetResult::kOk:
      return Step::kContinue;
    case NetResult::kCancelled:
      return stop();
    case NetResult::kNotSslServer:
    case NetResult::kNameNotFound:
    case NetResult::kConnectFailed:
    case NetResult::kTimedOut:
      // The kind may move elsewhere first; the failure is reported here only when it has nowhere
      // to go.
      if (Step moved = requestKind_->failover(*this); moved != Step::kContinue) return moved;
      return fail(r == NetResult::kNameNotFound ? VLM_ERROR_HOST_NOT_FOUND
                                                : VLM_ERROR_NO_CONNECTION,
                  peer());
    case NetResult::kProxyAuthFailed:
      return fail(VLM_ERROR_REQUEST, "407");
    default:
      return Step::kContinue;
  }
}

Step ExchangeDriver::open() {
  Step step = connect();
  if (step != Step::kContinue) return step;
  // Checked before the header fields are set and the request is sent, so a channel that wants SSL
  // does not send its credentials in the clear.
  if (has(kUsesSslProperty) && hasSslProperty(ctx_) && sslState_ == nullptr) {
    return fail(VLM_ERROR_SSL, peer());
  }
  requestKind_->setHeaders(*this);
  return Step::kContinue;
}

Step ExchangeDriver::sendLoop() {
  for (;;) {
    // Without this a pass would start with the fields of the one before, such as an Authorization
    // that has just been refused.
    httpClearHeaders(request_.get());
    Step step = open();
    if (step == Step::kNextPass) continue;
    if (step != Step::kContinue) return step;
    SendResult sent = sendRequest(ctx_, request_.get(), bodyBytes(body_.get()), sslState_, target_);
    if (sent == SendResult::kStaleConnection) {
      // Each such pass drops one pooled connection; a new one is never stale.
      httpDropConnection(request_.get());
      continue;
    }
    // sendRequest has already reported the failure or the stop, so only the result is set.
    if (sent != SendResult::kSent) return finish(-1);
    // Starts as stale, so a kOk that set no status would lead to another pass.
    int status = kHttpStatusStaleConnection;
    switch (httpReadResponse(request_.get(), &status)) {
      case NetResult::kOk:
        break;
      case NetResult::kCancelled:
        return stop();
      case NetResult::kNoStatusLine:
        return kind_->onEndedEarly(*this);
      case NetResult::kProxyAuthFailed:
        return fail(VLM_ERROR_AUTHENTICATION, "Name/Password");
      case NetResult::kProxyNoChallenge:
        reportEvent(ctx_, VLM_ERROR_AUTHENTICATION, "Authentication Method");
        return stop();
      default:
        return fail(VLM_ERROR_REQUEST, "bad reply");
    }
    if (status == kHttpStatusUnauthorized) {
      if (!has(kSendsCredentials)) return fail(VLM_ERROR_REQUEST, "bad reply");
      const char *challenge = httpGetHeader(request_.get(), "WWW-Authenticate");
      // With new credentials the same body goes out again on the next pass. Otherwise control
      // falls through to the status switch below, where a 401 fails with the challenge as its
      // message.
      if (credentials_.onChallenge(ctx_, challenge)) continue;
    }
    if (status == kHttpStatusServerError) {
      // kNextPass sends the request again, as after switchToSsl; kContinue lets the 500 be read
      // like any other reply.
      step = kind_->onServerError(*this);
      if (step == Step::kNextPass) continue;
      if (step != Step::kContinue) return step;
    }
    bool busy = status == kHttpStatusBadGateway || status == kHttpStatusUnavailable ||
                status == kHttpStatusGatewayTimeout;
    if (busy && has(kBusyMeansFailover)) {
      // With no host to move to, the busy answer is not an error here: its body is read as a
      // reply.
      if (Step moved = kind_->failover(*this); moved != Step::kContinue) return moved;
    }
    if (status == kHttpStatusStaleConnection) continue;
    switch (httpStatus(request_.get())) {
      case kHttpStatusUnauthorized: {
        const char *challenge = httpGetHeader(request_.get(), "WWW-Authenticate");
        return fail(VLM_ERROR_AUTHENTICATION, challenge != nullptr ? challenge : "");
      }
      case kHttpStatusProxyAuthRequired:
        // Only a proxy asks for its credentials; the proxy authentication
        // bounds those rounds. A 407 of the host itself would make them
        // endless: its body is read as any other reply.
        if (!httpViaProxy(request_.get())) return readReply();
        // A proxy that goes on asking has refused the credentials: a
        // scheme's rounds are few, but a challenge the proxy
        // authentication cannot hold on to would begin them anew each time.
        if (++proxyRounds_ >= kHttpMaxConnectAttempts) {
          // The count is not reset by a new attempt, so rounds that end in kSameHost add up as
          // well. With a limit of N, the Nth 407 fails.
          return fail(VLM_ERROR_AUTHENTICATION, "Name/Password");
        }
        // The response reader dropped the connection when it could not
        // read the 407's body to its end: the answer then goes on a new one.
        if (httpGetHeader(request_.get(), "Proxy-Connection") != nullptr &&
            httpReader(request_.get()) != nullptr) {
          // Makes the next connect() skip httpOpen, so the answer goes out on the connection that
          // carried the challenge.
          keepAliveRetry_ = true;
          continue;
        }
        // run() makes a new request but keeps credentials_, since the transmitter has not changed.
        return Step::kSameHost;
      default:
        return readReply();
    }
  }
}

// The reply header and the command.
Step ExchangeDriver::readReply() {
  if (has(kReportsSslUse)) {
    if (sslState_ != nullptr) {
      reportEvent(ctx_, VLM_EVENT_SSL_USED, ctx_->connectHost.c_str());
    } else if (hasSslProperty(ctx_)) {
      if (stopsOnAnswer(ctx_, VLM_EVENT_SSL_NOT_USED, ctx_->connectHost.c_str())) return stop();
      propRemove(ctx_->properties.get(), "ssl");
    }
  }
  // The reply has begun: this attempt sends nothing more, and a new one
  // encodes its body anew, so the body (as large as the list it names)
  // is not held while the reply is read.
  body_.reset();
  if (stopsOnAnswer(ctx_, VLM_EVENT_REPLY, target_.c_str())) return stop();
  ReadBuffer *reader = httpReader(request_.get());
  int command = 0;
  ReplyHeader header = readReplyHeader(ctx_, reader, &command);
  if (header == ReplyHeader::kBadMagic) return finish(-1);
  if (header == ReplyHeader::kReadFailed) return readFailed(reader);
  // The step goes straight to run(), and the body is gone by now: a hook that wants another
  // request must return kAnew or kSameHost, which build a new one.
  return kind_->onCommand(*this, reader, command);
}

Step ExchangeDriver::hostHasNoChannel(ReadBuffer *reader, int command) {
  std::uint16_t code = 0;
  // Only this command carries a code. It is read before any move, so a cut or cancelled reply ends
  // the exchange even on a repeater.
  if (command == reply::kNoChannelCode && rdReadU16(reader, &code) < 0) return readFailed(reader);
  if (ctx_->usingRepeater) {
    std::string host = ctx_->connectHost;
    // The result is not needed: a new attempt follows whichever host is chosen, unless
    // beginOnOtherRepeater ends the exchange.
    dropRepeater(ctx_, host.c_str(), ctx_->connectPort);
    return otherHost(true);
  }
  if (command == reply::kNoChannel) {
    return fail(VLM_ERROR_NO_SUCH_CHANNEL, ctx_->channelPath.c_str());
  }
  return fail(VLM_ERROR_TRANSMITTER_CODE, std::to_string(code).c_str());
}

Step ExchangeDriver::transmitterError(ReadBuffer *reader) {
  // The code is read unsigned but shown signed: 0xFFFFFFFF with the text "full" gives the message
  // "-1 (full)".
  std::uint32_t code = 0;
  std::string text;
  if (rdReadU32(reader, &code) < 0 || rdReadString(reader, &text) < 0) {
    return readFailed(reader);
  }
  // The text ends at a NUL, as the event's message would.
  std::string message =
      std::to_string(static_cast<std::int32_t>(code)) + " (" + text.c_str() + ")";
  return fail(VLM_ERROR_TRANSMITTER, message.c_str());
}

}  // namespace vz
