// The getfiles exchange: what it sends, the reply commands of a getfiles
// reply and the file data that they carry; the exchange driver runs the
// send loop.
#include "protocol/file_transfer.h"

#include <string>

#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "io/write_buffer.h"
#include "net/http_request.h"
#include "protocol/exchange_driver.h"
#include "protocol/fetch_list.h"
#include "protocol/getfiles_request.h"
#include "protocol/progress.h"
#include "protocol/protocol_descriptor.h"
#include "protocol/redirect.h"
#include "protocol/repeaters.h"
#include "protocol/reply_commands.h"
#include "protocol/update_context.h"
#include "store/file_utils.h"
#include "util/text.h"

namespace vz {

namespace {

// Lengths and offsets of records are u32 on the wire; contents are below
// 2 GiB, so a larger one is a malformed record.
constexpr std::uint32_t kMaxRecordValue = 0x7FFFFFFF;

// A one-character text whose code is the command, as the events of
// misplaced commands carry it.
std::string commandCharacter(int command) {
  // Going through c_str ends the text at a zero byte, so command 0 gives an empty text rather than
  // one holding a NUL.
  return std::string(1, static_cast<char>(command)).c_str();
}

// The getfiles exchange: the fetch list goes out, file records come back,
// pass after pass while the transmitter leaves files out.
class GetfilesKind final : public ExchangeKind {
 public:
  GetfilesKind(FetchList *fetchList, const NodesByChecksum *localByChecksum, int allowDelta)
      : ExchangeKind(kPartOfRun | kUsesSslProperty | kSendsCredentials | kPacesReplies),
        fetchList_(fetchList), local_(localByChecksum), allowDelta_(allowDelta) {}

  // Runs for each request, so a later pass sends the list as the last sweep left it, with the
  // current allowDelta_.
  int encodeBody(ExchangeDriver &driver, WriteBuffer *body) override {
    return encodeGetfilesRequest(driver.descriptor(), driver.context(), body, *fetchList_,
                                 allowDelta_);
  }

  // The getfiles request type keeps its own number at every version.
  std::string requestType(const ExchangeDriver &) const override { return "getfiles/3"; }

  Step failover(ExchangeDriver &driver) override { return driver.moveToOtherHost(false); }
  Step onEndedEarly(ExchangeDriver &driver) override { return driver.endedEarly(); }
  Step onServerError(ExchangeDriver &driver) override { return driver.hostFailed(); }

  Step onCommand(ExchangeDriver &driver, ReadBuffer *reader, int command) override {
    switch (command) {
      // The version is read only to name it in the event: this exchange does not change version,
      // so the command ends it.
      case reply::kSwitchVersion: {
        std::uint16_t version = 0;
        if (rdReadU16(reader, &version) < 0) return driver.readFailed(reader);
        return driver.fail(VLM_ERROR_VERSION, std::to_string(version).c_str());
      }
      case reply::kListing:
      case reply::kUpToDate:
      case reply::kSendIndex:
        return driver.fail(VLM_ERROR_COMMAND_OUT_OF_PLACE, commandCharacter(command).c_str());
      case reply::kNoChannel:
      case reply::kNoChannelCode:
        return driver.hostHasNoChannel(reader, command);
      case reply::kRepeaters:
        if (readRepeaterList(driver.context(), reader) < 0) return driver.readFailed(reader);
        return driver.restart(std::to_string(command).c_str());
      case reply::kFileData:
        return fileData(driver, reader, command);
      case reply::kError:
        return driver.transmitterError(reader);
      // One command code has two bodies: two numbers in a check-only run, file records in any
      // other.
      case reply::kCheckResult:
        return driver.context()->checkOnly ? checkResult(driver, reader)
                                           : fileData(driver, reader, command);
      default:
        return driver.fail(VLM_ERROR_UNKNOWN_COMMAND, commandCharacter(command).c_str());
    }
  }

