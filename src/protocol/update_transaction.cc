// The update transaction: attempt set-up (A), the send loop (B), reading the
// reply (R) and the reply commands.
#include "protocol/update_transaction.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "io/write_buffer.h"
#include "net/http_request.h"
#include "protocol/exchange.h"
#include "protocol/platform_texts.h"
#include "protocol/protocol_descriptor.h"
#include "protocol/redirect.h"
#include "protocol/repeaters.h"
#include "protocol/request_encoding.h"
#include "protocol/update_context.h"
#include "protocol/update_listing.h"
#include "store/properties.h"
#include "util/text.h"

namespace vz {

namespace {

int transactionAt(const ProtocolDescriptor *descriptor, UpdateContext *ctx,
                  int rootOnly, int depth);
int runUpdateAt(UpdateContext *ctx, int depth);

bool hasSslProperty(UpdateContext *ctx) {
  return propGet(ctx->properties, "ssl", nullptr) != nullptr;
}

// What a step decided: go on with the next step or pass, begin a new
// attempt in this call (the same one again, or on another repeater), or end
// the attempt with a result (possibly that of a restart).
enum class Next { Continue, NextPass, NewAttempt, OtherHost, Done };

class UpdateAttempt {
 public:
  UpdateAttempt(const ProtocolDescriptor *descriptor, UpdateContext *ctx,
                int rootOnly, int depth)
      : descriptor_(descriptor), ctx_(ctx), rootOnly_(rootOnly), depth_(depth) {}
  ~UpdateAttempt() { httpEndRequest(request_); }

  // Runs attempts until one reaches an outcome; returns its result.
  int run() {
    for (;;) {
      if (!setUp()) return -1;
      Next next = sendLoop();
      if (next != Next::NewAttempt && next != Next::OtherHost) return result_;
      httpEndRequest(request_);
      request_ = nullptr;
      // Credentials belong to the host they were given for.
      if (next == Next::OtherHost) credentials_ = TransmitterCredentials();
    }
  }

 private:
  // A: the body, the request and the SSL state. False after reporting.
  bool setUp() {
    computePlatformTexts();
    ctx_->bytesTotal = 0;
    ctx_->bytesFetched = 0;
    WriteBuffer *buffer = bufNew();
    int encoded = (ctx_->flags & FULL_REQUEST) != 0
                      ? encodeFixedUpdateRequest(descriptor_, ctx_, buffer)
                      : descriptor_->encodeUpdateRequest(descriptor_, ctx_, buffer, rootOnly_);
    body_ = takeBody(buffer);
    if (encoded < 0) {
      reportEvent(ctx_, VLM_ERROR_NO_CONNECTION, ctx_->connectHost.get());
      return false;
    }
    const char *path = descriptor_->version < 13 ? ctx_->channelName.get()
                                                 : ctx_->channelUrlPath.get();
    request_ = httpCreateRequest(ctx_->transport, ctx_->connectHost.get(),
                                 ctx_->connectPort, path != nullptr ? path : "");
    if (request_ == nullptr) {
      reportEvent(ctx_, VLM_ERROR_NO_CONNECTION, ctx_->connectHost.get());
      return false;
    }
    encodeForProxy(request_, &body_);
    target_ = targetOf(request_);
    sslState_ = hasSslProperty(ctx_) ? ctx_->security : nullptr;
    status_ = -1;
    keepAliveRetry_ = false;
    return true;
  }

  Next fail(int code, const char *message) {
    reportEvent(ctx_, code, message);
    result_ = -1;
    return Next::Done;
  }

  Next stop() {
    reportStopped(ctx_, target_);
    result_ = -1;
    return Next::Done;
  }

  // Restarts on the transmitter's word (a version switch, a new list ...)
  // count against kMaxRestarts.
  Next restart(const ProtocolDescriptor *descriptor, int rootOnly, const char *why) {
    if (depth_ >= kMaxRestarts) return fail(VLM_ERROR_COMMAND_OUT_OF_PLACE, why);
    httpEndRequest(request_);
    request_ = nullptr;
    result_ = transactionAt(descriptor, ctx_, rootOnly, depth_ + 1);
    return Next::Done;
  }

  Next restartRun(const char *why) {
    if (depth_ >= kMaxRestarts) return fail(VLM_ERROR_COMMAND_OUT_OF_PLACE, why);
    httpEndRequest(request_);
    request_ = nullptr;
    result_ = runUpdateAt(ctx_, depth_ + 1);
    return Next::Done;
  }

  // A move to another repeater of the list, or from the transmitter to the
  // repeaters, is not counted: each repeater is tried once per run, so the
  // list bounds these. It is a new attempt in this call, so that a long
  // list does not nest calls. fromTheStart: as a new run would begin.
  Next otherHost(bool fromTheStart) {
    if (fromTheStart) {
      const ProtocolDescriptor *first = descriptorFor(14);
      if (first == nullptr) return fail(VLM_ERROR_VERSION, "14");
      descriptor_ = first;
      rootOnly_ = 1;
    }
    return Next::OtherHost;
  }

