// Applying an update listing of N new files, in one directory and spread
// over a deep tree, at several N so that growth shows: time per entry must
// stay flat. References in the same run: reading the same bytes without
// applying them, and inserting into a tree whose directory checksum is set
// (the copy on every insert that the listing avoids).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "platform/files.h"
#include "protocol/protocol_descriptor.h"
#include "protocol/update_context.h"
#include "protocol/update_listing.h"
#include "store/file_utils.h"
#include "store/index_tree.h"
#include "vezuru.h"

namespace {

int VEZURU_CALL ignoreEvent(int, const char *, void *) { return 0; }

int fetchNothing(const vz::ProtocolDescriptor *, UpdateContext *, vz::FetchList *,
                 const vz::NodesByChecksum *, int) {
  return 0;
}

class Bytes {
 public:
  void u8(unsigned v) { text_.push_back(static_cast<char>(v)); }
  void u16(unsigned v) { u8(v >> 8); u8(v & 0xFF); }
  void u32(std::uint32_t v) { u16(v >> 16); u16(v & 0xFFFF); }
  void u64(std::uint64_t v) { u32(static_cast<std::uint32_t>(v >> 32)); u32(static_cast<std::uint32_t>(v)); }
  void text(const std::string &s) { u16(static_cast<unsigned>(s.size())); text_ += s; }
  const std::string &str() const { return text_; }

 private:
  std::string text_;
};

// N new files (kind 1, version 14 attributes, no inline content). deep:
// directories of 100 files, three levels below the root, each under its
// own kind-5 prefix.
std::string listing(int files, bool deep) {
  Bytes b;
  b.u32(0);
  b.u32(static_cast<std::uint32_t>(files));
  std::string prefix;
  for (int i = 0; i < files; i++) {
    if (deep) {
      int dir = i / 100;
      std::string wanted = "a" + std::to_string(dir % 10) + "/b" + std::to_string(dir / 10 % 10) +
                           "/c" + std::to_string(dir / 100);
      if (wanted != prefix) {
        b.u8(5);
        b.text(wanted);
        prefix = wanted;
      }
    }
    char name[32];
    std::snprintf(name, sizeof name, "file_%06d.dat", i);
    b.u8(1);
    b.text(name);
    b.u64(0x9E3779B97F4A7C15ull * (i + 1));
    b.u64(0xC2B2AE3D27D4EB4Full * (i + 7));
    b.u32(1000);
    b.u16(3);
  }
  return b.str();
}

std::string scratch() { return "/tmp/listing_bench." + std::to_string(getpid()); }

UpdateContext *benchContext() {
  static UpdateContext *ctx = [] {
    std::string dir = scratch();
    vz::platform::makeDirectory(dir.c_str());
    UpdateParams params{};
    params.directory = dir.c_str();
    params.callback = ignoreEvent;
    UpdateContext *c = vlmInitUpdate(&params);
    c->checkOnly = 1;  // plans everything, stages nothing
    vz::setListingFetcher(fetchNothing);
    return c;
  }();
  return ctx;
}

void perEntry(benchmark::State &state, int files) {
  state.counters["ns_per_entry"] = benchmark::Counter(
      static_cast<double>(files) * static_cast<double>(state.iterations()) / 1e9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void apply(benchmark::State &state, bool deep) {
  int files = static_cast<int>(state.range(0));
  UpdateContext *ctx = benchContext();  // makes the scratch directory
  std::string path = scratch() + "/listing.bin";
  FILE *out = std::fopen(path.c_str(), "wb");
  std::string bytes = listing(files, deep);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  for (auto _ : state) {
    state.PauseTiming();
    ctx->index.reset(vz::treeNewDirectory(nullptr, 0));
    vz::IoHandle *handle = vz::ioOpenFile(vz::openRead(path.c_str()));
    vz::ReadBuffer *reader = vz::rdNew(handle);
    state.ResumeTiming();
    int result = vz::applyUpdateListing(vz::descriptorFor(14), ctx, reader, "bench");
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    vz::rdFree(reader);
    vz::ioClose(handle);
    state.ResumeTiming();
  }
  perEntry(state, files);
}

void BM_ApplyOneDirectory(benchmark::State &state) { apply(state, false); }
void BM_ApplyDeepTree(benchmark::State &state) { apply(state, true); }

// Reference: the same bytes read field by field, nothing applied.
void BM_ReadOnly(benchmark::State &state) {
  int files = static_cast<int>(state.range(0));
  benchContext();
  std::string path = scratch() + "/read.bin";
  FILE *out = std::fopen(path.c_str(), "wb");
  std::string bytes = listing(files, false);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  for (auto _ : state) {
    vz::IoHandle *handle = vz::ioOpenFile(vz::openRead(path.c_str()));
    vz::ReadBuffer *reader = vz::rdNew(handle);
    std::uint32_t word;
    vz::rdReadU32(reader, &word);
    vz::rdReadU32(reader, &word);
    for (int i = 0; i < files; i++) {
      std::uint8_t kind;
      std::string name;
      std::uint64_t half;
      std::uint16_t attributes;
      vz::rdReadU8(reader, &kind);
      vz::rdReadString(reader, &name);
      vz::rdReadU64(reader, &half);
      vz::rdReadU64(reader, &half);
      vz::rdReadU32(reader, &word);
      vz::rdReadU16(reader, &attributes);
    }
    vz::rdFree(reader);
    vz::ioClose(handle);
  }
  perEntry(state, files);
}

// Reference: inserts into one directory whose checksum is set, as a copy of
// the index carries it; every insert copies the directory.
void BM_InsertWithSetChecksum(benchmark::State &state) {
  int files = static_cast<int>(state.range(0));
  for (auto _ : state) {
    vz::IndexNode *root = vz::treeNewDirectory(nullptr, 0);
    root->checksum = vz::Checksum{1, 1};
    for (int i = 0; i < files; i++) {
      char name[32];
      std::snprintf(name, sizeof name, "file_%06d.dat", i);
      root = vz::treeInsert(root, name, vz::treeNewFile(vz::Checksum{1, 2}, 3, 1000, 0));
    }
    vz::treeFree(root);
  }
  perEntry(state, files);
}

BENCHMARK(BM_ApplyOneDirectory)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(32000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyDeepTree)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOnly)->Arg(1000)->Arg(32000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertWithSetChecksum)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(32000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::string command = "rm -rf " + scratch();
  return std::system(command.c_str()) == 0 ? 0 : 1;
}
