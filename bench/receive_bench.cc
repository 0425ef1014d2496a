// Receiving a large file over loopback: receiveFile (reader blocks, MD5
// while writing, whole 64-byte blocks to the holding file, the final check)
// against a plain copy of the same bytes from a socket into a file, in the
// same run. Ends with the ratio of our throughput to the plain copy's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "platform/files.h"
#include "platform/sockets.h"
#include "protocol/fetch_list.h"
#include "protocol/file_transfer.h"
#include "protocol/update_context.h"
#include "store/file_utils.h"
#include "store/holding_area.h"
#include "store/index_tree.h"
#include "util/checksum.h"
#include "util/text.h"

namespace {

constexpr std::size_t kFileSize = 64u << 20;

struct Data {
  std::vector<unsigned char> content;
  vz::Checksum checksum{};
  std::string dir;
  std::string copyPath;
};

const Data &data() {
  static const Data d = [] {
    Data made;
    made.content.resize(kFileSize);
    std::uint32_t x = 1;
    for (auto &byte : made.content) {
      x = x * 1103515245u + 12345u;
      byte = static_cast<unsigned char>(x >> 24);
    }
    made.checksum = vz::checksumOf(made.content.data(), made.content.size());
    made.dir = (std::filesystem::temp_directory_path() / "vezuru_receive_bench").string();
    std::filesystem::create_directories(made.dir);
    made.copyPath = made.dir + "/plain_copy";
    return made;
  }();
  return d;
}

// A connection on which a thread sends the whole content and closes.
struct Sender {
  int client = vz::platform::kNoSocket;
  std::thread thread;

  Sender() {
    int port = 0;
    int listener = vz::platform::socketListenLoopback(&port);
    client = vz::platform::socketConnect("127.0.0.1", port);
    int server = vz::platform::socketAccept(listener);
    vz::platform::socketClose(listener);
    thread = std::thread([server] {
      const Data &d = data();
      for (std::size_t sent = 0; sent < d.content.size();) {
        int n = vz::platform::socketSend(server, d.content.data() + sent,
                                         static_cast<int>(std::min<std::size_t>(
                                             d.content.size() - sent, 1 << 16)));
        if (n < 1) break;
        sent += static_cast<std::size_t>(n);
      }
      vz::platform::socketClose(server);
    });
  }
  ~Sender() { thread.join(); }
};

// The plain copy: recv into a buffer, write to a file; committed to disk
// when commit is set, as every holding file is before an index names it.
// Bytes copied.
std::size_t plainCopyOf(bool commit) {
  Sender sender;
  int fd = vz::openWrite(data().copyPath.c_str());
  std::vector<unsigned char> buffer(4096);
  std::size_t copied = 0;
  for (;;) {
    int n = vz::platform::socketReceive(sender.client, buffer.data(),
                                        static_cast<int>(buffer.size()), false);
    if (n <= 0) break;
    vz::platform::writeDescriptor(fd, buffer.data(), n);
    copied += static_cast<std::size_t>(n);
  }
  if (commit) vz::platform::commitDescriptor(fd);
  vz::closeFile(fd);
  vz::platform::socketClose(sender.client);
  return copied;
}

std::size_t plainCopy() { return plainCopyOf(true); }
std::size_t plainCopyUncommitted() { return plainCopyOf(false); }

// receiveFile of one whole, uncompressed record, then the commit that the
// run makes before an index names the file (receiveFile itself leaves it
// to that batch). Bytes stored, 0 when the content was not stored,
// verified and committed.
std::size_t ours() {
  const Data &d = data();
  Sender sender;
  UpdateContext ctx;
  ctx.cacheDir = d.dir;
  vz::IndexNode *listed = vz::treeNewFile(d.checksum, 3, static_cast<std::int64_t>(kFileSize), -1);
  vz::IndexNode *file = vz::treeLoneFile(listed, "big.bin");
  vz::treeFree(listed);
  vz::FetchEntry entry{file, nullptr, 0};
  vz::IoHandle *handle = vz::ioOpenSocket(sender.client, 0);
  vz::ReadBuffer *reader = vz::rdNew(handle);
  int r = vz::receiveFile(&ctx, reader, &entry, 0, d.checksum, nullptr, 0,
                          static_cast<std::int32_t>(kFileSize), nullptr);
  if (r == vz::kReceiveStored && vz::commitWrittenFiles(&ctx) != 0) r = vz::kReceiveFailed;
  vz::rdFree(reader);
  vz::ioClose(handle);
  vz::treeFree(file);
  return r == vz::kReceiveStored ? kFileSize : 0;
}

void BM_Receive(benchmark::State &state, std::size_t (*receive)()) {
  for (auto _ : state) benchmark::DoNotOptimize(receive());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

BENCHMARK_CAPTURE(BM_Receive, ours_receiveFile, ours)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Receive, plain_socket_copy, plainCopy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Receive, plain_socket_copy_uncommitted, plainCopyUncommitted)
    ->Unit(benchmark::kMillisecond);

double bestThroughput(std::size_t (*receive)()) {
  double best = 0;
  for (int pass = 0; pass < 5; pass++) {
    auto start = std::chrono::steady_clock::now();
    std::size_t bytes = receive();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::max(best, bytes / elapsed.count());
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  if (ours() != kFileSize || plainCopy() != kFileSize) {
    std::printf("receive_bench: the file was not received whole\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double mine = bestThroughput(ours);
  double reference = bestThroughput(plainCopy);
  double uncommitted = bestThroughput(plainCopyUncommitted);
  std::printf("receive of %zu MiB over loopback: receiveFile %.0f MB/s, plain socket copy "
              "committed %.0f MB/s, ratio %.3f (uncommitted copy %.0f MB/s, ratio %.3f)\n",
              kFileSize >> 20, mine / 1e6, reference / 1e6, mine / reference,
              uncommitted / 1e6, mine / uncommitted);
  std::filesystem::remove_all(data().dir);
  return 0;
}
