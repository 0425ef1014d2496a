// Our MD5 against OpenSSL's over the same buffers: 8 KiB blocks (as
// `openssl speed md5` measures) and one large buffer. Ends with the ratio
// of our throughput to OpenSSL's on the large buffer.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "util/md5.h"

namespace {

// Wraps both digests in one signature, so the same template and the same timing loop can drive
// either. They read a shared buffer that is built on first use and never changed afterwards. The
// registered benchmarks run first; main then times each digest again by itself, because the
// closing ratio comes from those passes and not from the library's results.
constexpr std::size_t kLargeBuffer = 64u << 20;

const std::vector<unsigned char> &buffer() {
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> b(kLargeBuffer);
    // Unsigned conversion keeps the low eight bits: the bytes start 7, 138, 13 (269 - 256).
    for (std::size_t i = 0; i < b.size(); i++) b[i] = static_cast<unsigned char>(i * 131 + 7);
    return b;
  }();
  return bytes;
}

void ourMd5(const unsigned char *data, std::size_t n, unsigned char out[16]) {
  vz::md5DigestBytes(vz::md5Of(data, n), out);
}

void openSslMd5(const unsigned char *data, std::size_t n, unsigned char out[16]) {
  unsigned int length = 0;
  EVP_Digest(data, n, out, &length, EVP_md5(), nullptr);
}

template <void (*Digest)(const unsigned char *, std::size_t, unsigned char *)>
void BM_Md5(benchmark::State &state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  // Fetched before the timed loop, so building the buffer is not measured; size must not exceed
  // kLargeBuffer.
  const unsigned char *data = buffer().data();
  unsigned char out[16];
  for (auto _ : state) {
    Digest(data, size, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          state.range(0));
}

BENCHMARK_TEMPLATE(BM_Md5, ourMd5)->Name("ours/md5")->Arg(8192)->Arg(kLargeBuffer);
BENCHMARK_TEMPLATE(BM_Md5, openSslMd5)->Name("openssl/md5")->Arg(8192)->Arg(kLargeBuffer);

// Best of several passes over the large buffer, in bytes per second.
double bestThroughput(void (*digest)(const unsigned char *, std::size_t, unsigned char *)) {
  double best = 0;
  unsigned char out[16];
  for (int pass = 0; pass < 7; pass++) {
    auto start = std::chrono::steady_clock::now();
    digest(buffer().data(), kLargeBuffer, out);
    benchmark::DoNotOptimize(out);
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // The fastest pass wins, which discards a first pass that also had to build the buffer. A pass
    // of 0.1 s gives about 671e6 bytes per second.
    best = std::max(best, kLargeBuffer / elapsed.count());
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double ours = bestThroughput(ourMd5);
  double reference = bestThroughput(openSslMd5);
  // A ratio above 1 means ours is faster.
  std::printf("md5 on %zu MiB: ours %.0f MB/s, OpenSSL %.0f MB/s, ratio %.3f\n",
              kLargeBuffer >> 20, ours / 1e6, reference / 1e6, ours / reference);
  return 0;
}
