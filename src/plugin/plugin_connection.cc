// One request and one reply exchanged with a plug-in that the transmitter
// runs for the channel.
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "io/six_bit.h"
#include "io/write_buffer.h"
#include "net/http_request.h"
#include "net/transport.h"
#include "plugin/plugin_connection.h"
#include "protocol/context_transport.h"
#include "protocol/transmitter.h"
#include "protocol/update_context.h"
#include "store/properties.h"
#include "util/base64.h"

struct PluginConnection {
  UpdateContext *context;
  vz::HttpRequest *request;
  int sslWanted;
  vz::SixBitEncoder *encoder;  // through a proxy, from the first write on
};

namespace {

using namespace vz;

constexpr int kCredentialsSize = 128;

// Lower-case base 36 without sign or leading zeros; 0 gives "0".
std::string base36(std::int64_t value) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  auto rest = static_cast<std::uint64_t>(value);
  std::string text;
  do {
    text.insert(text.begin(), kDigits[rest % 36]);
    rest /= 36;
  } while (rest != 0);
  return text;
}

std::string connectTarget(UpdateContext *ctx) {
  return std::string(ctx->connectHost.get()) + ":" + std::to_string(ctx->connectPort);
}

void setLibraryFields(PluginConnection *pc) {
  UpdateContext *ctx = pc->context;
  HttpRequest *request = pc->request;
  httpSetHeader(request, "Host", connectTarget(ctx).c_str());
  httpSetHeader(request, "Content-type", "application/velmora");
  const char *platform = vlmGetPublishedProperty(ctx, "platform", nullptr);
  std::string platformText = platform != nullptr ? platform : "";
  const char *locale = vlmGetPublishedProperty(ctx, "locale", nullptr);
  if (platform != nullptr && locale != nullptr) {
    httpSetHeader(request, "Segment", (platformText + "/" + locale).c_str());
  }
  httpSetHeader(request, "Varne-id", base36(ctx->clientId).c_str());
  if (ctx->authCallback != nullptr) {
    char credentials[kCredentialsSize] = {};
    if (ctx->authCallback(ctx->userData, "Basic", ctx->channelUrlPath.get(), credentials) == 0) {
      credentials[kCredentialsSize - 1] = '\0';
      char *encoded = base64Text(credentials);
      httpSetHeader(request, "Authorization", (std::string("Basic ") + encoded).c_str());
      std::free(encoded);
    }
  }
  if (httpViaProxy(request)) httpSetHeader(request, "Content-Encoding", "true");
}

}  // namespace

namespace vz {

PluginConnection *pluginConnect(UpdateContext *ctx) {
  if (ctx == nullptr || resolveTransmitter(ctx) != 0) return nullptr;
  if (ctx->transport == nullptr) {
    ctx->transport = createContextTransport(ctx);
    if (ctx->transport == nullptr) {
      reportEvent(ctx, VLM_ERROR_TRANSPORT, nullptr);
      return nullptr;
    }
  }
  std::string path = std::string(ctx->channelUrlPath.get()) + "?plugin";
  HttpRequest *request = httpCreateRequest(ctx->transport, ctx->connectHost.get(),
                                           ctx->connectPort, path.c_str());
  if (request == nullptr) {
    reportEvent(ctx, VLM_ERROR_NO_CONNECTION, ctx->connectHost.get());
    return nullptr;
  }
  int sslWanted = propGet(ctx->properties, "ssl", nullptr) != nullptr ? 1 : 0;
  return new PluginConnection{ctx, request, sslWanted, nullptr};
}

void pluginAddField(PluginConnection *pc, const char *name, const char *value) {
  if (pc == nullptr || name == nullptr || value == nullptr) return;
  httpSetHeader(pc->request, name, value);
}

int pluginOpen(PluginConnection *pc, int contentLength) {
  if (pc == nullptr) return -1;
  UpdateContext *ctx = pc->context;
  const char *host = ctx->connectHost.get();
  SecurityState *security = pc->sslWanted ? ctx->security : nullptr;
  switch (httpOpen(ctx->properties, pc->request, security, nullptr)) {
    case NetResult::kNotSslServer:
    case NetResult::kConnectFailed:
    case NetResult::kTimedOut:
      reportEvent(ctx, VLM_ERROR_NO_CONNECTION, host);
      return -1;
    case NetResult::kCancelled:
      reportEvent(ctx, VLM_EVENT_STOPPED, host);
      return -1;
    case NetResult::kNameNotFound:
      reportEvent(ctx, VLM_ERROR_HOST_NOT_FOUND, host);
      return -1;
    case NetResult::kProxyAuthFailed:
      reportEvent(ctx, VLM_ERROR_REQUEST, "407");
      return -1;
    default:
      break;
  }
  if (propGet(ctx->properties, "ssl", nullptr) != nullptr && security == nullptr) {
    reportEvent(ctx, VLM_ERROR_SSL, host);
    return -1;
  }
  setLibraryFields(pc);
  if (httpViaProxy(pc->request) && contentLength > 0) contentLength = sixBitLength(contentLength);
  NetResult sent =
      httpSendHead(pc->request, contentLength < 0 ? -1 : contentLength, security);
  if (sent == NetResult::kCancelled) {
    reportEvent(ctx, VLM_EVENT_STOPPED, host);
    return -1;
  }
  if (sent != NetResult::kOk) {
    reportEvent(ctx, VLM_ERROR_REQUEST, "POST header");
    return -1;
  }
  return 0;
}

void pluginWrite(PluginConnection *pc, const void *data, int length) {
  if (pc == nullptr || data == nullptr || length <= 0) return;
  IoHandle *out = httpWriteHandle(pc->request);
  if (out == nullptr) return;
  if (httpViaProxy(pc->request)) {
    if (pc->encoder == nullptr) pc->encoder = sixBitNew(bufNewOnHandle(out));
    sixBitWrite(pc->encoder, data, length);
    return;
  }
  // A socket may take fewer bytes than offered; a failure shows in the reply.
  const auto *bytes = static_cast<const unsigned char *>(data);
  for (int sent = 0; sent < length;) {
    int n = ioWrite(out, bytes + sent, length - sent);
    if (n <= 0) return;
    sent += n;
  }
}

int pluginReply(PluginConnection *pc, int *status) {
  if (pc == nullptr) return -1;
  if (pc->encoder != nullptr) {
    sixBitClose(pc->encoder);
    pc->encoder = nullptr;
  }
  if (IoHandle *out = httpWriteHandle(pc->request)) ioCommit(out);
  int code = 0;
  // -1: a kept connection died before the status line; nothing was read.
  if (httpReadResponse(pc->request, &code) != NetResult::kOk || code == -1) return -1;
  if (status != nullptr) *status = code;
  return 0;
}

const char *pluginField(PluginConnection *pc, const char *name) {
  if (pc == nullptr || name == nullptr) return nullptr;
  return httpGetHeader(pc->request, name);
}

int pluginRead(PluginConnection *pc, void *buffer, int length) {
  if (pc == nullptr || buffer == nullptr || length < 1) return -1;
  ReadBuffer *reader = httpReader(pc->request);
  if (reader == nullptr) return -1;
  return rdRead(reader, buffer, length);
}

void pluginClose(PluginConnection *pc) {
  if (pc == nullptr) return;
  if (pc->encoder != nullptr) sixBitClose(pc->encoder);
  httpEndRequest(pc->request);
  delete pc;
}

}  // namespace vz
