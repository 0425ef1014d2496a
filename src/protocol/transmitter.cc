/*
 * Works out who the client is, which channel it wants and which host to connect to, and stores the
 * answers in the context. resolveTransmitter runs the steps in a needed order: the client id, then
 * the address from the properties, then the "ssl" property that the address step may just have
 * changed, and last the choice between a repeater and the transmitter. Failures in the address or
 * host steps are reported as events before -1 is returned. The string helpers at the end derive
 * the two spellings of the channel path that requests use.
 */
#include "protocol/transmitter.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "io/io_handle.h"
#include "net/url.h"
#include "platform/system.h"
#include "protocol/update_context.h"
#include "store/properties.h"

namespace vz {

namespace {

// The text hash taken as a signed 32-bit number, widened with its sign.
std::uint64_t signedHash(const std::string &text) {
  // The sign extension matters to makeClientId: a hash of 0xFFFFFFFF becomes 64 one bits, not 32,
  // so the upper half of the id changes too.
  auto hash = static_cast<std::int32_t>(stringHash(text.c_str()));
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(hash));
}

// The decimal number at the start of text, as atoi reads it (0 for none).
int portNumber(const std::string &text) { return std::atoi(text.c_str()); }

void removeProperty(HashTable *table, const char *key) {
  propRemove(table, key);
}

void resolveClientId(UpdateContext *ctx) {
  std::int64_t id = propGetInt64(ctx->sharedProperties(), "id", 0);
  // 0 means that no id is stored yet. A new one is saved in the shared properties, so later runs
  // find it again.
  if (id == 0) {
    id = makeClientId(ctx->metaDir);
    char text[24];
    std::snprintf(text, sizeof text, "%" PRId64, id);
    propSet(ctx->sharedProperties(), "id", text);
  }
  ctx->clientId = id;
}

// Takes transmitter and channel from "url", or else from their own
// properties. -1 after reporting.
int resolveAddress(UpdateContext *ctx) {
  const char *url = propGet(ctx->properties.get(), "url", nullptr);
  if (url == nullptr) {
    // A missing property leaves the context's existing value alone; resolveTransmitter checks
    // afterwards whether both are present.
    if (const char *value = propGet(ctx->properties.get(), "transmitter", nullptr)) {
      ctx->transmitter = value;
    }
    if (const char *value = propGet(ctx->properties.get(), "channel", nullptr)) {
      ctx->channelPath = value;
    }
    return 0;
  }
  std::string scheme, address, path;
  if (parseUrl(url, &scheme, &address, &path) != UrlParse::kOk) {
    reportEvent(ctx, VLM_ERROR_NO_TRANSMITTER, url);
    return -1;
  }
  if (scheme != "http" && scheme != "https") {
    reportEvent(ctx, VLM_ERROR_VERSION, scheme.c_str());
    return -1;
  }
  ctx->transmitter = address;
  // Drops the leading slash: "/news/today" becomes "news/today".
  ctx->channelPath = path.substr(1);
  propSet(ctx->properties.get(), "transmitter", address.c_str());
  propSet(ctx->properties.get(), "channel", ctx->channelPath.c_str());
  if (scheme == "https") {
    propSet(ctx->properties.get(), "ssl", "true");
  } else {
    // Without this an "ssl" left by an earlier https address would still make resolveTransmitter
    // pick port 443.
    removeProperty(ctx->properties.get(), "ssl");
  }
  return 0;
}

// Chooses the first repeater while the repeaters have not expired, else the
// transmitter itself. -1 after reporting a repeater with port 0.
int resolveConnectHost(UpdateContext *ctx, bool ssl) {
  std::int64_t expiry = propGetInt64(ctx->properties.get(), "repeater.expiry", 0);
  // A missing expiry reads as 0, so a list without one counts as expired.
  if (!ctx->repeaters.empty() && nowMillis() <= expiry) {
    std::string repeater = ctx->repeaters.front();
    ctx->connectPort = ssl ? 443 : 80;
    std::size_t colon = repeater.find(':');
    if (colon != std::string::npos) {
      // A port in the entry overrides the default: "r1:8080" gives host "r1" and port 8080. Text
      // without a leading number gives 0, which is refused.
      ctx->connectPort = portNumber(repeater.substr(colon + 1));
      if (ctx->connectPort == 0) {
        reportEvent(ctx, VLM_ERROR_HOST_NOT_FOUND, ctx->repeaters.front().c_str());
        return -1;
      }
      repeater.resize(colon);
    }
    ctx->connectHost = repeater;
    ctx->usingRepeater = 1;
    return 0;
  }
  ctx->connectHost = ctx->transmitterHost;
  ctx->connectPort = ctx->transmitterPort;
  // Only the stored properties go; ctx->repeaters keeps its entries, so useRepeaters can still
  // turn to them if the transmitter fails.
  removeProperty(ctx->properties.get(), "repeaters");
  removeProperty(ctx->properties.get(), "repeater.expiry");
  ctx->usingRepeater = 0;
  return 0;
}

}  // namespace

