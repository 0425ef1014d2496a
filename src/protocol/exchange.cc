/*
 * Sends a request's head and body and reads the first fields of the reply, telling a stop, a
 * failure and a stale pooled connection apart for the caller. A body passes through encodeForProxy
 * first, then goes to sendRequest as a view made by bodyBytes, and readReplyHeader takes the
 * answer up to its command byte. Stops are recorded through cancelRequested in the context, which
 * stopsOnAnswer reads after each event it reports. TransmitterCredentials keeps the scheme, realm
 * and authorization between passes, so that a repeated challenge can be told from a new one.
 */
#include "protocol/exchange.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "io/six_bit.h"
#include "io/write_buffer.h"
#include "net/http_request.h"
#include "protocol/progress.h"
#include "protocol/request_encoding.h"
#include "protocol/update_context.h"
#include "util/base64.h"
#include "util/text.h"

namespace vz {

// The view points into the buffer's own memory, so it holds only while body lives and its data
// stays where it is.
std::string_view bodyBytes(const WriteBuffer *body) {
  return std::string_view(reinterpret_cast<const char *>(body->data),
                          static_cast<std::size_t>(bufLength(body)));
}

bool encodeForProxy(HttpRequest *request, UniqueWriteBuffer *body) {
  if (!httpViaProxy(request)) return true;
  // plain views the old buffer, which is replaced only once the encoding is complete: a failure
  // leaves *body as it was.
  std::string_view plain = bodyBytes(body->get());
  std::optional<std::string> encoded =
      sixBitEncode(plain.data(), static_cast<std::int32_t>(plain.size()));
  UniqueWriteBuffer six(bufNew());
  if (!encoded || six == nullptr ||
      bufAppend(six.get(), encoded->data(), static_cast<std::int32_t>(encoded->size())) < 0) {
    return false;
  }
  *body = std::move(six);
  return true;
}

std::string targetOf(const HttpRequest *request) { return httpTargetText(request); }

bool stopsOnAnswer(UpdateContext *ctx, int code, const char *message) {
  // The flag is read after the report, so a cancel requested while the event was being handled
  // counts too.
  return reportEvent(ctx, code, message) != 0 || ctx->cancelRequested;
}

void reportStopped(UpdateContext *ctx, const std::string &target) {
  {
    // The lock covers the flag alone and is released before the event, so nothing that reportEvent
    // runs is run under it.
    std::lock_guard<std::mutex> guard(ctx->lock);
    ctx->cancelRequested = 1;
  }
  reportEvent(ctx, VLM_EVENT_STOPPED, target.c_str());
}

SendResult sendRequest(UpdateContext *ctx, HttpRequest *request, std::string_view body,
                       SecurityState *ssl, const std::string &target) {
  auto stopped = [&] {
    reportStopped(ctx, target);
    return SendResult::kStopped;
  };
  auto failed = [&](int code, const char *message) {
    reportEvent(ctx, code, message);
    return SendResult::kFailed;
  };
  if (stopsOnAnswer(ctx, VLM_EVENT_SENDING, target.c_str())) return stopped();
  // The head announces body.size(), so body must already be in the form that goes out, six-bit
  // encoded for a proxy.
  NetResult r = httpSendHead(request, static_cast<std::int32_t>(body.size()), ssl);
  if (r == NetResult::kCancelled) return stopped();
  if (r == NetResult::kProxyAuthFailed) return failed(VLM_ERROR_AUTHENTICATION, "POST header");
  if (r != NetResult::kOk) {
    if (httpConnectionWasPooled(request)) return SendResult::kStaleConnection;
    return failed(VLM_ERROR_REQUEST, "POST header");
  }
  IoHandle *out = httpWriteHandle(request);
  if (sendRequestBody(ctx, out, body.data(), static_cast<int>(body.size())) != 0) {
    // Asked before the pool: a cancel also makes the write fail, and on a pooled connection it
    // would otherwise pass for a stale one and be sent again.
    if (ioWasInterrupted(out) == 1) return stopped();
    if (httpConnectionWasPooled(request)) return SendResult::kStaleConnection;
    return failed(VLM_ERROR_REQUEST, "POST data");
  }
  if (stopsOnAnswer(ctx, VLM_EVENT_SENT, target.c_str())) return stopped();
  return SendResult::kSent;
}

namespace {

// The credentials buffer of the application's callback.
constexpr int kCredentialsSize = 128;

}  // namespace

void TransmitterCredentials::prepare(UpdateContext *ctx, const char *realm) {
  // Scheme and realm are noted even when the application then gives nothing, so a 401 that names
  // the same pair counts as a refusal.
  if (!authorization_.empty()) return;
  scheme_ = "Basic";
  realm_ = realm != nullptr ? realm : "";
  ask(ctx);
}

bool TransmitterCredentials::onChallenge(UpdateContext *ctx, const char *challenge) {
  std::string value = challenge != nullptr ? challenge : "";
  std::size_t blank = value.find(' ');
  std::size_t open = value.find('"');
  std::size_t close = value.rfind('"');
  // The realm is what stands between the first and the last quote: Basic realm="news" gives scheme
  // Basic and realm news. A single quote makes close equal to open and is malformed.
  bool wellFormed = blank != std::string::npos && open != std::string::npos && close > open;
  std::string scheme = wellFormed ? value.substr(0, blank) : "";
  std::string realm = wellFormed ? value.substr(open + 1, close - open - 1) : "";
  authorization_.clear();
  bool refused = textEqualsNoCase(scheme, scheme_) && textEqualsNoCase(realm, realm_);
  // The counter moves only for a well-formed challenge with a new scheme or realm; the fourth is
  // still answered, the fifth is not.
  if (!wellFormed || refused || ++challenges_ > kMaxChallenges) {
    scheme_.clear();
    realm_.clear();
    return false;
  }
  scheme_ = scheme;
  realm_ = realm;
  return ask(ctx);
}

bool TransmitterCredentials::ask(UpdateContext *ctx) {
  if (ctx->authCallback == nullptr) return false;
  char buffer[kCredentialsSize] = {};
  if (ctx->authCallback(ctx->userData, scheme_.c_str(), realm_.c_str(), buffer) != 0) {
    return false;
  }
  // The last byte is forced to NUL, so at most 127 characters are used even if the callback filled
  // the buffer.
  buffer[kCredentialsSize - 1] = '\0';
  authorization_ = scheme_ + " " + base64Text(buffer);
  return true;
}

ReplyHeader readReplyHeader(UpdateContext *ctx, ReadBuffer *reader, int *command) {
  std::uint32_t magic = 0;
  if (rdReadU32(reader, &magic) < 0) return ReplyHeader::kReadFailed;
  if (magic != kRequestMagic) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(magic));
    reportEvent(ctx, VLM_ERROR_BAD_MAGIC, text);
    return ReplyHeader::kBadMagic;
  }
  std::uint16_t version = 0;
  std::uint32_t extension = 0;
  std::uint8_t byte = 0;
  if (rdReadU16(reader, &version) < 0 || rdReadU32(reader, &extension) < 0) {
    return ReplyHeader::kReadFailed;
  }
  // The extension is skipped in pieces: its length is the sender's word.
  while (extension > 0) {
    // piece is a signed 32-bit number, which a larger extension would overflow. 0xFFFFFFFF is
    // skipped in four pieces: three of 0x40000000 and one of 0x3FFFFFFF.
    std::int32_t piece = extension > 0x40000000u ? 0x40000000 : static_cast<std::int32_t>(extension);
    if (rdSkip(reader, piece) < 0) return ReplyHeader::kReadFailed;
    extension -= static_cast<std::uint32_t>(piece);
  }
  // The command is taken as signed: a byte of 0xFF gives -1.
  if (rdReadU8(reader, &byte) < 0) return ReplyHeader::kReadFailed;
  *command = static_cast<signed char>(byte);
  return ReplyHeader::kRead;
}

void reportReadFailure(UpdateContext *ctx, ReadBuffer *reader,
                       const std::string &target) {
  if (ioWasInterrupted(rdHandle(reader)) == 1) {
    reportStopped(ctx, target);
  } else {
    reportEvent(ctx, VLM_ERROR_READ_FILE, target.c_str());
  }
}

}  // namespace vz
