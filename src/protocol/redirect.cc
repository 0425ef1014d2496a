#include "protocol/redirect.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "io/write_buffer.h"
#include "net/http_request.h"
#include "protocol/exchange.h"
#include "protocol/protocol_descriptor.h"
#include "protocol/repeaters.h"
#include "protocol/update_context.h"

namespace vz {

namespace {

void backToTransmitter(UpdateContext *ctx) {
  ctx->connectHost = uniqueText(ctx->transmitterHost.get());
  ctx->connectPort = ctx->transmitterPort;
}

// One redirect exchange. 1 with a new target, 0 otherwise; *again is set
// when a proxy wants credentials on a new connection.
int redirectOnce(const ProtocolDescriptor *descriptor, UpdateContext *ctx, bool *again) {
  *again = false;
  WriteBuffer *buffer = bufNew();
  descriptor->encodeRedirectRequest(descriptor, ctx, buffer);
  std::string body = takeBody(buffer);
  const char *path = descriptor->version < 13 ? ctx->channelName.get() : ctx->channelUrlPath.get();
  HttpRequest *request = httpCreateRequest(ctx->transport, ctx->connectHost.get(),
                                           ctx->connectPort, path != nullptr ? path : "");
  if (request == nullptr) {
    reportEvent(ctx, VLM_ERROR_NO_CONNECTION, ctx->connectHost.get());
    return 0;
  }
  struct Ender {
    HttpRequest *request;
    ~Ender() { httpEndRequest(request); }
  } ender{request};
  encodeForProxy(request, &body);
  const std::string target = targetOf(request);
  SecurityState *ssl = nullptr;
  bool keepAliveRetry = false;
  auto stop = [&] {
    reportStopped(ctx, target);
    return 0;
  };
  auto fail = [&](int code, const char *message) {
    reportEvent(ctx, code, message);
    return 0;
  };

  for (;;) {
    httpClearHeaders(request);
    if (!keepAliveRetry) {
      if (stopsOnAnswer(ctx, VLM_EVENT_CONNECTING, target.c_str())) return stop();
      NetResult r = httpOpen(ctx->properties, request, ssl, &ctx->bytesReceived);
      if (r == NetResult::kCancelled) return stop();
      if (r == NetResult::kProxyAuthFailed) return fail(VLM_ERROR_REQUEST, "407");
      if (r == NetResult::kNotSslServer || r == NetResult::kTimedOut ||
          r == NetResult::kConnectFailed || r == NetResult::kNameNotFound) {
        if (useRepeaters(ctx)) return 1;
        return fail(r == NetResult::kNameNotFound ? VLM_ERROR_HOST_NOT_FOUND
                                                  : VLM_ERROR_NO_CONNECTION,
                    target.c_str());
      }
    }
    keepAliveRetry = false;
    if (httpViaProxy(request)) httpSetHeader(request, "Content-Encoding", "true");
    httpSetHeader(request, "Pragma", "no-cache");
    httpSetHeader(request, "Content-type", "application/velmora");
    httpSetHeader(request, "Request-type",
                  ("redirect/" + std::to_string(descriptor->version)).c_str());
    if (sendRequest(ctx, request, body, ssl, target) != SendResult::kSent) return 0;
    int status = -1;
    NetResult r = httpReadResponse(request, &status);
    if (r == NetResult::kCancelled) return stop();
    if (r == NetResult::kNoStatusLine) return fail(VLM_ERROR_ENDED_EARLY, target.c_str());
    if (r == NetResult::kProxyAuthFailed) return fail(VLM_ERROR_AUTHENTICATION, "Name/Password");
    if (r == NetResult::kProxyNoChallenge) {
      reportEvent(ctx, VLM_ERROR_AUTHENTICATION, "Authentication Method");
      return stop();
    }
    if (r != NetResult::kOk) return fail(VLM_ERROR_REQUEST, "bad reply");
    if (status == -1) continue;
    if (status == 401) return fail(VLM_ERROR_REQUEST, "bad reply");
    if (status == 500) return fail(VLM_ERROR_NO_CONNECTION, target.c_str());
    if (status == 407) {
      if (httpGetHeader(request, "Proxy-Connection") != nullptr) {
        keepAliveRetry = true;
        continue;
      }
      ctx->usingRepeater = 0;
      *again = true;
      return 0;
    }
    if (stopsOnAnswer(ctx, VLM_EVENT_REPLY, target.c_str())) return stop();
    ReadBuffer *reader = httpReader(request);
    int command = 0;
    int header = readReplyHeader(ctx, reader, &command);
    if (header == -1) return 0;
    if (header < 0) {
      reportReadFailure(ctx, reader, target);
      return 0;
    }
    if (command != 7) return 0;
    vecReleaseAll(ctx->repeaters);
    vecReleaseAll(ctx->triedHosts);
    if (readRepeaterList(ctx, reader) < 0) {
      reportReadFailure(ctx, reader, target);
      return 0;
    }
    return 1;
  }
}

}  // namespace

int redirectTransaction(const ProtocolDescriptor *descriptor, UpdateContext *ctx) {
  ctx->usingRepeater = 0;
  while (vecCount(ctx->triedHosts) > 0) {
    bool again = false;
    int result = redirectOnce(descriptor, ctx, &again);
    if (!again) return result;
  }
  return 0;
}

int readRepeaterList(UpdateContext *ctx, ReadBuffer *reader) {
  std::uint16_t minutes = 0;
  std::uint16_t countWord = 0;
  if (rdReadU16(reader, &minutes) < 0 || rdReadU16(reader, &countWord) < 0) return -1;
  int count = static_cast<std::int16_t>(countWord);
  std::vector<RepeaterAddress> list;
  for (int i = 0; i < count; i++) {
    char *host = nullptr;
    std::uint32_t port = 0;
    if (rdReadString(reader, &host) < 0) return -1;
    std::string name(host);
    std::free(host);
    if (rdReadU32(reader, &port) < 0) return -1;
    list.push_back({name, port});
  }
  // No entry: talk to the transmitter itself.
  if (list.empty()) {
    backToTransmitter(ctx);
    ctx->usingRepeater = 0;
    return 0;
  }
  setRepeaters(ctx, list, minutes);
  return 0;
}

}  // namespace vz
