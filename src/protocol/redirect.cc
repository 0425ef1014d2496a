#include "protocol/redirect.h"

#include <cstring>
#include <string>
#include <vector>

#include "io/read_buffer.h"
#include "protocol/exchange_driver.h"
#include "protocol/protocol_descriptor.h"
#include "protocol/repeaters.h"
#include "protocol/reply_commands.h"
#include "protocol/update_context.h"

namespace vz {

namespace {

void backToTransmitter(UpdateContext *ctx) {
  ctx->connectHost = ctx->transmitterHost;
  ctx->connectPort = ctx->transmitterPort;
}

// The redirect exchange: the hosts that failed go out, a repeater list
// (or anything else, which leaves the target as it is) comes back.
class RedirectKind final : public ExchangeKind {
 public:
  RedirectKind() : ExchangeKind(kPartOfRun) {}

  int encodeBody(ExchangeDriver &driver, WriteBuffer *body) override {
    const ProtocolDescriptor *descriptor = driver.descriptor();
    return descriptor->encodeRedirectRequest(descriptor, driver.context(), body);
  }

  std::string requestType(const ExchangeDriver &driver) const override {
    return "redirect/" + std::to_string(driver.descriptor()->version);
  }

  // A known repeater is the new target the redirect was asked for.
  Step failover(ExchangeDriver &driver) override {
    return useRepeaters(driver.context()) ? driver.finish(1) : Step::kContinue;
  }

  Step onEndedEarly(ExchangeDriver &driver) override { return driver.endedEarly(); }
  Step onServerError(ExchangeDriver &driver) override { return driver.hostFailed(); }

  Step onCommand(ExchangeDriver &driver, ReadBuffer *reader, int command) override {
    if (command != reply::kRepeaters) return driver.finish(0);
    UpdateContext *ctx = driver.context();
    ctx->repeaters.clear();
    ctx->triedHosts.clear();
    if (readRepeaterList(ctx, reader) < 0) return driver.readFailed(reader);
    return driver.finish(1);
  }
};

}  // namespace

int redirectTransaction(const ProtocolDescriptor *descriptor, UpdateContext *ctx) {
  ctx->usingRepeater = 0;
  if (ctx->triedHosts.empty()) return 0;
  RedirectKind kind;
  ExchangeDriver driver(ctx, descriptor, &kind);
  // Failures and stops have reported themselves; the caller only learns
  // that there is no new target.
  return driver.run() == 1 ? 1 : 0;
}

int readRepeaterList(UpdateContext *ctx, ReadBuffer *reader) {
  std::uint16_t minutes = 0;
  std::uint16_t countWord = 0;
  if (rdReadU16(reader, &minutes) < 0 || rdReadU16(reader, &countWord) < 0) return -1;
  int count = static_cast<std::int16_t>(countWord);
  std::vector<RepeaterAddress> list;
  for (int i = 0; i < count; i++) {
    std::string host;
    std::uint32_t port = 0;
    if (rdReadString(reader, &host) < 0) return -1;
    host.resize(std::strlen(host.c_str()));  // a host name ends at a NUL
    if (rdReadU32(reader, &port) < 0) return -1;
    list.push_back({host, port});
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