  // Moves to another host after a connection failure or a busy answer.
  // Done when it restarted; Continue when there is no other host.
  Next failover() {
    std::string host(ctx_->connectHost.get());
    if (ctx_->usingRepeater) {
      if (dropRepeater(ctx_, host.c_str(), ctx_->connectPort)) {
        return otherHost(false);
      }
      if (redirectTransaction(descriptor_, ctx_) == 1) {
        return restart(descriptor_, rootOnly_, "failover");
      }
      return Next::Continue;
    }
    if (useRepeaters(ctx_)) return otherHost(true);
    return Next::Continue;
  }

  // B.1: connects unless the kept connection is re-used.
  Next connect() {
    if (keepAliveRetry_) {
      keepAliveRetry_ = false;
      return Next::Continue;
    }
    if (stopsOnAnswer(ctx_, VLM_EVENT_CONNECTING, target_.c_str())) return stop();
    int r = httpOpen(ctx_->properties, request_, sslState_, &ctx_->bytesReceived);
    switch (r) {
      case 0:
        return Next::Continue;
      case -10:  // plain HTTP came back: try without SSL, which B.2 refuses
        sslState_ = nullptr;
        status_ = -1;
        return Next::NextPass;
      case -8:
        return stop();
      case -2:
      case -3:
      case -4:
        if (Next moved = failover(); moved != Next::Continue) return moved;
        return fail(r == -2 ? VLM_ERROR_HOST_NOT_FOUND : VLM_ERROR_NO_CONNECTION,
                    target_.c_str());
      case 407:
        return fail(VLM_ERROR_REQUEST, "407");
      default:
        return Next::Continue;
    }
  }

  void setHeaders() {
    if (httpViaProxy(request_)) httpSetHeader(request_, "Content-Encoding", "true");
    httpSetHeader(request_, "Pragma", "no-cache");
    httpSetHeader(request_, "Content-type", "application/velmora");
    std::string type = "update/" + std::to_string(descriptor_->version);
    httpSetHeader(request_, "Request-type", type.c_str());
    if (ctx_->maxReceiveRate > 0) {
      httpSetHeader(request_, "transfer-rate", std::to_string(ctx_->maxReceiveRate).c_str());
    }
    credentials_.prepare(ctx_, descriptor_->version);
    if (!credentials_.authorization().empty()) {
      httpSetHeader(request_, "Authorization", credentials_.authorization().c_str());
    }
  }

  // B.1 to B.13, pass after pass.
  Next sendLoop() {
    for (;;) {
      httpClearHeaders(request_);
      Next next = connect();
      if (next == Next::NextPass) continue;
      if (next != Next::Continue) return next;
      if (hasSslProperty(ctx_) && sslState_ == nullptr) {
        return fail(VLM_ERROR_SSL, target_.c_str());
      }
      setHeaders();
      if (sendRequest(ctx_, request_, body_, sslState_, target_) != SendResult::kSent) {
        result_ = -1;
        return Next::Done;
      }
      int status = -1;
      int r = httpReadResponse(request_, &status);
      switch (r) {
        case 0:
          break;
        case -8:
          return stop();
        case -6:
          return fail(VLM_ERROR_REQUEST, "bad reply");
        case -5:
          if (descriptor_->version != 13 && descriptorFor(13) != nullptr) {
            return restart(descriptorFor(13), 1, "version");
          }
          return fail(VLM_ERROR_ENDED_EARLY, target_.c_str());
        case 407:
          return fail(VLM_ERROR_AUTHENTICATION, "Name/Password");
        case 503:
          reportEvent(ctx_, VLM_ERROR_AUTHENTICATION, "Authentication Method");
          return stop();
        default:
          return fail(VLM_ERROR_REQUEST, "bad reply");
      }
      status_ = status;
      if (status_ == 401 &&
          credentials_.onChallenge(ctx_, httpGetHeader(request_, "WWW-Authenticate"))) {
        status_ = -1;
        continue;
      }
      if (status_ == 500 && std::strcmp(httpReason(request_) ? httpReason(request_) : "",
                                        "SSL Enabled Host") == 0) {
        // Switched once; a host that still wants SSL over SSL never takes it.
        if (ctx_->security == nullptr || sslState_ != nullptr) {
          return fail(VLM_ERROR_SSL, ctx_->connectHost.get());
        }
        sslState_ = ctx_->security;
        propSet(ctx_->properties, "ssl", "true");
        status_ = -1;
        continue;
      }
      if (status_ == 502 || status_ == 503 || status_ == 504) {
        if (Next moved = failover(); moved != Next::Continue) return moved;
      }
      if (status_ == -1) continue;
      switch (httpStatus(request_)) {
        case 401: {
          const char *challenge = httpGetHeader(request_, "WWW-Authenticate");
          return fail(VLM_ERROR_AUTHENTICATION, challenge != nullptr ? challenge : "");
        }
        case 407:
          if (httpGetHeader(request_, "Proxy-Connection") != nullptr) {
            keepAliveRetry_ = true;
            continue;
          }
          return Next::NewAttempt;
        default:
          return readReply();
      }
    }
  }

