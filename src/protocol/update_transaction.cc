// The update run, top-down: the update exchange (what it sends and what
// its reply commands mean; the exchange driver runs the send loop), whose
// listing is read into a plan, then the fetch, the signature gate, the
// holding-index save and the install.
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
#include "protocol/progress.h"
#include "protocol/protocol_descriptor.h"
#include "protocol/redirect.h"
#include "protocol/repeaters.h"
#include "protocol/reply_commands.h"
#include "protocol/request_encoding.h"
#include "protocol/update_context.h"
#include "protocol/update_listing.h"
#include "security/signed_channel.h"
#include "store/file_utils.h"
#include "store/index_file.h"
#include "store/install.h"
#include "util/text.h"

namespace vz {

namespace {

// The update exchange: the client's index goes out, one reply command
// comes back.
class UpdateKind final : public ExchangeKind {
 public:
  UpdateKind(int rootOnly, ListingPlan *plan)
      : ExchangeKind(kPartOfRun | kUsesSslProperty | kRetriesWithoutSsl | kReportsSslUse |
                     kSendsCredentials | kPacesReplies | kBusyMeansFailover),
        rootOnly_(rootOnly), plan_(plan) {}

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
      case reply::kSwitchVersion: {
        std::uint16_t version = 0;
        if (rdReadU16(reader, &version) < 0) return driver.readFailed(reader);
        const ProtocolDescriptor *next = descriptorFor(version);
        bool allowed = (ctx->flags & FULL_REQUEST) == 0 || version > 13;
        if (allowed && next != nullptr) return restartAt(driver, next, 1, number.c_str());
        return driver.fail(VLM_ERROR_VERSION, std::to_string(version).c_str());
      }
      case reply::kListing:
        return driver.finish(
            planListing(driver.descriptor(), ctx, reader, driver.target().c_str(), plan_));
      case reply::kUpToDate:
        if (!ctx->prepareMode) {
          reportEvent(ctx, VLM_EVENT_UP_TO_DATE, nullptr);
          reportEvent(ctx, VLM_EVENT_UPDATE_FINISHED, nullptr);
        }
        return driver.finish(0);
      case reply::kNoChannel:
      case reply::kNoChannelCode:
        return driver.hostHasNoChannel(reader, command);
      case reply::kSendIndex:
        return restartAt(driver, driver.descriptor(), 0, number.c_str());
      case reply::kRepeaters: {
        if (readRepeaterList(ctx, reader) < 0) return driver.readFailed(reader);
        Step step = driver.restart(number.c_str());
        if (step == Step::kAnew && !beginAsNewRun(driver)) return Step::kDone;
        return step;
      }
      case reply::kFileData:
        return driver.fail(VLM_ERROR_COMMAND_OUT_OF_PLACE, number.c_str());
      case reply::kError:
        return driver.transmitterError(reader);
      case reply::kCommandTwelve:
        return driver.fail(VLM_ERROR_COMMAND_12, ctx->channelPath.c_str());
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
  ListingPlan *plan_;
};

// The update exchange: requests until a reply command ends it; a listing
// is read into plan as it comes. The request ends here, so that its
// connection can carry the transfer.
int exchangeUpdate(const ProtocolDescriptor *descriptor, UpdateContext *ctx, int rootOnly,
                   ListingPlan *plan) {
  UpdateKind kind(rootOnly, plan);
  ExchangeDriver driver(ctx, descriptor, &kind);
  return driver.run();
}

int stopped(UpdateContext *ctx, const ListingPlan *plan) {
  reportStopped(ctx, plan->target);
  return -1;
}

}  // namespace

int runUpdate(UpdateContext *ctx) {
  beginRepeaterRun(ctx);
  const ProtocolDescriptor *descriptor = descriptorFor(14);
  if (descriptor == nullptr) {
    reportEvent(ctx, VLM_ERROR_VERSION, "14");
    return -1;
  }
  return updateTransaction(descriptor, ctx, 1);
}

int updateTransaction(const ProtocolDescriptor *descriptor, UpdateContext *ctx,
                      int rootOnly) {
  // The exchange, and the plan when its reply is a listing.
  ListingPlan plan;
  int result = exchangeUpdate(descriptor, ctx, rootOnly, &plan);
  if (result != 0 || !plan.staged) return result;
  return applyPlan(ctx, &plan);
}

int applyPlan(UpdateContext *ctx, ListingPlan *plan) {
  // Fetch; a check-only run stops after it, and a plan without contents
  // to fetch or changes to make is the channel being up to date.
  bool checkOnly = ctx->checkOnly != 0;
  if (!plan->fetchList.empty()) {
    if (fetchPlan(ctx, plan) != 0) return -1;
  } else if (checkOnly && ctx->bytesTotal > 0) {
    std::string counts =
        std::to_string(ctx->bytesFetched) + "/" + std::to_string(ctx->bytesTotal);
    reportEvent(ctx, VLM_EVENT_CHECK_RESULT, counts.c_str());
    ctx->updateSize = ctx->bytesTotal;
    return 0;
  } else if ((ctx->flags & KEEP_ATTRIBUTES) == 0 && plan->changes == 0) {
    reportEvent(ctx, VLM_EVENT_UP_TO_DATE, nullptr);
    reportEvent(ctx, VLM_EVENT_UPDATE_FINISHED, nullptr);
    return 0;
  }
  if (checkOnly) return 0;

  // The signature gate, the holding index, the install.
  if (signatureGate(ctx, ctx->security.get(), plan->newTree.get()) != 0) return stopped(ctx, plan);

  if (indexSave(ctx, plan->newTree.get(), ctx->holdingPath) != 0) return -1;
  std::string savings = savingsText(ctx->bytesFetched, ctx->bytesTotal);
  if (stopsOnAnswer(ctx, VLM_EVENT_CHANGES_RECEIVED, savings.c_str())) {
    // A holding index without an undo log reads as an install that was
    // cut short, which the next run's repair would complete: the update
    // declined here would be installed after all.
    deleteFile(ctx->holdingPath.c_str());
    return stopped(ctx, plan);
  }

  if (installFromHolding(ctx, std::move(plan->newTree)) != 0) return -1;
  reportEvent(ctx, VLM_EVENT_UPDATE_FINISHED, nullptr);
  return 0;
}

}  // namespace vz
