// One request and one reply exchanged with a plug-in that the transmitter
// runs for the channel. The exchange driver makes and opens the request;
// the application writes the body and reads the reply.
#include <cstdint>
#include <string>

#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "io/six_bit.h"
#include "io/write_buffer.h"
#include "net/http_request.h"
#include "plugin/plugin_connection.h"
#include "protocol/context_transport.h"
#include "protocol/exchange_driver.h"
#include "protocol/transmitter.h"
#include "protocol/update_context.h"

namespace {

using namespace vz;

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

// The plug-in request as a kind of the exchange driver: the application
// writes the body and reads the reply, so only the request hooks apply.
class PluginKind final : public RequestKind {
 public:
  PluginKind() : RequestKind(kUsesSslProperty | kSendsCredentials) {}

  // The application writes the body after the head.
  int encodeBody(ExchangeDriver &, WriteBuffer *) override { return 0; }

  std::string requestPath(const ExchangeDriver &driver) const override {
    return driver.context()->channelUrlPath + "?plugin";
  }

  // After the application's fields: the address, the client's identity and
  // segment for the plug-in, the credentials, and the proxy's encoding.
  void setHeaders(ExchangeDriver &driver) override {
    UpdateContext *ctx = driver.context();
    HttpRequest *request = driver.request();
    std::string host = ctx->connectHost + ":" + std::to_string(ctx->connectPort);
    httpSetHeader(request, "Host", host.c_str());
    httpSetHeader(request, "Content-type", "application/velmora");
    const char *platform = vlmGetPublishedProperty(ctx, "platform", nullptr);
    std::string platformText = platform != nullptr ? platform : "";
    const char *locale = vlmGetPublishedProperty(ctx, "locale", nullptr);
    if (platform != nullptr && locale != nullptr) {
      httpSetHeader(request, "Segment", (platformText + "/" + locale).c_str());
    }
    httpSetHeader(request, "Varne-id", base36(ctx->clientId).c_str());
    const std::string &authorization = driver.authorization();
    if (!authorization.empty()) httpSetHeader(request, "Authorization", authorization.c_str());
    if (httpViaProxy(request)) httpSetHeader(request, "Content-Encoding", "true");
  }

  Step failover(ExchangeDriver &) override { return Step::kContinue; }
};

}  // namespace

struct PluginConnection {
  // Where the one exchange stands. A call out of its order is refused: it
  // would read the reply's head as body, wait for a reply that comes only
  // after the body, or send bytes the server takes for its next request.
  enum class Stage { kComposing, kSending, kReplied, kFailed };

  explicit PluginConnection(UpdateContext *ctx) : context(ctx), exchange(ctx, &kind) {}
  UpdateContext *context;
  PluginKind kind;
  // The request, its SSL state (the context's security when the property
  // "ssl" was set at init) and its steps.
  vz::ExchangeDriver exchange;
  vz::SixBitEncoder *encoder = nullptr;  // through a proxy, from the first write on
  Stage stage = Stage::kComposing;
  std::int64_t bodyLength = -1;  // announced by the open, before any encoding; -1: none
  std::int64_t bodyWritten = 0;
};

