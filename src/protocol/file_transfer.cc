// The getfiles exchange: the update transaction's send loop with the
// differences of a file transfer, the reply commands of a getfiles reply,
// and the file data that they carry.
#include "protocol/file_transfer.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "io/write_buffer.h"
#include "net/http_request.h"
#include "protocol/exchange.h"
#include "protocol/fetch_list.h"
#include "protocol/getfiles_request.h"
#include "protocol/progress.h"
#include "protocol/protocol_descriptor.h"
#include "protocol/redirect.h"
#include "protocol/repeaters.h"
#include "protocol/update_context.h"
#include "store/file_utils.h"
#include "store/properties.h"
#include "util/text.h"

namespace vz {

namespace {

constexpr unsigned kCompressed = 0x0001;
// Lengths and offsets of records are u32 on the wire; contents are below
// 2 GiB, so a larger one is a malformed record.
constexpr std::uint32_t kMaxRecordValue = 0x7FFFFFFF;

// Where one transfer stands across its nested calls: restarts after a
// repeater change and passes that stored nothing.
struct TransferDepth {
  int restarts = 0;
  int idlePasses = 0;
};

int transferAt(const ProtocolDescriptor *descriptor, UpdateContext *ctx, PtrVector *fetchList,
               HashTable *scheduled, HashTable *localByChecksum, int allowDelta,
               TransferDepth depth);

// A one-character text whose code is the command, as the events of
// misplaced commands carry it.
std::string commandCharacter(int command) {
  return std::string(1, static_cast<char>(command)).c_str();
}

// NewAttempt: again in this call, on the same host; OtherHost: again in
// this call after the connect target changed; OtherPass: the next getfiles
// request in this call, for the files a reply left out.
enum class Next { Continue, NextPass, NewAttempt, OtherHost, OtherPass, Done };

class GetfilesAttempt {
 public:
  GetfilesAttempt(const ProtocolDescriptor *descriptor, UpdateContext *ctx, PtrVector *fetchList,
                  HashTable *scheduled, HashTable *localByChecksum, int allowDelta,
                  TransferDepth depth)
      : descriptor_(descriptor), ctx_(ctx), fetchList_(fetchList), scheduled_(scheduled),
        local_(localByChecksum), allowDelta_(allowDelta), depth_(depth) {}
  ~GetfilesAttempt() { httpEndRequest(request_); }

  int run() {
    for (;;) {
      if (!setUp()) return -1;
      Next next = sendLoop();
      if (next != Next::NewAttempt && next != Next::OtherHost && next != Next::OtherPass) {
        return result_;
      }
      httpEndRequest(request_);
      request_ = nullptr;
      // Credentials belong to the host they were given for; a new pass
      // asks for them again, as a new exchange does.
      if (next != Next::NewAttempt) credentials_ = TransmitterCredentials();
    }
  }

 private:
  bool setUp() {
    WriteBuffer *buffer = bufNew();
    int encoded = encodeGetfilesRequest(descriptor_, ctx_, buffer, fetchList_, allowDelta_);
    body_ = takeBody(buffer);
    const char *path = descriptor_->version < 13 ? ctx_->channelName.get()
                                                 : ctx_->channelUrlPath.get();
    request_ = encoded < 0 ? nullptr
                           : httpCreateRequest(ctx_->transport, ctx_->connectHost.get(),
                                               ctx_->connectPort, path != nullptr ? path : "");
    if (request_ == nullptr) {
      reportEvent(ctx_, VLM_ERROR_NO_CONNECTION, ctx_->connectHost.get());
      return false;
    }
    encodeForProxy(request_, &body_);
    target_ = targetOf(request_);
    sslState_ = hasSslProperty() ? ctx_->security : nullptr;
    keepAliveRetry_ = false;
    return true;
  }

  bool hasSslProperty() { return propGet(ctx_->properties, "ssl", nullptr) != nullptr; }

  Next fail(int code, const char *message) {
    reportEvent(ctx_, code, message);
    result_ = -1;
    return Next::Done;
  }

  Next stop() {
    reportStopped(ctx_, target_);
    result_ = -1;
    return Next::Done;
  }

  Next readFailed(ReadBuffer *reader) {
    reportReadFailure(ctx_, reader, target_);
    result_ = -1;
    return Next::Done;
  }

