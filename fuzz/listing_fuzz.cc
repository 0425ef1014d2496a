// An update listing is outside input that decides where files are written.
// Whatever the bytes, applying them (in a normal run, a check-only run or
// prepare mode, at each protocol version) ends without a crash, and nothing
// appears outside the channel directory: the scratch directory that holds
// the channel holds nothing else afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "interface/update_context.h"
#include "net/io_handle.h"
#include "protocol/protocol_descriptor.h"
#include "protocol/read_buffer.h"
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
int fetchNothing(const vz::ProtocolDescriptor *, UpdateContext *, vz::PtrVector *,
                 vz::HashTable *, vz::HashTable *, int) {
  return 0;
}
int fetchFails(const vz::ProtocolDescriptor *, UpdateContext *, vz::PtrVector *,
               vz::HashTable *, vz::HashTable *, int) {
  return -1;
}

const std::string &scratch() {
  static const std::string dir = "/tmp/listing_fuzz." + std::to_string(getpid());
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

struct Cleanup {
  ~Cleanup() {
    vz::removeTree(scratch().c_str());
    vz::deleteFile(listingFile().c_str());
  }
} cleanup;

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
  if (vz::makeDirectories("/tmp", (scratch().substr(5) + "/channel").c_str()) != 0) return 0;
  UpdateParams params{};
  params.directory = channel.c_str();
  params.callback = ignoreEvent;
  UpdateContext *ctx = vlmInitUpdate(&params);
  if (ctx == nullptr) __builtin_trap();
  vz::makeDirectory(ctx->metaDir.get());
  ctx->index = vz::treeNewDirectory(nullptr, 0);
  vz::indexSave(ctx, ctx->index, ctx->indexPath.get());
  ctx->checkOnly = mode == 1;
  ctx->prepareMode = mode == 2;

  vz::IoHandle *in = vz::ioOpenFile(vz::openRead(listingFile().c_str()));
  vz::ReadBuffer *reader = vz::rdNew(in);
  vz::applyUpdateListing(vz::descriptorFor(version), ctx, reader, "fuzz");
  vz::rdFree(reader);
  vz::ioClose(in);
  ctx->propertiesDirty = 0;
  vlmTermUpdate(ctx);

  int count = 0;
  char **names = vz::listDirectory(scratch().c_str(), &count);
  bool onlyChannel = count == 1 && std::string(names[0]) == "channel";
  vz::freeNameList(names, count);
  if (!onlyChannel) __builtin_trap();
  return 0;
}
