// Taking the stored contents of a transfer pass out of a fetch list of N
// entries, every one stored in the order the transmitter sends them (the
// list's order) and in reverse: time per entry must stay flat. Reference
// in the same run: finding each entry by a walk from the front and erasing
// it from the vector, as one would per stored file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "protocol/fetch_list.h"
#include "store/index_tree.h"

namespace {

vz::Checksum checksumOf(int i) {
  auto n = static_cast<std::uint64_t>(i) + 1;
  return vz::Checksum{n * 0x9E3779B97F4A7C15ull, n};
}

// The files that the entries refer to, made once per size.
struct Files {
  explicit Files(int count) {
    for (int i = 0; i < count; i++) nodes.push_back(vz::treeNewFile(checksumOf(i), 3, 1000, -1));
  }
  ~Files() {
    for (vz::IndexNode *node : nodes) vz::treeFree(node);
  }
  std::vector<vz::IndexNode *> nodes;
};

std::vector<vz::Checksum> storedOrder(int count, bool reversed) {
  std::vector<vz::Checksum> order;
  for (int i = 0; i < count; i++) order.push_back(checksumOf(reversed ? count - 1 - i : i));
  return order;
}

void BM_Sweep(benchmark::State &state, bool reversed) {
  int count = static_cast<int>(state.range(0));
  Files files(count);
  std::vector<vz::Checksum> order = storedOrder(count, reversed);
  for (auto _ : state) {
    state.PauseTiming();
    vz::FetchList list;
    for (const vz::IndexNode *file : files.nodes) list.add(file, nullptr, 0);
    state.ResumeTiming();
    for (const vz::Checksum &c : order) list.take(c);
    list.endSweep();
    benchmark::DoNotOptimize(list.size());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_SearchAndErase(benchmark::State &state, bool reversed) {
  int count = static_cast<int>(state.range(0));
  Files files(count);
  std::vector<vz::Checksum> order = storedOrder(count, reversed);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<vz::FetchEntry> list;
    for (const vz::IndexNode *file : files.nodes) list.push_back(vz::FetchEntry{file, nullptr, 0});
    state.ResumeTiming();
    for (const vz::Checksum &c : order) {
      auto found = std::find_if(list.begin(), list.end(), [&](const vz::FetchEntry &entry) {
        return vz::checksumEquals(entry.checksum(), c);
      });
      if (found != list.end()) list.erase(found);
    }
    benchmark::DoNotOptimize(list.size());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Sweep, in_order, false)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Sweep, reversed, true)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchAndErase, in_order, false)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchAndErase, reversed, true)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