  // R: the reply header and the command.
  Next readReply() {
    if (sslState_ != nullptr) {
      reportEvent(ctx_, VLM_EVENT_SSL_USED, ctx_->connectHost.get());
    } else if (hasSslProperty(ctx_)) {
      if (stopsOnAnswer(ctx_, VLM_EVENT_SSL_NOT_USED, ctx_->connectHost.get())) return stop();
      std::free(propRemove(ctx_->properties, "ssl"));
    }
    if (stopsOnAnswer(ctx_, VLM_EVENT_REPLY, target_.c_str())) return stop();
    ReadBuffer *reader = httpReader(request_);
    int command = 0;
    int header = readReplyHeader(ctx_, reader, &command);
    if (header == -1) {
      result_ = -1;
      return Next::Done;
    }
    if (header < 0) return readFailed(reader);
    return onCommand(reader, command);
  }

  Next readFailed(ReadBuffer *reader) {
    reportReadFailure(ctx_, reader, target_);
    result_ = -1;
    return Next::Done;
  }

  Next onCommand(ReadBuffer *reader, int command) {
    std::string number = std::to_string(command);
    switch (command) {
      case 1: {
        std::uint16_t version = 0;
        if (rdReadU16(reader, &version) < 0) return readFailed(reader);
        const ProtocolDescriptor *next = descriptorFor(version);
        bool allowed = (ctx_->flags & FULL_REQUEST) == 0 || version > 13;
        if (allowed && next != nullptr) return restart(next, 1, number.c_str());
        return fail(VLM_ERROR_VERSION, std::to_string(version).c_str());
      }
      case 2:
        result_ = applyUpdateListing(descriptor_, ctx_, reader, target_.c_str(), &request_);
        return Next::Done;
      case 3:
        if (!ctx_->prepareMode) {
          reportEvent(ctx_, VLM_EVENT_UP_TO_DATE, nullptr);
          reportEvent(ctx_, VLM_EVENT_UPDATE_FINISHED, nullptr);
        }
        result_ = 0;
        return Next::Done;
      case 4:
      case 6: {
        std::uint16_t code = 0;
        if (command == 6 && rdReadU16(reader, &code) < 0) return readFailed(reader);
        if (ctx_->usingRepeater) {
          std::string host(ctx_->connectHost.get());
          dropRepeater(ctx_, host.c_str(), ctx_->connectPort);
          return otherHost(true);
        }
        if (command == 4) return fail(VLM_ERROR_NO_SUCH_CHANNEL, ctx_->channelPath.get());
        return fail(VLM_ERROR_TRANSMITTER_CODE, std::to_string(code).c_str());
      }
      case 5:
        return restart(descriptor_, 0, number.c_str());
      case 7: {
        int read = readRepeaterList(ctx_, reader);
        if (read < 0) return readFailed(reader);
        return restartRun(number.c_str());
      }
      case 9:
        return fail(VLM_ERROR_COMMAND_OUT_OF_PLACE, "9");
      case 10: {
        std::uint32_t code = 0;
        char *text = nullptr;
        if (rdReadU32(reader, &code) < 0 || rdReadString(reader, &text) < 0) {
          return readFailed(reader);
        }
        std::string message = std::to_string(static_cast<std::int32_t>(code)) + " (" + text + ")";
        std::free(text);
        return fail(VLM_ERROR_TRANSMITTER, message.c_str());
      }
      case 12:
        return fail(VLM_ERROR_COMMAND_12, ctx_->channelPath.get());
      default:
        return fail(VLM_ERROR_UNKNOWN_COMMAND, number.c_str());
    }
  }

  const ProtocolDescriptor *descriptor_;
  UpdateContext *ctx_;
  int rootOnly_;
  int depth_;
  std::string body_;
  HttpRequest *request_ = nullptr;
  std::string target_;
  SecurityState *sslState_ = nullptr;
  TransmitterCredentials credentials_;
  bool keepAliveRetry_ = false;
  int status_ = -1;
  int result_ = -1;
};

int transactionAt(const ProtocolDescriptor *descriptor, UpdateContext *ctx,
                  int rootOnly, int depth) {
  UpdateAttempt attempt(descriptor, ctx, rootOnly, depth);
  return attempt.run();
}

int runUpdateAt(UpdateContext *ctx, int depth) {
  const ProtocolDescriptor *descriptor = descriptorFor(14);
  if (descriptor == nullptr) {
    reportEvent(ctx, VLM_ERROR_VERSION, "14");
    return -1;
  }
  return transactionAt(descriptor, ctx, 1, depth);
}

}  // namespace

int runUpdate(UpdateContext *ctx) {
  beginRepeaterRun(ctx);
  return runUpdateAt(ctx, 0);
}

int updateTransaction(const ProtocolDescriptor *descriptor, UpdateContext *ctx,
                      int rootOnly) {
  return transactionAt(descriptor, ctx, rootOnly, 0);
}

}  // namespace vz
