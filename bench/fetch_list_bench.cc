// Taking the stored contents of a transfer pass out of a fetch list of N
// entries, every one stored in the order the transmitter sends them (the
// list's order) and in reverse: time per entry must stay flat. Reference
// in the same run: finding each entry by a walk from the front and erasing
// it from the vector, as one would per stored file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/fetch_list.h"

namespace {

vz::Checksum checksumOf(int i) {
  auto n = static_cast<std::uint64_t>(i) + 1;
  return vz::Checksum{n * 0x9E3779B97F4A7C15ull, n};
}

vz::PtrVector *makeList(int count) {
  vz::PtrVector *list = vz::fetchListCreate();
  for (int i = 0; i < count; i++) {
    std::string path = "d" + std::to_string(i / 100) + "/f" + std::to_string(i);
    vz::vecAppend(list, vz::fetchEntryNew(path.c_str(), checksumOf(i), 1000, nullptr, 0));
  }
  return list;
}

std::vector<vz::Checksum> storedOrder(int count, bool reversed) {
  std::vector<vz::Checksum> order;
  for (int i = 0; i < count; i++) order.push_back(checksumOf(reversed ? count - 1 - i : i));
  return order;
}

void BM_Sweep(benchmark::State &state, bool reversed) {
  int count = static_cast<int>(state.range(0));
  std::vector<vz::Checksum> order = storedOrder(count, reversed);
  for (auto _ : state) {
    state.PauseTiming();
    vz::PtrVector *list = makeList(count);
    state.ResumeTiming();
    {
      vz::FetchListSweep sweep(list);
      for (const vz::Checksum &c : order) std::free(sweep.take(c));
    }
    benchmark::DoNotOptimize(vz::vecCount(list));
    state.PauseTiming();
    vz::vecDestroy(list);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_SearchAndErase(benchmark::State &state, bool reversed) {
  int count = static_cast<int>(state.range(0));
  std::vector<vz::Checksum> order = storedOrder(count, reversed);
  for (auto _ : state) {
    state.PauseTiming();
    vz::PtrVector *list = makeList(count);
    state.ResumeTiming();
    for (const vz::Checksum &c : order) {
      for (int i = 0; i < vz::vecCount(list); i++) {
        const auto *entry = static_cast<const vz::FetchEntry *>(vz::vecAt(list, i));
        if (entry->checksum.first == c.first && entry->checksum.second == c.second) {
          std::free(vz::vecRemoveAt(list, i));
          break;
        }
      }
    }
    benchmark::DoNotOptimize(vz::vecCount(list));
    state.PauseTiming();
    vz::vecDestroy(list);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Sweep, in_order, false)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Sweep, reversed, true)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchAndErase, in_order, false)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchAndErase, reversed, true)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
