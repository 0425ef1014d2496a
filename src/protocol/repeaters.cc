#include "protocol/repeaters.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "interface/properties.h"
#include "interface/update_context.h"
#include "net/io_handle.h"

namespace vz {

namespace {

constexpr std::int64_t kMinute = 60000;
constexpr std::int64_t kFailoverValidity = 10 * kMinute;

std::string addressText(const std::string &host, int port) {
  return host + ":" + std::to_string(port);
}

void storeList(UpdateContext *ctx) {
  std::string joined;
  int cursor;
  vecIterBegin(&cursor);
  while (const char *entry = static_cast<const char *>(vecIterNext(ctx->repeaters, &cursor))) {
    if (cursor > 1) joined += '|';  // empty entries keep their place
    joined += entry;
  }
  propSet(ctx->properties, "repeaters", joined.c_str());
}

void storeExpiry(UpdateContext *ctx, std::int64_t expiry) {
  char text[24];
  std::snprintf(text, sizeof text, "%" PRId64, expiry);
  propSet(ctx->properties, "repeater.expiry", text);
}

void backToTransmitter(UpdateContext *ctx) {
  ctx->connectHost = uniqueText(ctx->transmitterHost.get());
  ctx->connectPort = ctx->transmitterPort;
  ctx->usingRepeater = 0;
  std::free(propRemove(ctx->properties, "repeaters"));
  std::free(propRemove(ctx->properties, "repeater.expiry"));
}

// Connects to the first entry of the list, dropping entries with port 0.
// False when none is left.
bool connectToFirst(UpdateContext *ctx) {
  while (const char *first = static_cast<const char *>(vecFirst(ctx->repeaters))) {
    std::string entry(first);
    int port = 80;
    std::size_t colon = entry.find(':');
    if (colon != std::string::npos) {
      port = std::atoi(entry.c_str() + colon + 1);
      if (port == 0) {
        std::free(vecRemoveAt(ctx->repeaters, 0));
        continue;
      }
      entry.resize(colon);
    }
    ctx->connectHost = uniqueText(entry);
    ctx->connectPort = port;
    ctx->usingRepeater = 1;
    return true;
  }
  return false;
}

}  // namespace

void setRepeaters(UpdateContext *ctx, const std::vector<RepeaterAddress> &list,
                  unsigned minutes) {
  vecReleaseAll(ctx->repeaters);
  ctx->connectHost = uniqueText(list.front().host);
  ctx->connectPort = static_cast<int>(list.front().port);
  ctx->usingRepeater = 1;
  std::int64_t expiry = nowMillis() + std::int64_t{minutes} * kMinute;
  for (const RepeaterAddress &address : list) {
    vecAppend(ctx->repeaters,
              textCopy(addressText(address.host, static_cast<int>(address.port))));
  }
  storeList(ctx);
  storeExpiry(ctx, expiry);
}

int dropRepeater(UpdateContext *ctx, const char *host, int port) {
  std::string failed = addressText(host, port);
  std::free(vecRemoveMatch(ctx->repeaters, failed.c_str()));
  vecAppend(ctx->triedHosts, textCopy(failed));
  if (connectToFirst(ctx)) {
    storeList(ctx);
    return 1;
  }
  backToTransmitter(ctx);
  return 0;
}

int useRepeaters(UpdateContext *ctx) {
  if (vecCount(ctx->repeaters) == 0) {
    ctx->usingRepeater = 0;
    return 0;
  }
  if (!connectToFirst(ctx)) {
    ctx->usingRepeater = 0;
    return 0;
  }
  storeList(ctx);
  storeExpiry(ctx, nowMillis() + kFailoverValidity);
  return 1;
}

}  // namespace vz
