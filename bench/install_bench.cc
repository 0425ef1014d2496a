// Installing an update of changed small files from the holding area (old
// files saved for undo, new ones moved in, index files swapped), against a
// plain copy of the same new contents over the same files in the same run.
// Two shapes: 10,000 files spread over 100 directories, and 1,000 to 4,000
// files in one directory, where a name lookup that grows with the
// directory's size would make the ratio grow with the file count.
// Counters: both times, their ratio, and the file-system changes that the
// install makes per changed file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/testing/fault_file_system.h"
#include "protocol/update_context.h"
#include "store/file_utils.h"
#include "store/holding_area.h"
#include "store/index_file.h"
#include "store/index_tree.h"
#include "store/install.h"
#include "util/checksum.h"

namespace {

int VEZURU_CALL ignoreEvent(int, const char *, void *) { return 0; }

std::string contentOf(int file, int version) {
  return "version " + std::to_string(version) + " of file " +
         std::to_string(file) + std::string(200 + file % 300, 'x');
}

struct Shape {
  int files;
  int directories;
};

std::string channelPathOf(const Shape &shape, int file) {
  return "dir" + std::to_string(file % shape.directories) + "/file" +
         std::to_string(file) + ".dat";
}

void writeBytes(const std::string &path, const std::string &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

void plainCopy(const std::string &from, const std::string &to) {
  FILE *in = std::fopen(from.c_str(), "rb");
  FILE *out = std::fopen(to.c_str(), "wb");
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    std::fwrite(buffer, 1, n, out);
  }
  std::fclose(in);
  std::fclose(out);
}

vz::IndexNode *treeOfVersion(const Shape &shape, int version) {
  vz::IndexNode *root = vz::treeNewDirectory(nullptr, 0);
  for (int i = 0; i < shape.files; ++i) {
    std::string content = contentOf(i, version);
    root = vz::treeInsert(
        root, channelPathOf(shape, i).c_str(),
        vz::treeNewFile(vz::checksumOf(content.data(), content.size()), 7,
                        static_cast<std::int64_t>(content.size()), 0));
  }
  return root;
}

struct Channel {
  std::string top;
  UpdateContext *ctx = nullptr;
  vz::IndexNode *next = nullptr;
  std::string sources;  // the new contents, for the plain copy
};

// An old version on disk with its index, the new one staged in the holding
// area, and the new contents once more as plain files.
Channel setUp(const Shape &shape, int round) {
  Channel channel;
  channel.top = "/tmp/install_bench." + std::to_string(getpid()) + "." +
                std::to_string(round);
  vz::removeTree(channel.top.c_str());
  vz::makeDirectory(channel.top.c_str());
  std::string dir = channel.top + "/channel";
  channel.sources = channel.top + "/sources";
  vz::makeDirectory(dir.c_str());
  vz::makeDirectory(channel.sources.c_str());
  UpdateParams params{};
  params.directory = dir.c_str();
  params.callback = ignoreEvent;
  channel.ctx = vlmInitUpdate(&params);
  UpdateContext *ctx = channel.ctx;
  vz::makeDirectory(ctx->metaDir.get());
  vz::makeDirectory(ctx->cacheDir.get());
  for (int d = 0; d < shape.directories; ++d) {
    vz::makeDirectory((dir + "/dir" + std::to_string(d)).c_str());
  }
  for (int i = 0; i < shape.files; ++i) {
    writeBytes(dir + "/" + channelPathOf(shape, i), contentOf(i, 1));
    std::string next = contentOf(i, 2);
    std::string held = vz::holdingFilePath(
        ctx, vz::checksumOf(next.data(), next.size()));
    writeBytes(held.c_str(), next);
    writeBytes(channel.sources + "/" + std::to_string(i), next);
  }
  ctx->index.reset(treeOfVersion(shape, 1));
  vz::indexSave(ctx, ctx->index.get(), ctx->indexPath.get());
  channel.next = treeOfVersion(shape, 2);
  vz::indexSave(ctx, channel.next, ctx->holdingPath.get());
  return channel;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

void BM_InstallChangedFiles(benchmark::State &state) {
  Shape shape{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
  double installSeconds = 0;
  double copySeconds = 0;
  long changes = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Channel channel = setUp(shape, round++);
    state.ResumeTiming();

    vz::platform::FaultFileSystem faults;
    auto start = std::chrono::steady_clock::now();
    int result = vz::installFromHolding(channel.ctx, channel.next);
    double seconds = secondsSince(start);
    changes += faults.changes();
    installSeconds += seconds;
    state.SetIterationTime(seconds);
    if (result != 0) state.SkipWithError("install failed");

    state.PauseTiming();
    std::string dir = channel.ctx->channelDir.get();
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < shape.files; ++i) {
      plainCopy(channel.sources + "/" + std::to_string(i),
                dir + "/" + channelPathOf(shape, i));
    }
    copySeconds += secondsSince(start);
    if (result != 0) vz::treeFree(channel.next);
    vlmTermUpdate(channel.ctx);
    vz::removeTree(channel.top.c_str());
    state.ResumeTiming();
  }
  double rounds = static_cast<double>(state.iterations());
  state.counters["install_ms"] = installSeconds / rounds * 1e3;
  state.counters["copy_ms"] = copySeconds / rounds * 1e3;
  state.counters["install_per_copy"] = installSeconds / copySeconds;
  state.counters["changes_per_file"] =
      static_cast<double>(changes) / (rounds * shape.files);
}

BENCHMARK(BM_InstallChangedFiles)
    ->ArgNames({"files", "directories"})
    ->Args({10000, 100})
    ->Args({1000, 1})
    ->Args({2000, 1})
    ->Args({4000, 1})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
