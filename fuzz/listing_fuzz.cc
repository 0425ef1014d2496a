// An update listing is outside input that decides where files are written.
// Whatever the bytes, applying them (in a normal run, a check-only run or
// prepare mode, at each protocol version) ends without a crash, nothing
// appears outside the channel directory (the scratch directory that holds
// the channel holds nothing else afterwards), and nothing of the listing
// reaches the metadata: the context works in ".tidewell.fuzz" beside a
// ".tidewell" of another context, which must stay as it was, no entry of
// the channel carries a metadata name, and the context's own metadata holds
// no entry moved out of a listed entry's way and a readable index.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "platform/testing/memory_file_system.h"
#include "protocol/protocol_descriptor.h"
#include "protocol/update_context.h"
#include "protocol/update_listing.h"
#include "store/file_utils.h"
#include "store/index_file.h"
#include "store/index_tree.h"
#include "vezuru.h"

namespace {

int VEZURU_CALL ignoreEvent(int, const char *, void *) { return 0; }

// The listing is under test, not the network: planned contents are "fetched"
// by nothing, successfully or not, so that the install meets missing
// holding files too.
int fetchNothing(const vz::ProtocolDescriptor *, UpdateContext *, vz::FetchList *,
                 const vz::NodesByChecksum *, int) {
  return 0;
}
int fetchFails(const vz::ProtocolDescriptor *, UpdateContext *, vz::FetchList *,
               const vz::NodesByChecksum *, int) {
  return -1;
}

// Every file of a run lives in memory.
vz::platform::MemoryFileSystem memory;

const std::string &scratch() {
  static const std::string dir = "/scratch";
  return dir;
}

// The listing bytes live outside the scratch directory, so that it can be
// checked to hold the channel only.
const std::string &listingFile() {
  static const std::string path = scratch() + ".listing";
  return path;
}

bool writeBytes(const std::string &path, const void *data, std::size_t size) {
  int fd = vz::openWrite(path.c_str());
  if (fd < 0) return false;
  vz::IoHandle *out = vz::ioOpenFile(fd);
  bool written = size == 0 || vz::ioWrite(out, data, static_cast<int>(size)) == static_cast<int>(size);
  vz::ioClose(out);
  return written;
}

// The names of directory path; empty when it cannot be listed.
std::vector<std::string> namesIn(const std::string &path) {
  return vz::listDirectory(path.c_str()).value_or(std::vector<std::string>{});
}

// Written apart from the library's own rules: ".tidewell", or ".tidewell"
// and a dot and more, in any letter case; Windows drops the dots and blanks
// at a name's end. ".tidewellx" is an ordinary name.
bool looksLikeMetadata(std::string name) {
  static const std::string kRoot = ".tidewell";
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.size() < kRoot.size()) return false;
  for (std::size_t i = 0; i < kRoot.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != kRoot[i]) return false;
  }
  return name.size() == kRoot.size() || name[kRoot.size()] == '.';
}

// True when some entry below dir (a directory of the channel; at the top
// the two metadata directories aside) has a metadata name.
bool metadataNameBelow(const std::string &dir, bool top) {
  for (const std::string &name : namesIn(dir)) {
    if (top && (name == ".tidewell" || name == ".tidewell.fuzz")) continue;
    if (looksLikeMetadata(name)) return true;
    std::string path = dir + "/" + name;
    if (vz::isDirectory(path.c_str()) && metadataNameBelow(path, false)) return true;
  }
  return false;
}

const char kSentinel[] = "another context's metadata";

// What the run left in the metadata is the library's own.
bool metadataIsUntouched(const std::string &channel, UpdateContext *ctx) {
  std::string other = channel + "/.tidewell";
  std::vector<std::string> names = namesIn(other);
  if (names.size() != 1 || names[0] != "sentinel") return false;
  std::string sentinel = other + "/sentinel";
  char content[sizeof kSentinel] = {};
  int fd = vz::openRead(sentinel.c_str());
  if (fd < 0) return false;
  vz::IoHandle *in = vz::ioOpenFile(fd);
  int got = vz::ioRead(in, content, sizeof content);
  vz::ioClose(in);
  if (got != static_cast<int>(sizeof kSentinel) - 1 ||
      std::string(content) != kSentinel) {
    return false;
  }
  if (metadataNameBelow(channel, true)) return false;
  for (const std::string &name : namesIn(ctx->metaDir)) {
    if (name[0] == '~') return false;
  }
  if (vz::pathExists(ctx->indexPath.c_str())) {
    vz::IndexNode *index = vz::indexLoad(ctx, ctx->indexPath);
    if (index == nullptr) return false;
    vz::treeFree(index);
  }
  return true;
}

}  // namespace

// The first byte picks the mode (bits 0-1: normal, check-only, prepare),
// the protocol version (bits 2-3: 14, 13, 12) and whether the fetch of
// planned contents succeeds (bit 4); the rest is the listing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  static const int kVersions[] = {14, 13, 12, 14};
  int mode = data[0] & 3;
  int version = kVersions[(data[0] >> 2) & 3];
  vz::setListingFetcher((data[0] & 0x10) != 0 ? fetchNothing : fetchFails);
  if (!writeBytes(listingFile(), data + 1, size - 1)) return 0;

  vz::removeTree(scratch().c_str());
  std::string channel = scratch() + "/channel";
  if (vz::makeDirectories("/", (scratch().substr(1) + "/channel").c_str()) != 0) return 0;
  UpdateParams params{};
  params.directory = channel.c_str();
  params.callback = ignoreEvent;
  UpdateContext *ctx = vlmInitUpdate(&params);
  if (ctx == nullptr) __builtin_trap();
  vz::makeDirectory(ctx->metaDir.c_str());
  writeBytes(ctx->metaDir + "/sentinel", kSentinel, sizeof kSentinel - 1);
  if (vlmSetTidewellDirSuffix(ctx, "fuzz") != 0) __builtin_trap();
  vz::makeDirectory(ctx->metaDir.c_str());
  ctx->index.reset(vz::treeNewDirectory(nullptr, 0));
  vz::indexSave(ctx, ctx->index.get(), ctx->indexPath);
  ctx->checkOnly = mode == 1;
  ctx->prepareMode = mode == 2;

  vz::IoHandle *in = vz::ioOpenFile(vz::openRead(listingFile().c_str()));
  vz::ReadBuffer *reader = vz::rdNew(in);
  vz::applyUpdateListing(vz::descriptorFor(version), ctx, reader, "fuzz");
  vz::rdFree(reader);
  vz::ioClose(in);
  ctx->propertiesDirty = 0;
  bool untouched = metadataIsUntouched(channel, ctx);
  vlmTermUpdate(ctx);
  if (!untouched) __builtin_trap();

  if (namesIn(scratch()) != std::vector<std::string>{"channel"}) __builtin_trap();
  return 0;
}