  // The same transfer again, after the connect target changed on the
  // transmitter's word (a new list, a redirect).
  Next restart(const char *why) {
    if (depth_.restarts >= kMaxRestarts) return fail(VLM_ERROR_COMMAND_OUT_OF_PLACE, why);
    httpEndRequest(request_);
    request_ = nullptr;
    TransferDepth next = depth_;
    next.restarts++;
    result_ = transferAt(descriptor_, ctx_, fetchList_, scheduled_, local_, allowDelta_, next);
    return Next::Done;
  }

  // Another repeater, or a redirect from the transmitter; on the transmitter
  // itself there is nowhere else to go. Continue when nothing changed.
  Next failover() {
    if (!ctx_->usingRepeater) return Next::Continue;
    std::string host(ctx_->connectHost.get());
    // Another repeater of the list is not counted against kMaxRestarts:
    // each is tried once per run, so the list bounds these moves.
    if (dropRepeater(ctx_, host.c_str(), ctx_->connectPort)) return Next::OtherHost;
    if (redirectTransaction(descriptor_, ctx_) == 1) return restart("failover");
    return Next::Continue;
  }

  Next connect() {
    if (keepAliveRetry_) {
      keepAliveRetry_ = false;
      return Next::Continue;
    }
    if (stopsOnAnswer(ctx_, VLM_EVENT_CONNECTING, target_.c_str())) return stop();
    int r = httpOpen(ctx_->properties, request_, sslState_, &ctx_->bytesReceived);
    switch (r) {
      case 0:
        return Next::Continue;
      case -8:
        return stop();
      case -10:
      case -2:
      case -3:
      case -4:
        if (Next moved = failover(); moved != Next::Continue) return moved;
        return fail(r == -2 ? VLM_ERROR_HOST_NOT_FOUND : VLM_ERROR_NO_CONNECTION,
                    target_.c_str());
      case 407:
        return fail(VLM_ERROR_REQUEST, "407");
      default:
        return Next::Continue;
    }
  }

  void setHeaders() {
    if (httpViaProxy(request_)) httpSetHeader(request_, "Content-Encoding", "true");
    httpSetHeader(request_, "Pragma", "no-cache");
    httpSetHeader(request_, "Content-type", "application/velmora");
    // The getfiles request type keeps its own number at every version.
    httpSetHeader(request_, "Request-type", "getfiles/3");
    if (ctx_->maxReceiveRate > 0) {
      httpSetHeader(request_, "transfer-rate", std::to_string(ctx_->maxReceiveRate).c_str());
    }
    credentials_.prepare(ctx_, descriptor_->version);
    if (!credentials_.authorization().empty()) {
      httpSetHeader(request_, "Authorization", credentials_.authorization().c_str());
    }
  }

  Next sendLoop() {
    for (;;) {
      httpClearHeaders(request_);
      Next next = connect();
      if (next == Next::NextPass) continue;
      if (next != Next::Continue) return next;
      if (hasSslProperty() && sslState_ == nullptr) {
        return fail(VLM_ERROR_SSL, target_.c_str());
      }
      setHeaders();
      if (sendRequest(ctx_, request_, body_, sslState_, target_) != SendResult::kSent) {
        result_ = -1;
        return Next::Done;
      }
      int status = -1;
      switch (httpReadResponse(request_, &status)) {
        case 0:
          break;
        case -8:
          return stop();
        case -5:
          return fail(VLM_ERROR_ENDED_EARLY, target_.c_str());
        case 407:
          return fail(VLM_ERROR_AUTHENTICATION, "Name/Password");
        case 503:
          reportEvent(ctx_, VLM_ERROR_AUTHENTICATION, "Authentication Method");
          return stop();
        default:
          return fail(VLM_ERROR_REQUEST, "bad reply");
      }
      if (status == 401 &&
          credentials_.onChallenge(ctx_, httpGetHeader(request_, "WWW-Authenticate"))) {
        continue;
      }
      if (status == 500) return fail(VLM_ERROR_NO_CONNECTION, target_.c_str());
      if (status == -1) continue;
      switch (httpStatus(request_)) {
        case 401: {
          const char *challenge = httpGetHeader(request_, "WWW-Authenticate");
          return fail(VLM_ERROR_AUTHENTICATION, challenge != nullptr ? challenge : "");
        }
        case 407:
          if (httpGetHeader(request_, "Proxy-Connection") != nullptr) {
            keepAliveRetry_ = true;
            continue;
          }
          return Next::NewAttempt;
        default:
          return readReply();
      }
    }
  }