 private:
  Step checkResult(ExchangeDriver &driver, ReadBuffer *reader) {
    UpdateContext *ctx = driver.context();
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    if (rdReadU32(reader, &a) < 0 || rdReadU32(reader, &b) < 0) return driver.readFailed(reader);
    ctx->updateSize = static_cast<std::int32_t>(b);
    // The text reverses the wire order: 3 followed by 5000 is reported as "5000/3", and 5000
    // becomes updateSize.
    std::string text = std::to_string(static_cast<std::int32_t>(b)) + "/" +
                       std::to_string(static_cast<std::int32_t>(a));
    reportEvent(ctx, VLM_EVENT_CHECK_RESULT, text.c_str());
    return driver.finish(0);
  }

  // Bytes still to come by the list's own account: entries of 1000 bytes with 640 held and 500
  // with none held give 360 + 500 = 860. The sum is 64-bit and clamped to the u32 range that
  // progressStart is given.
  std::uint32_t listTotal() {
    std::int64_t sum = 0;
    for (const FetchEntry &entry : *fetchList_) sum += std::int64_t{entry.size()} - entry.offset;
    if (sum < 0) return 0;
    return sum > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sum);
  }

  // What a reply stored leaves the list when its records end, also when
  // they end early.
  struct SweepEnd {
    FetchList *list;
    ~SweepEnd() { list->endSweep(); }
  };

  // Handles one pass: reads the record count and total, stores the records, then finishes, fails
  // or asks for another request with what is left of the list.
  Step fileData(ExchangeDriver &driver, ReadBuffer *reader, int command) {
    UpdateContext *ctx = driver.context();
    std::uint32_t records = 0;
    std::uint32_t total = 0;
    if (rdReadU32(reader, &records) < 0 || rdReadU32(reader, &total) < 0) {
      return driver.readFailed(reader);
    }
    // receiveFile requires the cache directory to exist, so it is made before the first record.
    if (makeDirectory(ctx->cacheDir.c_str()) != 0) {
      return driver.fail(VLM_ERROR_MAKE_DIRECTORY, ctx->cacheDir.c_str());
    }
    // A total with its top bit set is no usable size, so the list's own sum stands in for it.
    if (static_cast<std::int32_t>(total) < 0) total = listTotal();
    if (progressStart(ctx, total) != 0) return driver.stop();
    int stored = 0;
    {
      // The scope must close before the list is tested for emptiness below, since taken entries
      // count until the sweep. An early return sweeps too, so a later request does not ask again
      // for what this reply stored.
      SweepEnd sweepEnd{fetchList_};
      for (std::uint32_t i = 0; i < records; i++) {
        Step next = fileRecord(driver, reader, &stored);
        if (next != Step::kContinue) return next;
      }
    }
    progressEnd(ctx);
    driver.endRequest();
    if (fetchList_->empty()) {
      return driver.finish(0);
    }
    // The transmitter left files out: ask for them whole, for as long as
    // passes bring something; passes that bring nothing are bounded.
    idlePasses_ = stored > 0 ? 0 : idlePasses_ + 1;
    // With a limit of 8, seven idle passes in a row are repeated and the eighth fails. A reply
    // with no records counts as idle.
    if (idlePasses_ >= kMaxIdlePasses) {
      return driver.fail(VLM_ERROR_COMMAND_OUT_OF_PLACE, std::to_string(command).c_str());
    }
    allowDelta_ = 0;
    return Step::kAnew;
  }

