// A channel set up for install and undo tests: an old version on disk with
// its index, a new version as a holding index with its holding files, and a
// snapshot of the channel directory to compare against.
#ifndef VEZURU_TESTS_UNIT_STORE_INSTALL_FIXTURE_H
#define VEZURU_TESTS_UNIT_STORE_INSTALL_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "event_log.h"
#include "protocol/update_context.h"
#include "store/file_utils.h"
#include "store/holding_area.h"
#include "store/index_file.h"
#include "store/index_tree.h"
#include "store/install.h"
#include "temp_dir.h"
#include "test_context.h"
#include "util/checksum.h"

namespace vz::test {

// Channel path -> content; kDir marks a directory.
using Files = std::map<std::string, std::string>;
// A file whose content is exactly this text would be taken for a directory by every helper here,
// so no test content may equal it.
inline const std::string kDir = "<dir>";

// The caller owns the returned tree. The map's order puts a directory before the entries below it
// ("e" before "e/1"), so a listed parent is inserted first.
inline IndexNode *treeOf(const Files &files, unsigned mode = kNodeDefaultMode) {
  IndexNode *root = treeNewDirectory(nullptr, 0);
  for (const auto &[path, content] : files) {
    IndexNode *node =
        content == kDir
            ? treeNewDirectory(nullptr, 0)
            : treeNewFile(checksumOf(content.data(), content.size()), mode,
                          static_cast<std::int64_t>(content.size()), 0);
    // The root is taken anew from each insert, so the caller must use the returned pointer.
    root = treeInsert(root, path.c_str(), node);
  }
  return root;
}

// Tests call setOld() first, then write() for files the index should not list, then install(), or
// stage() when something must change before installFromHolding() runs. snapshot() before and after
// shows the effect on disk.
class ChannelFixture {
 public:
  // A failed open leaves ctx null, so tests check it before using any other member. The metadata
  // root is made before the directories that follow.
  explicit ChannelFixture(unsigned flags = 0, const char *url = nullptr) {
    ctx = openContext(dir.path(), flags, recordEvents, &events, url);
    if (ctx == nullptr) return;
    makeDirectory(ctx->metaRootDir.c_str());
    makeDirectory(ctx->metaDir.c_str());
    if (!ctx->multiRootDir.empty()) makeDirectory(ctx->multiRootDir.c_str());
    makeDirectory(ctx->cacheDir.c_str());
  }
  // Runs before the members are destroyed, so the directory and the event list still exist while
  // the context closes. A test that reopens the channel ends the old context itself and stores the
  // new one in ctx.
  ~ChannelFixture() {
    if (ctx != nullptr) vlmTermUpdate(ctx);
  }

  std::string local(const std::string &channelPath) const {
    return dir.file(channelPath);
  }

  void write(const Files &files) {
    for (const auto &[path, content] : files) {
      if (content == kDir) {
        makeDirectories(dir.path().c_str(), path.c_str());
        continue;
      }
      std::size_t slash = path.rfind('/');
      if (slash != std::string::npos) {
        makeDirectories(dir.path().c_str(), path.substr(0, slash).c_str());
      }
      writeFile(local(path), content);
    }
  }

  // The old version: on disk, as ctx->index and as "index.vlm".
  void setOld(const Files &files) {
    write(files);
    ctx->index.reset(treeOf(files));
    // A failed assertion here returns only from setOld(), not from the calling test.
    ASSERT_EQ(0, indexSave(ctx, ctx->index.get(), ctx->indexPath));
  }

  // Holding files for every content of files, and the holding index.
  UniqueTree stage(const Files &files, unsigned mode = kNodeDefaultMode) {
    UniqueTree tree(treeOf(files, mode));
    for (const auto &[path, content] : files) {
      if (content == kDir) continue;
      // The name comes from the checksum, so paths with equal content share one holding file: "x"
      // and "y", both "same", give one.
      writeFile(holdingFilePath(ctx, checksumOf(content.data(), content.size())),
                content);
    }
    // ASSERT_EQ needs a void function, hence EXPECT_EQ.
    EXPECT_EQ(0, indexSave(ctx, tree.get(), ctx->holdingPath));
    return tree;
  }

  int install(const Files &files, unsigned mode = kNodeDefaultMode) {
    return installFromHolding(ctx, stage(files, mode));
  }

  // The channel directory without its metadata.
  Files snapshot() const {
    Files files;
    collect("", &files);
    return files;
  }

  std::vector<int> codes() const {
    std::vector<int> list;
    for (const Event &event : events) list.push_back(event.code);
    return list;
  }
  bool hasEvent(int code, const std::string &message) const {
    return std::any_of(events.begin(), events.end(), [&](const Event &e) {
      return e.code == code && e.message == message;
    });
  }

  TempDir dir;
  std::vector<Event> events;
  UpdateContext *ctx = nullptr;

 private:
  void collect(const std::string &prefix, Files *files) const {
    std::string path = prefix.empty() ? dir.path() : local(prefix);
    // A directory that cannot be listed counts as empty.
    for (const std::string &name : listDirectory(path.c_str()).value_or(std::vector<std::string>{})) {
      // Skipped only at the top level; the same name deeper down is collected.
      if (prefix.empty() && name == ".tidewell") continue;
      std::string child = prefix.empty() ? name : prefix + "/" + name;
      if (isDirectory(local(child).c_str())) {
        (*files)[child] = kDir;
        collect(child, files);
      } else {
        (*files)[child] = readFile(local(child));
      }
    }
  }
};

}  // namespace vz::test

#endif