  Next readReply() {
    if (stopsOnAnswer(ctx_, VLM_EVENT_REPLY, target_.c_str())) return stop();
    ReadBuffer *reader = httpReader(request_);
    int command = 0;
    int header = readReplyHeader(ctx_, reader, &command);
    if (header == -1) {
      result_ = -1;
      return Next::Done;
    }
    if (header < 0) return readFailed(reader);
    return onCommand(reader, command);
  }

  Next onCommand(ReadBuffer *reader, int command) {
    switch (command) {
      case 1: {
        std::uint16_t version = 0;
        if (rdReadU16(reader, &version) < 0) return readFailed(reader);
        return fail(VLM_ERROR_VERSION, std::to_string(version).c_str());
      }
      case 2:
      case 3:
      case 5:
        return fail(VLM_ERROR_COMMAND_OUT_OF_PLACE, commandCharacter(command).c_str());
      case 4:
      case 6: {
        std::uint16_t code = 0;
        if (command == 6 && rdReadU16(reader, &code) < 0) return readFailed(reader);
        if (ctx_->usingRepeater) {
          std::string host(ctx_->connectHost.get());
          dropRepeater(ctx_, host.c_str(), ctx_->connectPort);
          return Next::OtherHost;
        }
        if (command == 4) return fail(VLM_ERROR_NO_SUCH_CHANNEL, ctx_->channelPath.get());
        return fail(VLM_ERROR_TRANSMITTER_CODE, std::to_string(code).c_str());
      }
      case 7:
        if (readRepeaterList(ctx_, reader) < 0) return readFailed(reader);
        return restart("7");
      case 9:
        return fileData(reader, command);
      case 10: {
        std::uint32_t code = 0;
        char *text = nullptr;
        if (rdReadU32(reader, &code) < 0 || rdReadString(reader, &text) < 0) {
          return readFailed(reader);
        }
        std::string message = std::to_string(static_cast<std::int32_t>(code)) + " (" + text + ")";
        std::free(text);
        return fail(VLM_ERROR_TRANSMITTER, message.c_str());
      }
      case 11:
        return ctx_->checkOnly ? checkResult(reader) : fileData(reader, command);
      default:
        return fail(VLM_ERROR_UNKNOWN_COMMAND, commandCharacter(command).c_str());
    }
  }

  Next checkResult(ReadBuffer *reader) {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    if (rdReadU32(reader, &a) < 0 || rdReadU32(reader, &b) < 0) return readFailed(reader);
    ctx_->updateSize = static_cast<std::int32_t>(b);
    std::string text = std::to_string(static_cast<std::int32_t>(b)) + "/" +
                       std::to_string(static_cast<std::int32_t>(a));
    reportEvent(ctx_, VLM_EVENT_CHECK_RESULT, text.c_str());
    result_ = 0;
    return Next::Done;
  }

  // The list's entry for checksum, removed; null when it has none. Found by
  // checksum, whatever match function the list was made with.
  void *removeFromList(const Checksum &checksum) {
    for (int i = 0; i < vecCount(fetchList_); i++) {
      const auto *entry = static_cast<const FetchEntry *>(vecAt(fetchList_, i));
      if (checksumEquals(entry->checksum, checksum)) return vecRemoveAt(fetchList_, i);
    }
    return nullptr;
  }

  std::uint32_t listTotal() {
    std::int64_t sum = 0;
    for (int i = 0; i < vecCount(fetchList_); i++) {
      const auto *entry = static_cast<const FetchEntry *>(vecAt(fetchList_, i));
      sum += std::int64_t{entry->size} - entry->offset;
    }
    if (sum < 0) return 0;
    return sum > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sum);
  }

  Next fileData(ReadBuffer *reader, int command) {
    std::uint32_t records = 0;
    std::uint32_t total = 0;
    if (rdReadU32(reader, &records) < 0 || rdReadU32(reader, &total) < 0) {
      return readFailed(reader);
    }
    if (makeDirectory(ctx_->cacheDir.get()) != 0) {
      return fail(VLM_ERROR_MAKE_DIRECTORY, ctx_->cacheDir.get());
    }
    if (static_cast<std::int32_t>(total) < 0) total = listTotal();
    if (progressStart(ctx_, total) != 0) return stop();
    int stored = 0;
    for (std::uint32_t i = 0; i < records; i++) {
      Next next = fileRecord(reader, &stored);
      if (next != Next::Continue) return next;
    }
    progressEnd(ctx_);
    httpEndRequest(request_);
    request_ = nullptr;
    if (vecCount(fetchList_) == 0) {
      result_ = 0;
      return Next::Done;
    }
    // The transmitter left files out: ask for them whole, for as long as
    // passes bring something; passes that bring nothing are bounded. The
    // next pass is a new attempt in this call, so that a transmitter
    // bringing one file a pass does not nest a call per file.
    depth_.idlePasses = stored > 0 ? 0 : depth_.idlePasses + 1;
    if (depth_.idlePasses >= kMaxIdlePasses) {
      return fail(VLM_ERROR_COMMAND_OUT_OF_PLACE, std::to_string(command).c_str());
    }
    allowDelta_ = 0;
    return Next::OtherPass;
  }

