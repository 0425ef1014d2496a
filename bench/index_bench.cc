// The index of a synthetic channel: save, load and the directory checksums,
// in nanoseconds per file, and the memory a loaded tree takes per file, at
// several channel sizes so that growth shows. References in the same run:
// writing and reading the same bytes as one block.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "io/io_handle.h"
#include "protocol/update_context.h"
#include "store/file_utils.h"
#include "store/index_file.h"
#include "store/index_tree.h"

namespace {

int VEZURU_CALL ignoreEvent(int, const char *, void *) { return 0; }

// Directories of 2 to 30 files and up to 8 subdirectories, four levels
// deep, with names of realistic lengths; deterministic for a given count.
vz::IndexNode *syntheticChannel(int files) {
  vz::IndexNode *root = vz::treeNewDirectory(nullptr, 0);
  unsigned seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  static const char *kExtensions[] = {".dll", ".exe", ".txt", ".html", ".png", ".dat"};
  for (int i = 0; i < files; i++) {
    std::string path;
    int depth = 1 + static_cast<int>(next() % 4);
    for (int level = 0; level < depth; level++) {
      path += "folder_" + std::to_string(next() % 8) + "/";
    }
    path += "file_" + std::to_string(i) + kExtensions[next() % 6];
    vz::Checksum checksum{0x9E3779B97F4A7C15ull * (i + 1), 0xC2B2AE3D27D4EB4Full * (i + 7)};
    root = vz::treeInsert(root, path.c_str(),
                          vz::treeNewFile(checksum, 0x13, 1000 + i, 0));
  }
  return root;
}

UpdateContext *benchContext() {
  static UpdateContext *ctx = [] {
    auto *c = new UpdateContext;
    c->callback = ignoreEvent;
    return c;
  }();
  return ctx;
}

std::string scratch(const char *name) {
  return "/tmp/index_bench." + std::to_string(getpid()) + "." + name;
}

void clearDirectoryChecksums(vz::IndexNode *node) {
  if (!vz::treeIsDirectory(node)) return;
  node->checksum = vz::Checksum{0, 0};
  for (int i = 0; i < node->childCount; i++) clearDirectoryChecksums(node->children[i]);
}

// Google Benchmark's own time per iteration, divided by the channel's files.
class PerFileClock {
 public:
  void start() { begin_ = std::chrono::steady_clock::now(); }
  void stop() { total_ += std::chrono::steady_clock::now() - begin_; }
  void report(benchmark::State &state) const {
    double files = static_cast<double>(state.range(0)) * static_cast<double>(state.iterations());
    state.counters["ns_per_file"] =
        std::chrono::duration<double, std::nano>(total_).count() / files;
  }

 private:
  std::chrono::steady_clock::time_point begin_;
  std::chrono::steady_clock::duration total_{};
};

// A tree as a run saves it: loaded from its file or copied from one, its
// nodes allocated in the order they are written.
vz::IndexNode *loadedChannel(int files, const char *name) {
  vz::IndexNode *built = syntheticChannel(files);
  std::string path = scratch(name);
  vz::indexSave(benchContext(), built, path);
  vz::treeFree(built);
  vz::IndexNode *tree = vz::indexLoad(benchContext(), path);
  std::remove(path.c_str());
  return tree;
}

void BM_IndexSave(benchmark::State &state) {
  vz::IndexNode *tree = loadedChannel(static_cast<int>(state.range(0)), "saved");
  std::string path = scratch("save");
  PerFileClock clock;
  for (auto _ : state) {
    clock.start();
    if (vz::indexSave(benchContext(), tree, path) != 0) state.SkipWithError("save");
    clock.stop();
  }
  clock.report(state);
  vz::treeFree(tree);
}

void BM_IndexLoad(benchmark::State &state) {
  vz::IndexNode *tree = syntheticChannel(static_cast<int>(state.range(0)));
  std::string path = scratch("load");
  vz::indexSave(benchContext(), tree, path);
  vz::treeFree(tree);
  std::size_t before = mallinfo2().uordblks;
  vz::IndexNode *held = vz::indexLoad(benchContext(), path);
  std::size_t after = mallinfo2().uordblks;
  PerFileClock clock;
  for (auto _ : state) {
    clock.start();
    vz::IndexNode *loaded = vz::indexLoad(benchContext(), path);
    clock.stop();
    if (loaded == nullptr) state.SkipWithError("load");
    state.PauseTiming();
    vz::treeFree(loaded);
    state.ResumeTiming();
  }
  clock.report(state);
  state.counters["bytes_per_file"] =
      static_cast<double>(after - before) / static_cast<double>(state.range(0));
  vz::treeFree(held);
}

// On a loaded tree, as every run refreshes the index right after loading it.
void BM_TreeRefreshChecksums(benchmark::State &state) {
  vz::IndexNode *tree = loadedChannel(static_cast<int>(state.range(0)), "refresh");
  PerFileClock clock;
  for (auto _ : state) {
    state.PauseTiming();
    clearDirectoryChecksums(tree);
    state.ResumeTiming();
    clock.start();
    vz::treeRefreshChecksums(tree);
    clock.stop();
    benchmark::DoNotOptimize(tree->checksum);
  }
  clock.report(state);
  vz::treeFree(tree);
}

// The same bytes as one write and one read: what the file system itself
// costs, for comparison with save and load. A save is durable: its
// reference commits the bytes to disk too (the uncommitted write is shown
// beside it).
void referenceWrite(benchmark::State &state, bool commit) {
  vz::IndexNode *tree = syntheticChannel(static_cast<int>(state.range(0)));
  std::string path = scratch("ref");
  vz::indexSave(benchContext(), tree, path);
  vz::treeFree(tree);
  std::string bytes = vz::readWholeFile(path.c_str()).value_or("");
  PerFileClock clock;
  for (auto _ : state) {
    clock.start();
    int fd = vz::openWrite(path.c_str());
    vz::IoHandle *out = vz::ioOpenFile(fd);
    vz::ioWrite(out, bytes.data(), static_cast<int>(bytes.size()));
    if (commit) vz::ioCommit(out);
    vz::ioClose(out);
    clock.stop();
  }
  clock.report(state);
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
}

void BM_ReferenceWriteWhole(benchmark::State &state) { referenceWrite(state, true); }
void BM_ReferenceWriteWholeUncommitted(benchmark::State &state) {
  referenceWrite(state, false);
}

void BM_ReferenceReadWhole(benchmark::State &state) {
  vz::IndexNode *tree = syntheticChannel(static_cast<int>(state.range(0)));
  std::string path = scratch("refread");
  vz::indexSave(benchContext(), tree, path);
  vz::treeFree(tree);
  PerFileClock clock;
  for (auto _ : state) {
    clock.start();
    std::optional<std::string> bytes = vz::readWholeFile(path.c_str());
    clock.stop();
    benchmark::DoNotOptimize(bytes);
  }
  clock.report(state);
}

#define VZ_CHANNEL_SIZES ->Arg(12500)->Arg(25000)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_IndexSave) VZ_CHANNEL_SIZES;
BENCHMARK(BM_ReferenceWriteWhole) VZ_CHANNEL_SIZES;
BENCHMARK(BM_ReferenceWriteWholeUncommitted) VZ_CHANNEL_SIZES;
BENCHMARK(BM_IndexLoad) VZ_CHANNEL_SIZES;
BENCHMARK(BM_ReferenceReadWhole) VZ_CHANNEL_SIZES;
BENCHMARK(BM_TreeRefreshChecksums) VZ_CHANNEL_SIZES;

}  // namespace

BENCHMARK_MAIN();
