// The update transaction: what its exchange sends and what its reply
// commands mean; the exchange driver runs the send loop.
#include "protocol/update_transaction.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "io/write_buffer.h"
#include "net/http_request.h"
#include "protocol/exchange_driver.h"
#include "protocol/platform_texts.h"
#include "protocol/protocol_descriptor.h"
#include "protocol/redirect.h"
#include "protocol/repeaters.h"
#include "protocol/request_encoding.h"
#include "protocol/update_context.h"
#include "protocol/update_listing.h"
#include "util/text.h"

namespace vz {

namespace {

// The update exchange: the client's index goes out, one reply command
// comes back.
class UpdateKind final : public ExchangeKind {
 public:
  explicit UpdateKind(int rootOnly)
      : ExchangeKind(kPartOfRun | kUsesSslProperty | kRetriesWithoutSsl | kReportsSslUse |
                     kSendsCredentials | kPacesReplies | kBusyMeansFailover),
        rootOnly_(rootOnly) {}

  int encodeBody(ExchangeDriver &driver, WriteBuffer *body) override {
    UpdateContext *ctx = driver.context();
    computePlatformTexts();
    ctx->bytesTotal = 0;
    ctx->bytesFetched = 0;
    const ProtocolDescriptor *descriptor = driver.descriptor();
    if ((ctx->flags & FULL_REQUEST) != 0) return encodeFixedUpdateRequest(descriptor, ctx, body);
    return descriptor->encodeUpdateRequest(descriptor, ctx, body, rootOnly_);
  }

  std::string requestType(const ExchangeDriver &driver) const override {
    return "update/" + std::to_string(driver.descriptor()->version);
  }

  Step failover(ExchangeDriver &driver) override { return driver.moveToOtherHost(true); }

  Step beginOnOtherRepeater(ExchangeDriver &driver) override {
    return beginAsNewRun(driver) ? Step::kContinue : Step::kDone;
  }

  Step onEndedEarly(ExchangeDriver &driver) override {
    if (driver.descriptor()->version != 13 && descriptorFor(13) != nullptr) {
      return restartAt(driver, descriptorFor(13), 1, "version");
    }
    return driver.endedEarly();
  }

  Step onServerError(ExchangeDriver &driver) override {
    const char *reason = httpReason(driver.request());
    if (std::strcmp(reason != nullptr ? reason : "", "SSL Enabled Host") == 0) {
      return driver.switchToSsl();
    }
    return Step::kContinue;
  }

  Step onCommand(ExchangeDriver &driver, ReadBuffer *reader, int command) override {
    UpdateContext *ctx = driver.context();
    std::string number = std::to_string(command);
    switch (command) {
      case 1: {
        std::uint16_t version = 0;
        if (rdReadU16(reader, &version) < 0) return driver.readFailed(reader);
        const ProtocolDescriptor *next = descriptorFor(version);
        bool allowed = (ctx->flags & FULL_REQUEST) == 0 || version > 13;
        if (allowed && next != nullptr) return restartAt(driver, next, 1, number.c_str());
        return driver.fail(VLM_ERROR_VERSION, std::to_string(version).c_str());
      }
      case 2:
        return driver.finish(applyUpdateListing(driver.descriptor(), ctx, reader,
                                                driver.target().c_str(), driver.requestSlot()));
      case 3:
        if (!ctx->prepareMode) {
          reportEvent(ctx, VLM_EVENT_UP_TO_DATE, nullptr);
          reportEvent(ctx, VLM_EVENT_UPDATE_FINISHED, nullptr);
        }
        return driver.finish(0);
      case 4:
      case 6:
        return driver.hostHasNoChannel(reader, command);
      case 5:
        return restartAt(driver, driver.descriptor(), 0, number.c_str());
      case 7: {
        if (readRepeaterList(ctx, reader) < 0) return driver.readFailed(reader);
        Step step = driver.restart(number.c_str());
        if (step == Step::kAnew && !beginAsNewRun(driver)) return Step::kDone;
        return step;
      }
      case 9:
        return driver.fail(VLM_ERROR_COMMAND_OUT_OF_PLACE, "9");
      case 10:
        return driver.transmitterError(reader);
      case 12:
        return driver.fail(VLM_ERROR_COMMAND_12, ctx->channelPath.get());
      default:
        return driver.fail(VLM_ERROR_UNKNOWN_COMMAND, number.c_str());
    }
  }

 private:
  // Version 14 with the root checksum only, as a run begins. False after
  // reporting that there is no such version.
  bool beginAsNewRun(ExchangeDriver &driver) {
    const ProtocolDescriptor *first = descriptorFor(14);
    if (first == nullptr) {
      driver.fail(VLM_ERROR_VERSION, "14");
      return false;
    }
    driver.setDescriptor(first);
    rootOnly_ = 1;
    return true;
  }

  Step restartAt(ExchangeDriver &driver, const ProtocolDescriptor *descriptor, int rootOnly,
                 const char *why) {
    Step step = driver.restart(why);
    if (step != Step::kAnew) return step;
    driver.setDescriptor(descriptor);
    rootOnly_ = rootOnly;
    return step;
  }

  int rootOnly_;
};

int transactionAt(const ProtocolDescriptor *descriptor, UpdateContext *ctx, int rootOnly) {
  UpdateKind kind(rootOnly);
  ExchangeDriver driver(ctx, descriptor, &kind);
  return driver.run();
}

}  // namespace

int runUpdate(UpdateContext *ctx) {
  beginRepeaterRun(ctx);
  const ProtocolDescriptor *descriptor = descriptorFor(14);
  if (descriptor == nullptr) {
    reportEvent(ctx, VLM_ERROR_VERSION, "14");
    return -1;
  }
  return transactionAt(descriptor, ctx, 1);
}

int updateTransaction(const ProtocolDescriptor *descriptor, UpdateContext *ctx,
                      int rootOnly) {
  return transactionAt(descriptor, ctx, rootOnly);
}

}  // namespace vz
