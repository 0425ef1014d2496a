// Installing an update of changed small files from the holding area (old
// files saved for undo, new ones moved in, index files swapped), against a
// plain copy of the same new contents into a tree of the same shape in the
// same run.
// Two shapes: 10,000 files spread over 100 directories, and 1,000 to 4,000
// files in one directory, where a name lookup that grows with the
// directory's size would make the ratio grow with the file count.
// Counters: the medians over the rounds of both times and of their ratio,
// and the file-system changes that the install makes per changed file.
// Each timed part starts with nothing of the set-up left to write back, so
// that the disk's backlog falls on neither. The copy makes new files: a
// copy over files already on the disk costs ten times more on ext4 (a file
// truncated and written again is flushed when it is closed), one over files
// still in the page cache does not, and which of the two a run met swung
// the reference with the disk's writeback.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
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
  vz::UniqueTree next;
  std::string sources;  // the new contents, for the plain copy
  std::string copies;   // the empty tree the plain copy fills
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
  channel.copies = channel.top + "/copies";
  vz::makeDirectory(dir.c_str());
  vz::makeDirectory(channel.sources.c_str());
  vz::makeDirectory(channel.copies.c_str());
  UpdateParams params{};
  params.directory = dir.c_str();
  params.callback = ignoreEvent;
  channel.ctx = vlmInitUpdate(&params);
  UpdateContext *ctx = channel.ctx;
  vz::makeDirectory(ctx->metaDir.c_str());
  vz::makeDirectory(ctx->cacheDir.c_str());
  for (int d = 0; d < shape.directories; ++d) {
    vz::makeDirectory((dir + "/dir" + std::to_string(d)).c_str());
    vz::makeDirectory((channel.copies + "/dir" + std::to_string(d)).c_str());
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
  vz::indexSave(ctx, ctx->index.get(), ctx->indexPath);
  channel.next.reset(treeOfVersion(shape, 2));
  vz::indexSave(ctx, channel.next.get(), ctx->holdingPath);
  return channel;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_InstallChangedFiles(benchmark::State &state) {
  Shape shape{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
  std::vector<double> installSeconds;
  std::vector<double> copySeconds;
  std::vector<double> ratios;
  long changes = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Channel channel = setUp(shape, round++);
    sync();
    state.ResumeTiming();

    vz::platform::FaultFileSystem faults;
    auto start = std::chrono::steady_clock::now();
    int result = vz::installFromHolding(channel.ctx, std::move(channel.next));
    double seconds = secondsSince(start);
    changes += faults.changes();
    installSeconds.push_back(seconds);
    state.SetIterationTime(seconds);
    if (result != 0) state.SkipWithError("install failed");

    state.PauseTiming();
    sync();
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < shape.files; ++i) {
      plainCopy(channel.sources + "/" + std::to_string(i),
                channel.copies + "/" + channelPathOf(shape, i));
    }
    copySeconds.push_back(secondsSince(start));
    ratios.push_back(seconds / copySeconds.back());
    vlmTermUpdate(channel.ctx);
    vz::removeTree(channel.top.c_str());
    state.ResumeTiming();
  }
  double rounds = static_cast<double>(state.iterations());
  state.counters["install_ms"] = medianOf(installSeconds) * 1e3;
  state.counters["copy_ms"] = medianOf(copySeconds) * 1e3;
  state.counters["install_per_copy"] = medianOf(ratios);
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
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