namespace vz {

PluginConnection *pluginConnect(UpdateContext *ctx) {
  if (ctx == nullptr || resolveTransmitter(ctx) != 0) return nullptr;
  if (ctx->transport == nullptr) {
    ctx->transport.reset(createContextTransport(ctx));
    if (ctx->transport == nullptr) {
      reportEvent(ctx, VLM_ERROR_TRANSPORT, nullptr);
      return nullptr;
    }
  }
  auto *pc = new PluginConnection(ctx);
  if (!pc->exchange.setUp()) {
    delete pc;
    return nullptr;
  }
  ++ctx->pluginConnectionsOpen;
  return pc;
}

void pluginAddField(PluginConnection *pc, const char *name, const char *value) {
  if (pc == nullptr || name == nullptr || value == nullptr) return;
  // Once the head is sent a field goes nowhere, and would show as the reply's.
  if (pc->stage != PluginConnection::Stage::kComposing) return;
  httpSetHeader(pc->exchange.request(), name, value);
}

int pluginOpen(PluginConnection *pc, int contentLength) {
  if (pc == nullptr || pc->stage != PluginConnection::Stage::kComposing) return -1;
  ExchangeDriver &exchange = pc->exchange;
  int bodyLength = contentLength < 0 ? -1 : contentLength;
  if (exchange.open() != Step::kContinue) return -1;
  HttpRequest *request = exchange.request();
  if (httpViaProxy(request) && contentLength > 0) contentLength = sixBitLength(contentLength);
  NetResult sent =
      httpSendHead(request, contentLength < 0 ? -1 : contentLength, exchange.sslState());
  if (sent == NetResult::kCancelled) {
    exchange.stop();
    return -1;
  }
  if (sent != NetResult::kOk) {
    exchange.fail(VLM_ERROR_REQUEST, "POST header");
    return -1;
  }
  pc->stage = PluginConnection::Stage::kSending;
  pc->bodyLength = bodyLength;
  return 0;
}

void pluginWrite(PluginConnection *pc, const void *data, int length) {
  if (pc == nullptr || data == nullptr || length <= 0) return;
  if (pc->stage != PluginConnection::Stage::kSending) return;
  // Bytes beyond the announced body would reach the server as the start of
  // the next request on a kept connection.
  if (pc->bodyLength >= 0 && length > pc->bodyLength - pc->bodyWritten) {
    length = static_cast<int>(pc->bodyLength - pc->bodyWritten);
    if (length <= 0) return;
  }
  pc->bodyWritten += length;
  IoHandle *out = httpWriteHandle(pc->exchange.request());
  if (out == nullptr) return;
  if (httpViaProxy(pc->exchange.request())) {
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
  if (pc == nullptr || pc->stage != PluginConnection::Stage::kSending) return -1;
  // Before the whole announced body the server is still waiting for it.
  if (pc->bodyLength >= 0 && pc->bodyWritten < pc->bodyLength) return -1;
  pc->stage = PluginConnection::Stage::kFailed;
  if (pc->encoder != nullptr) {
    sixBitClose(pc->encoder);
    pc->encoder = nullptr;
  }
  if (IoHandle *out = httpWriteHandle(pc->exchange.request())) ioCommit(out);
  int code = 0;
  // A kept connection that died before the status line read nothing.
  if (httpReadResponse(pc->exchange.request(), &code) != NetResult::kOk ||
      code == kHttpStatusStaleConnection) {
    return -1;
  }
  pc->stage = PluginConnection::Stage::kReplied;
  if (status != nullptr) *status = code;
  return 0;
}

const char *pluginField(PluginConnection *pc, const char *name) {
  // Before the reply the request's own fields are in the table.
  if (pc == nullptr || name == nullptr || pc->stage != PluginConnection::Stage::kReplied) {
    return nullptr;
  }
  return httpGetHeader(pc->exchange.request(), name);
}

int pluginRead(PluginConnection *pc, void *buffer, int length) {
  if (pc == nullptr || buffer == nullptr || length < 1) return -1;
  if (pc->stage != PluginConnection::Stage::kReplied) return -1;
  ReadBuffer *reader = httpReader(pc->exchange.request());
  if (reader == nullptr) return -1;
  return rdRead(reader, buffer, length);
}

void pluginClose(PluginConnection *pc) {
  if (pc == nullptr) return;
  if (pc->encoder != nullptr) sixBitClose(pc->encoder);
  UpdateContext *ctx = pc->context;
  delete pc;  // ends the request
  if (--ctx->pluginConnectionsOpen == 0) ctx->retiredTransports.clear();
}

}  // namespace vz
