#include "protocol/repeaters.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "io/io_handle.h"
#include "protocol/update_context.h"
#include "store/properties.h"

namespace vz {

namespace {

constexpr std::int64_t kMinute = 60000;
constexpr std::int64_t kFailoverValidity = 10 * kMinute;

std::string addressText(const std::string &host, int port) {
  return host + ":" + std::to_string(port);
}

void storeList(UpdateContext *ctx) {
  std::string joined;
  for (std::size_t i = 0; i < ctx->repeaters.size(); i++) {
    if (i > 0) joined += '|';  // empty entries keep their place
    joined += ctx->repeaters[i];
  }
  propSet(ctx->properties.get(), "repeaters", joined.c_str());
}

void storeExpiry(UpdateContext *ctx, std::int64_t expiry) {
  char text[24];
  std::snprintf(text, sizeof text, "%" PRId64, expiry);
  propSet(ctx->properties.get(), "repeater.expiry", text);
}

void backToTransmitter(UpdateContext *ctx) {
  ctx->connectHost = ctx->transmitterHost;
  ctx->connectPort = ctx->transmitterPort;
  ctx->usingRepeater = 0;
  propRemove(ctx->properties.get(), "repeaters");
  propRemove(ctx->properties.get(), "repeater.expiry");
}

// The address an entry names: the host before its first ':' and the port
// after it, or the whole entry and port 80. *written is false when the
// entry has no port of its own.
struct EntryAddress {
  std::string host;
  int port;
  bool written;
};

EntryAddress addressOf(const std::string &entry) {
  std::size_t colon = entry.find(':');
  if (colon == std::string::npos) return {entry, 80, false};
  return {entry.substr(0, colon), std::atoi(entry.c_str() + colon + 1), true};
}

bool failedThisRun(const UpdateContext *ctx, const std::string &address) {
  for (const std::string &failed : ctx->repeatersFailed) {
    if (failed == address) return true;
  }
  return false;
}

// Connects to the first entry of the list, dropping entries with port 0
// and entries that already failed in this run (each is tried once per
// run). False when none is left.
bool connectToFirst(UpdateContext *ctx) {
  while (!ctx->repeaters.empty()) {
    EntryAddress address = addressOf(ctx->repeaters.front());
    if (address.port == 0 || failedThisRun(ctx, addressText(address.host, address.port))) {
      ctx->repeaters.erase(ctx->repeaters.begin());
      continue;
    }
    ctx->connectHost = address.host;
    ctx->connectPort = address.port;
    ctx->usingRepeater = 1;
    return true;
  }
  return false;
}

// The entry that was tried as host:port: the first one naming that host
// and either that port or none (then the run chose the port). Entries are
// texts of the transmitter's or the properties' making, so "r3" or
// "r1:0080" must be found as well as "r1:80".
std::vector<std::string>::iterator triedEntry(UpdateContext *ctx, const char *host, int port) {
  for (auto entry = ctx->repeaters.begin(); entry != ctx->repeaters.end(); ++entry) {
    EntryAddress address = addressOf(*entry);
    if (address.host == host && (!address.written || address.port == port)) return entry;
  }
  return ctx->repeaters.end();
}

}  // namespace

void setRepeaters(UpdateContext *ctx, const std::vector<RepeaterAddress> &list,
                  unsigned minutes) {
  ctx->repeaters.clear();
  std::int64_t expiry = nowMillis() + std::int64_t{minutes} * kMinute;
  for (const RepeaterAddress &address : list) {
    ctx->repeaters.push_back(addressText(address.host, static_cast<int>(address.port)));
  }
  // Repeaters that failed earlier in this run are not tried again; when no
  // other is left the transmitter itself is the target, as after the last
  // one failed.
  if (!connectToFirst(ctx)) {
    backToTransmitter(ctx);
    return;
  }
  storeList(ctx);
  storeExpiry(ctx, expiry);
}

void beginRepeaterRun(UpdateContext *ctx) { ctx->repeatersFailed.clear(); }

int dropRepeater(UpdateContext *ctx, const char *host, int port) {
  std::string failed = addressText(host, port);
  auto tried = triedEntry(ctx, host, port);
  if (tried != ctx->repeaters.end()) ctx->repeaters.erase(tried);
  ctx->triedHosts.push_back(failed);
  if (!failedThisRun(ctx, failed)) ctx->repeatersFailed.push_back(failed);
  if (connectToFirst(ctx)) {
    storeList(ctx);
    return 1;
  }
  backToTransmitter(ctx);
  return 0;
}

int useRepeaters(UpdateContext *ctx) {
  if (ctx->repeaters.empty()) {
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
