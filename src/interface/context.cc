// Opening and closing an update context, and the small context exports.
#include <cstring>
#include <memory>
#include <string>

#include "interface/export_guard.h"
#include "interface/run_guard.h"
#include "interface/thread_slot.h"
#include "net/transport.h"
#include "net/url.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "protocol/locale_codes.h"
#include "protocol/log_records.h"
#include "protocol/transmitter.h"
#include "protocol/update_context.h"
#include "security_binding/certificates.h"
#include "security_binding/security_library.h"
#include "store/index_tree.h"
#include "store/properties.h"
#include "store/state.h"

namespace vz {

namespace {

// Derived paths must fit the buffers of the Windows path limit.
constexpr std::size_t kPathBufferSize = 260;
// The longest name put under a metadata directory.
constexpr std::size_t kLongestMetaName = sizeof("\\properties.txt") - 1;

constexpr const char *kDoneEventName = "velmora.update";

// Guards the two variables below. The slot is allocated once and shared by all contexts in the
// process.
std::mutex thread_slot_mutex;
bool thread_slot_allocated = false;
unsigned thread_slot = 0;

std::string joinPath(const std::string &parent, const char *name) {
  return parent + platform::pathSeparator() + name;
}

// The longest name takes 15 characters with its separator, so a directory may have up to 244: 244
// + 15 is 259, which leaves one place for the terminator. A longer file name added to
// deriveMetaPaths must also be reflected in kLongestMetaName.
bool fitsPathBuffer(const std::string &directory) {
  return directory.size() + kLongestMetaName < kPathBufferSize;
}

// Derives the paths of the files that live in metaDir.
void deriveMetaPaths(UpdateContext *ctx) {
  // These paths are copies, so this must run again after each change of metaDir, as
  // vlmSetTidewellDirSuffix does.
  const std::string &meta = ctx->metaDir;
  ctx->propertiesPath = joinPath(meta, "properties.txt");
  ctx->indexPath = joinPath(meta, "index.vlm");
  ctx->holdingPath = joinPath(meta, "holding.vlm");
  ctx->undoLogPath = joinPath(meta, "undo.vlm");
  ctx->undoDir = joinPath(meta, "undo");
  ctx->cacheDir = joinPath(meta, "cache");
}

// Splits the "repeaters" property at every '|'; empty pieces between two
// '|' stay, an empty piece after the last one does not.
void loadRepeaters(UpdateContext *ctx) {
  const char *value = propGet(ctx->properties.get(), "repeaters", nullptr);
  if (value == nullptr) return;
  std::string_view rest(value);
  // "a||b|" gives "a", an empty piece and "b": after the last '|' nothing is left and the loop
  // ends.
  while (!rest.empty()) {
    std::size_t bar = rest.find('|');
    ctx->repeaters.emplace_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
}

// Reads path into table when the file exists; reports 1012 when it cannot.
bool loadPropertiesIfPresent(UpdateContext *ctx, HashTable *table,
                             const std::string &path) {
  // A missing file counts as success, because a directory that was never updated has no properties
  // yet.
  if (!platform::fileExists(path.c_str())) return true;
  if (readPropertiesFile(table, path.c_str()) == 0) return true;
  reportEvent(ctx, VLM_ERROR_READ_FILE, path.c_str());
  return false;
}

// Builds the context up to the point where it can fail only through
// reportEvent. Returns false after reporting; the caller releases ctx.
bool initContext(UpdateContext *ctx, const UpdateParams *params) {
  // These stay empty when no URL is given. That is allowed only without MULTI_CHANNEL, as
  // vlmInitUpdate has checked before.
  std::string transmitter;
  std::string channelPath;
  if (params->url != nullptr) {
    std::string scheme, path;
    if (parseUrl(params->url, &scheme, &transmitter, &path) != UrlParse::kOk) {
      reportEvent(ctx, VLM_ERROR_NO_TRANSMITTER, params->url);
      return false;
    }
    if (scheme != "http" && scheme != "https") {
      reportEvent(ctx, VLM_ERROR_VERSION, scheme.c_str());
      return false;
    }
    // Drops the first character of the path, so "/a/b" is kept as "a/b". The path must not be
    // empty here, or substr throws.
    channelPath = path.substr(1);
    ctx->transmitter = transmitter;
    ctx->channelPath = channelPath;
  }

  bool multiChannel = (ctx->flags & MULTI_CHANNEL) != 0;
  std::string metaRoot = joinPath(ctx->channelDir, ".tidewell");
  std::string meta = metaRoot;
  if (multiChannel) {
    std::string host = transmitter;
    std::size_t colon = host.find(':');
    // A colon cannot stand in a Windows file name. Host "h:8080" with channel name "c" gives the
    // directory "h@8080@c", so channels of different hosts or ports stay apart.
    if (colon != std::string::npos) host[colon] = '@';
    ctx->channelName = channelNameOf(channelPath);
    meta = joinPath(metaRoot, (host + "@" + ctx->channelName).c_str());
  }
  std::string multiRoot = joinPath(meta, "root");
  // With several channels the root directory is the longer path, by 5 characters, so it is the one
  // tested and metaDir may then have at most 239. The test comes before any of these paths is
  // stored in the context.
  if (!fitsPathBuffer(multiChannel ? multiRoot : meta)) {
    reportEvent(ctx, VLM_ERROR_INIT, "directory path too long");
    return false;
  }
  ctx->metaRootDir = metaRoot;
  ctx->metaDir = meta;
  // The shared properties lie in metaRoot, above the directories of the single channels, so every
  // channel under the same channelDir reads the same file. The table must exist before the load
  // below fills it.
  if (multiChannel) {
    ctx->multiRootDir = multiRoot;
    ctx->sharedPropertiesPath = joinPath(metaRoot, "properties.txt");
    ctx->multiChannelProperties.reset(hashCreateText());
  }
  deriveMetaPaths(ctx);

  bool loaded =
      loadPropertiesIfPresent(ctx, ctx->properties.get(), ctx->propertiesPath) &&
      (!multiChannel ||
       loadPropertiesIfPresent(ctx, ctx->sharedProperties(), ctx->sharedPropertiesPath));
  if (!loaded) {
    reportEvent(ctx, VLM_ERROR_INIT, "failed to load channel properties");
    return false;
  }

  // Creates the root only inside a metadata directory that already exists; opening a context for a
  // channel never used before leaves the disk as it was.
  if (multiChannel && platform::isDirectory(ctx->metaDir.c_str()) &&
      !platform::isDirectory(ctx->multiRootDir.c_str()) &&
      !platform::makeDirectory(ctx->multiRootDir.c_str())) {
    reportEvent(ctx, VLM_ERROR_INIT, "failed to create -multi root dir");
    return false;
  }

  propSet(ctx->parameters.get(), "L_L", languageCode());
  propSet(ctx->parameters.get(), "L_C", countryCode());
  propSet(ctx->parameters.get(), "update.sdk", "1");

  ctx->doneEvent.reset(platform::namedEventOpen(kDoneEventName));
  if (ctx->doneEvent == nullptr || !ensureThreadSlot()) {
    reportEvent(ctx, VLM_ERROR_INIT, "init synchronization");
    return false;
  }

  // A missing security library does not stop the context from opening. The pointer stays null, and
  // the certificate exports test for that.
  ctx->security.reset(securityLoad());
  // The certificate queries answer for the last verified signer from the
  // start; a stored text that no longer decodes leaves the record empty.
  if (ctx->security != nullptr) {
    if (const char *certificate = propGet(ctx->properties.get(), "signed.cert", nullptr)) {
      certDecode(ctx->security.get(), certificate, static_cast<int>(std::strlen(certificate)),
                 &ctx->security->signer, ctx->security->issuerFields,
                 ctx->security->subjectFields, true);
    }
  }

  loadRepeaters(ctx);

  // Must come after the properties were loaded, so that the URL given now replaces the stored one.
  // The dirty mark makes vlmTermUpdate save it.
  if (params->url != nullptr) {
    propSet(ctx->properties.get(), "url", params->url);
    propSet(ctx->properties.get(), "transmitter", ctx->transmitter->c_str());
    propSet(ctx->properties.get(), "channel", ctx->channelPath.c_str());
    ctx->propertiesDirty = 1;
  }
  return true;
}

}  // namespace

// A failed allocation leaves the flag false, so the next call tries again; after a success later
// calls only read the flag.
bool ensureThreadSlot() {
  std::lock_guard<std::mutex> guard(thread_slot_mutex);
  if (!thread_slot_allocated) {
    thread_slot_allocated = platform::threadSlotAllocate(&thread_slot);
  }
  return thread_slot_allocated;
}

// The index means something only after ensureThreadSlot has returned true; before that it is just
// the initial 0.
unsigned threadSlotIndex() {
  std::lock_guard<std::mutex> guard(thread_slot_mutex);
  return thread_slot;
}

}  // namespace vz

using namespace vz;

// Returns a context that the caller owns and must give to vlmTermUpdate, or null. Without params,
// callback or directory it fails silently; later failures go through the callback. The unique_ptr
// frees a half-built context on every early return.
extern "C" UpdateContext *vlmInitUpdate(const UpdateParams *params) {
  return vz::guarded(nullptr, [&]() -> UpdateContext * {
    if (params == nullptr || params->callback == nullptr ||
        params->directory == nullptr) {
      return nullptr;
    }
    std::string directory(params->directory);
    // Removes all trailing separators so that joined paths do not get two in a row. A path made
    // only of separators ends up empty and is refused below.
    while (!directory.empty() && directory.back() == platform::pathSeparator()) {
      directory.pop_back();
    }
    if (directory.empty() || !platform::isDirectory(directory.c_str())) {
      // Calls the callback directly, since there is no context yet that reportEvent could use.
      params->callback(VLM_ERROR_INIT, "directory does not exist",
                       params->userData);
      return nullptr;
    }
    if ((params->flags & MULTI_CHANNEL) != 0 && params->url == nullptr) {
      params->callback(VLM_ERROR_INIT, "url required for MULTI_CHANNEL update",
                       params->userData);
      return nullptr;
    }

    auto ctx = std::make_unique<UpdateContext>();
    ctx->channelDir = directory;
    ctx->callback = params->callback;
    if (params->userAgent != nullptr) ctx->userAgent = params->userAgent;
    ctx->userData = params->userData;
    ctx->properties.reset(hashCreateText());
    ctx->parameters.reset(hashCreateText());
    ctx->authCallback = params->authCallback;
    ctx->proxyAuthCallback = params->proxyAuthCallback;
    ctx->flags = params->flags;
    ctx->timeoutMs = params->timeoutMs;

    // A context that could not be built has nothing worth saving.
    if (!initContext(ctx.get(), params)) return nullptr;
    return ctx.release();
  });
}

// Waits, saves, then deletes, and the order matters: the cancellers still use the context, and
// saving and reporting need its paths and callback. A failed save is reported, but the context is
// freed all the same, so the pointer is dead after this call.
extern "C" void vlmTermUpdate(UpdateContext *ctx) {
  vz::guarded([&] {
    if (ctx == nullptr) return;
    // The canceller of a run that has just returned may still be inside the
    // context; it leaves at its next look at the run.
    while (ctx->cancellersInside.load() != 0) platform::sleepMillis(1);
    // Writes only when there is something new, either changed properties or added local files.
    if ((ctx->propertiesDirty || ctx->localFilesAdded) && !ctx->propertiesPath.empty() &&
        saveState(ctx) != 0) {
      reportEvent(ctx, VLM_ERROR_WRITE, ctx->propertiesPath.c_str());
    }
    delete ctx;
  });
}

extern "C" int vlmVersion(void) { return 0x40006; }

// Moves the metadata to a sibling of the default directory: suffix "x" gives ".tidewell.x" in
// channelDir. Separators are refused so that the result stays a single directory name. Only
// metaDir and the paths derived from it change; properties already loaded stay in memory and are
// not read again.
extern "C" int vlmSetTidewellDirSuffix(UpdateContext *ctx,
                                       const char *suffix) {
  return vz::guarded(-1, [&]() -> int {
    // A run in progress reads and writes its metadata where it began.
    if (ctx == nullptr || suffix == nullptr || std::strchr(suffix, '\\') ||
        std::strchr(suffix, '/') || runGoesOn(ctx)) {
      return -1;
    }
    std::string meta = ctx->channelDir + platform::pathSeparator() + ".tidewell." + suffix;
    // Tested before anything is assigned, so a refused suffix leaves the context with its former
    // paths.
    if (!fitsPathBuffer(meta)) return -1;
    ctx->metaDir = meta;
    deriveMetaPaths(ctx);
    return 0;
  });
}

// A negative rate is refused and the former value stays; 0 is accepted and stored like any other.
extern "C" int vlmSetMaxReceiveRate(UpdateContext *ctx, int bytesPerSecond) {
  return vz::guarded(-1, [&]() -> int {
    if (ctx == nullptr || bytesPerSecond < 0) return -1;
    ctx->maxReceiveRate = bytesPerSecond;
    return 0;
  });
}

// Follows the same rule as the receive rate, but is kept in its own field, so the two limits are
// set independently.
extern "C" int vlmSetMaxTransmitRate(UpdateContext *ctx, int bytesPerSecond) {
  return vz::guarded(-1, [&]() -> int {
    if (ctx == nullptr || bytesPerSecond < 0) return -1;
    ctx->maxTransmitRate = bytesPerSecond;
    return 0;
  });
}