  // Reads one record in wire order: kind, flags, checksum, the old checksum for deltas, the offset
  // for kinds that carry one, length, then data. The fields must be consumed exactly in this
  // order, or the data and the next record are misread. kContinue means that the reader is ready
  // for the next record.
  Step fileRecord(ExchangeDriver &driver, ReadBuffer *reader, int *stored) {
    UpdateContext *ctx = driver.context();
    std::uint8_t kind = 0;
    std::uint16_t flags = 0;
    Checksum checksum{};
    if (rdReadU8(reader, &kind) < 0 || rdReadU16(reader, &flags) < 0 ||
        rdReadU64(reader, &checksum.first) < 0 || rdReadU64(reader, &checksum.second) < 0) {
      return driver.readFailed(reader);
    }
    if (checksum.first == 0 || checksum.second == 0) {
      return driver.fail(VLM_ERROR_ENDED_EARLY, driver.target().c_str());
    }
    // Points into the list's vector; it stays valid through the record because nothing is added or
    // swept until the records end.
    const FetchEntry *entry = fetchList_->find(checksum);
    if (entry == nullptr) {
      return driver.fail(VLM_ERROR_UNREQUESTED_FILE, urnText(checksum).c_str());
    }
    Checksum old{};
    bool delta = kind == reply::kDeltaRecord || kind == reply::kDeltaFromOffsetRecord;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    if (delta && (rdReadU64(reader, &old.first) < 0 || rdReadU64(reader, &old.second) < 0)) {
      return driver.readFailed(reader);
    }
    // A delta from an offset passes both tests and so carries an old checksum and an offset; a
    // kind without an offset leaves it at 0.
    bool fromOffset = kind == reply::kContentRecord || kind == reply::kDeltaFromOffsetRecord;
    if (fromOffset && rdReadU32(reader, &offset) < 0) return driver.readFailed(reader);
    if (rdReadU32(reader, &length) < 0) return driver.readFailed(reader);
    // Checked before the casts below, where 0x80000000 would turn negative.
    if (offset > kMaxRecordValue || length > kMaxRecordValue) {
      return driver.fail(VLM_ERROR_ENDED_EARLY, driver.target().c_str());
    }
    auto wireLength = static_cast<std::int32_t>(length);
    auto from = static_cast<std::int32_t>(offset);
    bool compressed = (flags & reply::kCompressedRecord) != 0;
    std::int32_t receiveLength = wireLength;
    if (compressed) {
      if (rdBeginInflate(reader, wireLength) != 0) {
        return driver.fail(VLM_ERROR_READ, entry->path().c_str());
      }
      // The wire length counts compressed bytes, so the amount to receive comes from the entry:
      // size 1000 from offset 640 leaves 360. An offset at or past the size leaves 0.
      receiveLength = entry->size() > from ? entry->size() - from : 0;
    }
    if (stopsOnAnswer(ctx, VLM_EVENT_STORING_FILE, entry->path().c_str())) return driver.stop();
    int r = receiveFile(ctx, reader, entry, flags, checksum, delta ? &old : nullptr, from,
                        receiveLength, local_);
    switch (r) {
      case kReceiveStored:
        // The two counters differ by design: a 200-byte delta that yields a 1000-byte file adds
        // 200 here and 1000 to bytesTotal.
        ctx->bytesFetched += wireLength;
        ctx->bytesTotal += entry->size();
        // Comes after the last use of entry, whose file is null from here on; size would
        // dereference it.
        fetchList_->take(checksum);
        ++*stored;
        break;
      // The entry stays in the list and stored is not raised, so a later pass asks for this
      // content again.
      case kReceiveRetry:
        break;
      case kReceiveStopped:
        return driver.stop();
      default:
        // receiveFile has already reported the event, so the exchange ends without another.
        return driver.finish(-1);
    }
    // Ends the section for stored and retried records alike, since the next record's header lies
    // outside it.
    if (compressed) rdEndInflate(reader);
    return Step::kContinue;
  }

  FetchList *fetchList_;
  const NodesByChecksum *local_;
  // Cleared after a pass that leaves entries, and not set again during the exchange.
  int allowDelta_;
  // Passes in a row that stored nothing.
  int idlePasses_ = 0;
};

}  // namespace

int getfilesTransaction(const ProtocolDescriptor *descriptor, UpdateContext *ctx,
                        FetchList *fetchList, const NodesByChecksum *localByChecksum,
                        int allowDelta) {
  if (fetchList->empty()) {
    reportEvent(ctx, VLM_EVENT_UP_TO_DATE, nullptr);
    return -1;
  }
  // Declared before the driver, which holds a pointer to it, so it is destroyed after the driver.
  GetfilesKind kind(fetchList, localByChecksum, allowDelta);
  ExchangeDriver driver(ctx, descriptor, &kind);
  return driver.run();
}

}  // namespace vz