int resolveTransmitter(UpdateContext *ctx) {
  resolveClientId(ctx);
  if (resolveAddress(ctx) != 0) return -1;

  const char *sslProperty = propGet(ctx->properties.get(), "ssl", "");
  // Read only after resolveAddress, which sets or removes this property when there is a "url".
  bool ssl = std::string(sslProperty) == "true";
  if (!ctx->transmitter) {
    reportEvent(ctx, VLM_ERROR_NO_TRANSMITTER, "transmitter");
    return -1;
  }
  if (ctx->channelPath.empty()) {
    reportEvent(ctx, VLM_ERROR_NO_CHANNEL, "channel");
    return -1;
  }

  std::string transmitter = *ctx->transmitter;
  std::size_t colon = transmitter.find(':');
  ctx->transmitterPort = ssl ? 443 : 80;
  if (colon != std::string::npos) {
    ctx->transmitterPort = portNumber(transmitter.substr(colon + 1));
    transmitter.resize(colon);
  }
  // Must be set, with the port, before resolveConnectHost, which copies both when no repeater is
  // used.
  ctx->transmitterHost = transmitter;

  if (resolveConnectHost(ctx, ssl) != 0) return -1;

  // For "a/b c" the name is "a_b_c" and the URL path "a/b+c".
  ctx->channelName = channelNameOf(ctx->channelPath);
  ctx->channelUrlPath = channelUrlPathOf(ctx->channelPath);
  return 0;
}

std::int64_t makeClientId(const std::string &metaDir) {
  // Chance from a generator of our own, so the application's rand() sequence
  // is left alone.
  std::random_device device;
  std::mt19937 chance(device() ^ static_cast<unsigned>(nowMillis()));
  std::uniform_int_distribution<std::uint64_t> draw(0, 32767);
  // Each draw is at most 32767, so the product stays below 2^30; the higher bits come from the
  // values mixed in below.
  std::uint64_t id = draw(chance) * draw(chance);

  platform::SystemDescription system = platform::describeSystem();
  std::string user = platform::userName();
  if (user.empty()) user = "default";

  // The arithmetic is unsigned 64-bit, so overflow simply wraps. The shifts spread the inputs over
  // different parts of the id.
  id ^= signedHash(user) * 0x1FB5u;
  id ^= (signedHash(platform::systemDirectory()) * 0xDA3u) << 8;
  id ^= (signedHash(platform::currentDirectory()) * 0xB51u) << 16;
  id ^= (signedHash(system.familyName) * 0x14E7u) << 24;
  id ^= signedHash(system.architecture) * (std::uint64_t{0x16EB} << 32);
  id ^= signedHash(metaDir) * (std::uint64_t{0x1CA30000} << 32);
  id ^= static_cast<std::uint64_t>(nowMillis()) * 0x1F91u;

  auto result = static_cast<std::int64_t>(id);
  // Makes the id non-negative. The smallest value has no positive counterpart, so negating it
  // would overflow; it becomes the largest instead.
  if (result < 0) result = result == INT64_MIN ? INT64_MAX : -result;
  return result;
}

std::string channelNameOf(const std::string &path) {
  std::string name(path);
  // Works byte by byte, so a character of several bytes becomes several underscores, and different
  // paths can share a name: "a/b" and "a.b" both give "a_b".
  for (char &c : name) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                (c >= '0' && c <= '9') || c == '_';
    if (!keep) c = '_';
  }
  return name;
}

std::string formEncode(const std::string &text) {
  static const char kHex[] = "0123456789abcdef";
  std::string encoded;
  for (char c : text) {
    // Unsigned, so that bytes from 0x80 up give digit indexes of 0 to 15 below: 0xE9 becomes
    // "%e9".
    auto byte = static_cast<unsigned char>(c);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                c == '*';
    if (keep) {
      encoded += c;
    } else if (c == ' ') {
      encoded += '+';
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

std::string channelUrlPathOf(const std::string &path) {
  std::string encoded;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    // Encoded piece by piece because formEncode would turn the slash itself into "%2f". After the
    // last slash the length computed from npos exceeds what is left, so substr takes the rest; an
    // empty path gives an empty result.
    encoded += formEncode(path.substr(start, slash - start));
    if (slash == std::string::npos) return encoded;
    encoded += '/';
    start = slash + 1;
  }
}

}  // namespace vz
