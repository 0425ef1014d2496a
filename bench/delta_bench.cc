// Applying a delta: a 64 MiB content rebuilt from an old version by copies
// of 64 KiB blocks in shuffled order with short data runs between them,
// through applyDelta (old file reader, delta reader, MD5 writer to a file),
// against the floor of that work in the same run: reading the same blocks
// of the old file, the MD5 of the output and writing it to a file, with
// plain system calls and no delta to decode. Ends with the ratio of our
// throughput to the floor's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "io/digest_stream.h"
#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "platform/files.h"
#include "protocol/delta.h"
#include "store/file_utils.h"
#include "util/checksum.h"
#include "util/md5.h"

namespace {

constexpr std::size_t kOldSize = 64u << 20;
constexpr std::uint32_t kBlock = 64u << 10;
constexpr int kDataRun = 100;

struct Data {
  std::string oldPath, deltaPath, outPath;
  std::vector<std::uint32_t> order;  // the old blocks, in the order copied
  std::vector<unsigned char> old;
  std::vector<unsigned char> expected;
  std::size_t outputSize = 0;
  vz::Checksum checksum{};
};

void putBigEndian(std::vector<unsigned char> *out, std::uint32_t v, int n) {
  for (int i = n - 1; i >= 0; i--) out->push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void writeAll(const std::string &path, const std::vector<unsigned char> &bytes) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

const Data &data() {
  static const Data d = [] {
    Data made;
    auto dir = std::filesystem::temp_directory_path();
    made.oldPath = (dir / "vezuru_delta_bench.old").string();
    made.deltaPath = (dir / "vezuru_delta_bench.delta").string();
    made.outPath = (dir / "vezuru_delta_bench.out").string();
    made.old.resize(kOldSize);
    std::uint32_t x = 7;
    for (auto &byte : made.old) {
      x = x * 1103515245u + 12345u;
      byte = static_cast<unsigned char>(x >> 24);
    }
    std::vector<std::uint32_t> blocks(kOldSize / kBlock);
    for (std::uint32_t i = 0; i < blocks.size(); i++) blocks[i] = i;
    for (std::size_t i = blocks.size() - 1; i > 0; i--) {
      x = x * 1103515245u + 12345u;
      std::swap(blocks[i], blocks[(x >> 8) % (i + 1)]);
    }
    std::vector<unsigned char> delta;
    for (std::uint32_t block : blocks) {
      delta.push_back(kDataRun);
      for (int i = 0; i < kDataRun; i++) {
        delta.push_back(static_cast<unsigned char>(i));
        made.expected.push_back(static_cast<unsigned char>(i));
      }
      delta.push_back(0xF4);
      putBigEndian(&delta, block * kBlock, 4);
      putBigEndian(&delta, kBlock, 4);
      made.expected.insert(made.expected.end(), made.old.begin() + block * kBlock,
                           made.old.begin() + (block + 1) * kBlock);
    }
    delta.push_back(vz::kDeltaEnd);
    made.order = blocks;
    made.outputSize = made.expected.size();
    made.checksum = vz::checksumOf(made.expected.data(), made.expected.size());
    writeAll(made.oldPath, made.old);
    writeAll(made.deltaPath, delta);
    return made;
  }();
  return d;
}

// Bytes produced; 0 when the output's checksum is wrong.
std::size_t ours() {
  const Data &d = data();
  vz::IoHandle *oldHandle = vz::ioOpenFile(vz::openRead(d.oldPath.c_str()));
  vz::IoHandle *deltaHandle = vz::ioOpenFile(vz::openRead(d.deltaPath.c_str()));
  vz::ReadBuffer *old = vz::rdNew(oldHandle);
  vz::ReadBuffer *reader = vz::rdNew(deltaHandle);
  vz::DigestStream *out = vz::digestNew(vz::ioOpenFile(vz::openWrite(d.outPath.c_str())));
  int result = vz::applyDelta(old, reader, out);
  vz::Checksum sum = vz::digestFinish(out);
  vz::digestClose(out);
  vz::rdFree(old);
  vz::rdFree(reader);
  vz::ioClose(oldHandle);
  vz::ioClose(deltaHandle);
  return result == 0 && vz::checksumEquals(sum, d.checksum) ? d.outputSize : 0;
}

// The floor: each step's data run and old block gathered behind the bytes
// not yet digested, written out, digested in whole 64-byte blocks. Bytes
// produced; 0 when the output's checksum is wrong.
std::size_t floorOfWork() {
  const Data &d = data();
  int in = vz::openRead(d.oldPath.c_str());
  int out = vz::openWrite(d.outPath.c_str());
  std::vector<unsigned char> buffer(vz::kMd5BlockSize + kDataRun + kBlock);
  vz::Md5State state = vz::md5Start();
  std::size_t pending = 0;  // undigested bytes at the front of buffer
  bool ok = in >= 0 && out >= 0;
  for (std::uint32_t block : d.order) {
    if (!ok) break;
    unsigned char *step = buffer.data() + pending;
    for (int i = 0; i < kDataRun; i++) step[i] = static_cast<unsigned char>(i);
    vz::seekTo(in, static_cast<std::int64_t>(block) * kBlock);
    for (std::uint32_t got = 0; ok && got < kBlock;) {
      int n = vz::platform::readDescriptor(in, step + kDataRun + got,
                                           static_cast<int>(kBlock - got));
      ok = n > 0;
      got += static_cast<std::uint32_t>(ok ? n : 0);
    }
    int length = kDataRun + static_cast<int>(kBlock);
    ok = ok && vz::platform::writeDescriptor(out, step, length) == length;
    std::size_t total = pending + static_cast<std::size_t>(length);
    std::size_t whole = total / vz::kMd5BlockSize;
    vz::md5Blocks(&state, buffer.data(), whole);
    pending = total - whole * vz::kMd5BlockSize;
    std::memmove(buffer.data(), buffer.data() + whole * vz::kMd5BlockSize, pending);
  }
  vz::md5Finish(&state, buffer.data(), pending, d.outputSize);
  if (in >= 0) vz::closeFile(in);
  if (out >= 0) vz::closeFile(out);
  return ok && vz::checksumEquals(vz::checksumOfState(state), d.checksum) ? d.outputSize : 0;
}

void BM_Delta(benchmark::State &state, std::size_t (*apply)()) {
  for (auto _ : state) benchmark::DoNotOptimize(apply());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data().outputSize));
}

BENCHMARK_CAPTURE(BM_Delta, ours_applyDelta, ours)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Delta, floor_read_md5_write, floorOfWork)->Unit(benchmark::kMillisecond);

double bestThroughput(std::size_t (*apply)()) {
  double best = 0;
  for (int pass = 0; pass < 5; pass++) {
    auto start = std::chrono::steady_clock::now();
    std::size_t bytes = apply();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::max(best, bytes / elapsed.count());
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  if (ours() != data().outputSize || floorOfWork() != data().outputSize) {
    std::printf("delta_bench: the rebuilt content is wrong\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double mine = bestThroughput(ours);
  double reference = bestThroughput(floorOfWork);
  std::printf("delta of %zu MiB output (64 KiB copies, %d-byte data runs): applyDelta %.0f MB/s, "
              "floor (read old blocks, MD5, write) %.0f MB/s, ratio %.3f\n",
              data().outputSize >> 20, kDataRun, mine / 1e6, reference / 1e6, mine / reference);
  for (const std::string *path : {&data().oldPath, &data().deltaPath, &data().outPath}) {
    std::remove(path->c_str());
  }
  return 0;
}
