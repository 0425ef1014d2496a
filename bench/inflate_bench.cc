// Inflating a large raw deflate stream through a ReadBuffer section (over a
// file handle, 4096-byte fills) against zlib's inflate called directly on
// the same compressed bytes in memory. Both write into the same size of
// output block. Ends with the ratio of our throughput to zlib's.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "store/file_utils.h"

namespace {

// 64 MiB is 67,108,864 bytes, so the length fits zlib's 32-bit uInt counters and a single deflate
// call can take the whole input. A much larger value would break the narrowing casts below.
constexpr std::size_t kOriginalSize = 64u << 20;

// Text-like bytes with some noise (compresses about 6:1).
std::vector<unsigned char> makeOriginal() {
  static const char *const kWords[] = {"update ", "channel ", "index ",  "holding ",
                                       "file\r\n", "delta ",   "vezuru ", "0123 "};
  std::vector<unsigned char> text;
  // The loop can overshoot by at most 7 bytes, when an 8-character word such as "channel " starts
  // one byte short of the target. The spare 16 bytes keep that from reallocating, and the final
  // resize cuts it off.
  text.reserve(kOriginalSize + 16);
  std::uint32_t state = 1;
  while (text.size() < kOriginalSize) {
    state = state * 1103515245u + 12345u;
    // About one step in five adds a single noise byte, the others a whole word. The choices use
    // the upper bits because the low bits of this kind of generator repeat after short periods.
    // The fixed seed gives the same text on each run.
    if ((state >> 16) % 5 == 0) {
      text.push_back(static_cast<unsigned char>(state >> 24));
    } else {
      for (const char *w = kWords[(state >> 20) % 8]; *w != '\0'; w++) text.push_back(*w);
    }
  }
  text.resize(kOriginalSize);
  return text;
}

std::vector<unsigned char> rawDeflate(const std::vector<unsigned char> &data) {
  z_stream stream{};
  // Negative window bits select raw deflate with a 32 KiB window and no zlib header or trailer, so
  // zlibDirect has to pass the same -15.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // The bound is asked for after deflateInit2 because it depends on those settings. With that much
  // room, one Z_FINISH call can complete the stream.
  std::vector<unsigned char> out(deflateBound(&stream, data.size()));
  stream.next_in = const_cast<Bytef *>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

struct Data {
  std::vector<unsigned char> compressed;
  std::string path;
  std::uint64_t sum = 0;  // of the original bytes, to check each run
};

const Data &data() {
  static const Data d = [] {
    Data made;
    std::vector<unsigned char> original = makeOriginal();
    // The total can reach 67,108,864 * 255, about 1.7e10, which is too large for 32 bits.
    for (unsigned char c : original) made.sum += c;
    made.compressed = rawDeflate(original);
    made.path = (std::filesystem::temp_directory_path() / "vezuru_inflate_bench.bin").string();
    std::FILE *file = std::fopen(made.path.c_str(), "wb");
    std::fwrite(made.compressed.data(), 1, made.compressed.size(), file);
    std::fclose(file);
    return made;
  }();
  return d;
}

std::uint64_t sumOf(const unsigned char *bytes, std::size_t n) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; i++) sum += bytes[i];
  return sum;
}

// Returns the bytes produced; *sum gets their sum when wanted.
std::size_t zlibDirect(std::size_t block, std::uint64_t *sum) {
  const Data &d = data();
  std::vector<unsigned char> out(block);
  z_stream stream{};
  inflateInit2(&stream, -15);
  stream.next_in = const_cast<Bytef *>(d.compressed.data());
  stream.avail_in = static_cast<uInt>(d.compressed.size());
  std::size_t produced = 0;
  int result = Z_OK;
  // Z_OK means there is more to do. Z_STREAM_END and errors both leave the loop, but only after
  // that last call's bytes have been counted, so a failed run shows up as a short total.
  while (result == Z_OK) {
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(block);
    result = inflate(&stream, Z_NO_FLUSH);
    std::size_t got = block - stream.avail_out;
    // Adds to the caller's value without resetting it, so the caller must start from zero.
    if (sum != nullptr) *sum += sumOf(out.data(), got);
    produced += got;
  }
  inflateEnd(&stream);
  return produced;
}

std::size_t throughReader(std::size_t block, std::uint64_t *sum) {
  const Data &d = data();
  std::vector<unsigned char> out(block);
  vz::IoHandle *handle = vz::ioOpenFile(vz::openRead(d.path.c_str()));
  vz::ReadBuffer *reader = vz::rdNew(handle);
  vz::rdBeginInflate(reader, static_cast<std::int32_t>(d.compressed.size()));
  std::size_t produced = 0;
  // The reader's own flag ends the loop, so a read that returns 0 is not taken as the end; only a
  // negative result stops early.
  while (reader->inflating) {
    int got = vz::rdRead(reader, out.data(), static_cast<std::int32_t>(block));
    if (got < 0) break;
    if (sum != nullptr) *sum += sumOf(out.data(), got);
    produced += static_cast<std::size_t>(got);
  }
  vz::rdFree(reader);
  vz::ioClose(handle);
  return produced;
}

// The inflater is a template argument, so both must keep the same signature. The null sum keeps
// the checking pass out of the timing.
template <std::size_t (*Inflate)(std::size_t, std::uint64_t *)>
void BM_Inflate(benchmark::State &state) {
  const auto block = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(Inflate(block, nullptr));
  // Throughput counts inflated bytes, not compressed ones, to match bestThroughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOriginalSize));
}

BENCHMARK_TEMPLATE(BM_Inflate, throughReader)->Name("ours/reader_section")->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Inflate, zlibDirect)->Name("zlib/inflate")->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

// Best of several passes, in bytes of output per second.
double bestThroughput(std::size_t (*inflateAll)(std::size_t, std::uint64_t *), std::size_t block) {
  double best = 0;
  for (int pass = 0; pass < 7; pass++) {
    auto start = std::chrono::steady_clock::now();
    std::size_t produced = inflateAll(block, nullptr);
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // Keeps the fastest pass, since interference from the rest of the system mostly slows a pass
    // down.
    best = std::max(best, produced / elapsed.count());
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  std::uint64_t ourSum = 0, zlibSum = 0;
  // Evaluation runs left to right, so each sum is compared only after its call has filled it. The
  // first call also builds the shared data, which keeps that cost out of the benchmarks.
  if (throughReader(65536, &ourSum) != kOriginalSize || ourSum != data().sum ||
      zlibDirect(65536, &zlibSum) != kOriginalSize || zlibSum != data().sum) {
    std::printf("inflate_bench: the reader's output differs from the original\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (std::size_t block : {std::size_t{4096}, std::size_t{65536}}) {
    double ours = bestThroughput(throughReader, block);
    double reference = bestThroughput(zlibDirect, block);
    std::printf("inflate of %zu MiB (%zu KiB compressed), %zu-byte reads: reader %.0f MB/s, "
                "zlib %.0f MB/s, ratio %.3f\n",
                kOriginalSize >> 20, data().compressed.size() >> 10, block, ours / 1e6,
                reference / 1e6, ours / reference);
  }
  // Removed only now because each throughReader call opens the file again.
  std::remove(data().path.c_str());
  return 0;
}