  Next fileRecord(ReadBuffer *reader, int *stored) {
    std::uint8_t kind = 0;
    std::uint16_t flags = 0;
    Checksum checksum{};
    if (rdReadU8(reader, &kind) < 0 || rdReadU16(reader, &flags) < 0 ||
        rdReadU64(reader, &checksum.first) < 0 || rdReadU64(reader, &checksum.second) < 0) {
      return readFailed(reader);
    }
    if (checksum.first == 0 || checksum.second == 0) {
      return fail(VLM_ERROR_ENDED_EARLY, target_.c_str());
    }
    auto *entry = static_cast<FetchEntry *>(checksumTableGet(scheduled_, checksum));
    if (entry == nullptr) {
      UniqueText urn(urnText(checksum));
      return fail(VLM_ERROR_UNREQUESTED_FILE, urn.get());
    }
    Checksum old{};
    bool delta = kind == 2 || kind == 3;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    if (delta && (rdReadU64(reader, &old.first) < 0 || rdReadU64(reader, &old.second) < 0)) {
      return readFailed(reader);
    }
    if ((kind == 1 || kind == 3) && rdReadU32(reader, &offset) < 0) return readFailed(reader);
    if (rdReadU32(reader, &length) < 0) return readFailed(reader);
    if (offset > kMaxRecordValue || length > kMaxRecordValue) {
      return fail(VLM_ERROR_ENDED_EARLY, target_.c_str());
    }
    auto wireLength = static_cast<std::int32_t>(length);
    auto from = static_cast<std::int32_t>(offset);
    bool compressed = (flags & kCompressed) != 0;
    std::int32_t receiveLength = wireLength;
    if (compressed) {
      if (rdBeginInflate(reader, wireLength) != 0) return fail(VLM_ERROR_READ, entry->path);
      receiveLength = entry->size > from ? entry->size - from : 0;
    }
    if (stopsOnAnswer(ctx_, VLM_EVENT_STORING_FILE, entry->path)) return stop();
    int r = receiveFile(ctx_, reader, entry, flags, checksum, delta ? &old : nullptr, from,
                        receiveLength, local_);
    switch (r) {
      case kReceiveStored:
        ctx_->bytesFetched += wireLength;
        ctx_->bytesTotal += entry->size;
        std::free(removeFromList(checksum));
        std::free(checksumTableRemove(scheduled_, checksum));
        ++*stored;
        break;
      case kReceiveRetry:
        break;
      case kReceiveStopped:
        return stop();
      default:
        result_ = -1;
        return Next::Done;
    }
    if (compressed) rdEndInflate(reader);
    return Next::Continue;
  }

  const ProtocolDescriptor *descriptor_;
  UpdateContext *ctx_;
  PtrVector *fetchList_;
  HashTable *scheduled_;
  HashTable *local_;
  int allowDelta_;
  TransferDepth depth_;
  std::string body_;
  HttpRequest *request_ = nullptr;
  std::string target_;
  SecurityState *sslState_ = nullptr;
  TransmitterCredentials credentials_;
  bool keepAliveRetry_ = false;
  int result_ = -1;
};

int transferAt(const ProtocolDescriptor *descriptor, UpdateContext *ctx, PtrVector *fetchList,
               HashTable *scheduled, HashTable *localByChecksum, int allowDelta,
               TransferDepth depth) {
  GetfilesAttempt attempt(descriptor, ctx, fetchList, scheduled, localByChecksum, allowDelta,
                          depth);
  return attempt.run();
}

}  // namespace

int getfilesTransaction(const ProtocolDescriptor *descriptor, UpdateContext *ctx,
                        PtrVector *fetchList, HashTable *scheduled,
                        HashTable *localByChecksum, int allowDelta) {
  if (vecCount(fetchList) == 0) {
    reportEvent(ctx, VLM_EVENT_UP_TO_DATE, nullptr);
    return -1;
  }
  return transferAt(descriptor, ctx, fetchList, scheduled, localByChecksum, allowDelta,
                    TransferDepth{});
}

}  // namespace vz
