// A getfiles reply comes from the network and decides what goes into the
// holding area. Whatever the bytes, the transfer returns, reports every
// failure, writes nothing outside the cache directory, writes no holding
// file of a content it did not plan, and a content leaves the fetch list
// only when its holding file is there with the content's MD5.
//
// The "transmitter" is a listener of the in-memory socket system: each
// connection the client makes is accepted when the client reports 101
// (after it connects, before it reads the reply) and gets the next reply of
// the input, then an end of stream. No thread, no port, no system call; the
// run's files live in memory too, and the file system tells the target
// every path the run changes. Each input starts from the same state.
//
// The input: one byte of options, then the replies (each an HTTP
// response), separated by kReplySeparator. Option bits: 0 check-only run,
// 1 protocol version 13 (else 14), 2 byte progress and byte count events,
// 3 stop at the second 104, 4 later connections get the last reply again
// (else an end of stream once kMaxServed have been served), 5 through an
// HTTP proxy (the listener is the proxy). Credentials for the proxy and
// the transmitter are at hand. make_getfiles_seeds.py writes the seeds and plans the same
// contents as plannedContents() below.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/io_handle.h"
#include "net/connection.h"
#include "net/transport.h"
#include "platform/files.h"
#include "platform/net_resolve.h"
#include "platform/sockets.h"
#include "platform/testing/memory_file_system.h"
#include "platform/testing/memory_socket_system.h"
#include "protocol/fetch_list.h"
#include "protocol/file_transfer.h"
#include "protocol/protocol_descriptor.h"
#include "protocol/transmitter.h"
#include "protocol/update_context.h"
#include "store/file_utils.h"
#include "store/holding_area.h"
#include "store/index_tree.h"
#include "store/properties.h"
#include "util/checksum.h"
#include "vezuru.h"

namespace {

constexpr std::string_view kReplySeparator = "\r\n--next-reply--\r\n";
// Connections served per input; later ones read an end of stream at once
// unless the last reply is repeated.
constexpr int kMaxServed = 6;
// A transfer against a transmitter that always answers alike still ends:
// its passes and restarts are bounded far below this many connections.
constexpr int kMaxConnections = 100;

vz::platform::MemoryFileSystem memory;
vz::platform::MemorySocketSystem sockets;

const char kChannelDir[] = "/chan";

// "name line i\n" for i in [first, first + count).
std::string lines(const std::string &name, int first, int count) {
  std::string out;
  for (int i = first; i < first + count; ++i) out += name + " line " + std::to_string(i) + "\n";
  return out;
}

struct Planned {
  std::string path;
  std::string content;
  std::int32_t offset;  // the bytes held already, a multiple of 64
  std::string held;     // what its holding file holds before the run, if any
  const char *oldPath;  // the current index's file at that path, or null
};

// The contents the fetch list asks for: whole, over a longer stale holding
// file; with its old version in the channel (a delta); resumed at 128;
// resumed at 64 with its old version relocated; empty.
const std::vector<Planned> &plannedContents() {
  static const std::vector<Planned> planned = [] {
    std::string resume = lines("resume", 0, 20);
    std::string moved = lines("moved", 0, 12);
    return std::vector<Planned>{
        {"whole.txt", lines("whole", 0, 12), 0, lines("stale", 0, 20), nullptr},
        {"delta.txt", lines("delta", 0, 6) + "inserted\n" + lines("delta", 6, 6), 0, "",
         "delta.txt"},
        {"resume.txt", resume, 128, resume.substr(0, 128), nullptr},
        {"sub/moved.txt", moved, 64, moved.substr(0, 64), "sub/moved.txt"},
        {"empty.txt", "", 0, "", nullptr},
    };
  }();
  return planned;
}

// The current index's files: in the channel, relocated (vlmSetLocation) or
// missing.
enum class Where { kChannel, kRelocated, kMissing };
struct LocalFile {
  const char *path;
  std::string content;
  Where where;
};
const char kRelocatedTo[] = "/elsewhere/moved.txt";
const std::vector<LocalFile> &localFiles() {
  static const std::vector<LocalFile> files = {
      {"delta.txt", lines("delta", 0, 12), Where::kChannel},
      {"sub/moved.txt", lines("moved", 0, 10), Where::kRelocated},
      {"other.txt", lines("other", 0, 8), Where::kChannel},
      {"gone.txt", lines("gone", 0, 8), Where::kMissing},
  };
  return files;
}

vz::Checksum checksumOfText(const std::string &text) {
  return vz::checksumOf(text.data(), text.size());
}

bool writeBytes(const std::string &path, const std::string &bytes) {
  int fd = vz::openWrite(path.c_str());
  if (fd < 0) return false;
  vz::IoHandle *out = vz::ioOpenFile(fd);
  int n = static_cast<int>(bytes.size());
  bool written = n == 0 || vz::ioWrite(out, bytes.data(), n) == n;
  vz::ioClose(out);
  return written;
}

std::string slashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// What one input's run saw and how its server answers.
struct Run {
  std::vector<std::string_view> replies;
  int served = 0;
  bool repeatLast = false;
  bool proxied = false;
  std::vector<int> accepted;
  int storingEvents = 0;
  int stopAtStoring = 0;  // 0: never
  bool failureReported = false;
  bool checkResultReported = false;
};

struct Fixture {
  int listener = vz::platform::kNoSocket;
  int port = 0;
  UpdateContext *ctx = nullptr;
  vz::UniqueTree planTree;
  std::unique_ptr<vz::NodesByChecksum> local;
  std::string cacheDir;  // with '/' separators
  // Where a run may write: the cache, the holding files of the planned
  // contents and their sub-directories.
  std::vector<std::string> holdingFiles;
  std::vector<std::string> writable;
  // What the file system was asked to change while the transfer ran.
  std::vector<std::string> changed;
  bool watching = false;
  // The transport a run does not use; the context holds the other.
  vz::UniqueTransport direct;
  vz::UniqueTransport proxied;
  Run run;
};

const char kCredentials[] = "user:secret";

int VEZURU_CALL proxyCredentials(void *, char *out) {
  std::copy(kCredentials, kCredentials + sizeof kCredentials, out);
  return 0;
}

int VEZURU_CALL transmitterCredentials(void *, const char *, const char *, char *out) {
  return proxyCredentials(nullptr, out);
}

Fixture &fixture();

// Accepts the connections the client has made and gives each its reply.
void serve(Fixture &f) {
  while (vz::platform::socketWaitReadable(f.listener, 0) == 1) {
    int s = vz::platform::socketAccept(f.listener);
    if (s == vz::platform::kNoSocket) return;
    f.run.accepted.push_back(s);
    Run &run = f.run;
    std::string_view reply;
    if (run.served < static_cast<int>(run.replies.size()) && run.served < kMaxServed) {
      reply = run.replies[run.served];
    } else if (run.repeatLast) {
      reply = run.replies.back();
    }
    if (++run.served > kMaxConnections) __builtin_trap();
    if (!reply.empty()) vz::platform::socketSend(s, reply.data(), static_cast<int>(reply.size()));
    // Shut, not closed: the client's request still goes in.
    vz::platform::socketShutdownSend(s);
  }
}

int VEZURU_CALL onEvent(int code, const char *, void *) {
  Fixture &f = fixture();
  if (code == VLM_EVENT_SENDING) serve(f);
  if (code >= 1000 && code < 5000) f.run.failureReported = true;
  if (code == VLM_EVENT_STOPPED) f.run.failureReported = true;
  if (code == VLM_EVENT_CHECK_RESULT) f.run.checkResultReported = true;
  // A host name (a repeater's, say) would need a real lookup: the run stops
  // instead. Addresses other than 127.0.0.1 are refused at once.
  if (code == VLM_EVENT_CONNECTING &&
      !vz::platform::parseIpv4Address(f.ctx->connectHost.c_str(), nullptr)) {
    return 1;
  }
  if (code == VLM_EVENT_STORING_FILE && ++f.run.storingEvents == f.run.stopAtStoring) return 1;
  return 0;
}

Fixture &fixture() {
  static Fixture *made = [] {
    auto *f = new Fixture;
    f->listener = vz::platform::socketListenLoopback(&f->port);
    if (f->listener == vz::platform::kNoSocket) __builtin_trap();
    if (!memory.makeDirectories("/chan/sub") || !memory.makeDirectories("/elsewhere")) {
      __builtin_trap();
    }
    for (const LocalFile &file : localFiles()) {
      std::string path = file.where == Where::kRelocated
                             ? std::string(kRelocatedTo)
                             : std::string(kChannelDir) + "/" + file.path;
      if (file.where != Where::kMissing && !writeBytes(path, file.content)) __builtin_trap();
    }
    std::string url = "http://127.0.0.1:" + std::to_string(f->port) + "/chan";
    UpdateParams params{};
    params.directory = kChannelDir;
    params.callback = onEvent;
    params.authCallback = transmitterCredentials;
    params.url = url.c_str();
    f->ctx = vlmInitUpdate(&params);
    if (f->ctx == nullptr) __builtin_trap();
    UpdateContext *ctx = f->ctx;
    if (vz::resolveTransmitter(ctx) != 0) __builtin_trap();
    vz::makeDirectory(ctx->metaDir.c_str());
    ctx->index.reset(vz::treeNewDirectory(nullptr, 0));
    for (const LocalFile &file : localFiles()) {
      vz::treeInsert(ctx->index, file.path,
                     vz::treeNewFile(checksumOfText(file.content), 3,
                                     static_cast<std::int64_t>(file.content.size()), 0));
    }
    for (const LocalFile &file : localFiles()) {
      if (file.where == Where::kRelocated && vlmSetLocation(ctx, file.path, kRelocatedTo) != 0) {
        __builtin_trap();
      }
    }
    f->local = std::make_unique<vz::NodesByChecksum>(vz::localByChecksumBuild(ctx->index.get()));
    f->planTree.reset(vz::treeNewDirectory(nullptr, 0));
    for (const Planned &p : plannedContents()) {
      vz::treeInsert(f->planTree, p.path.c_str(),
                     vz::treeNewFile(checksumOfText(p.content), 3,
                                     static_cast<std::int64_t>(p.content.size()), 0));
    }
    // Transports for the process: making one binds the proxy
    // authentication library, slow for every input.
    std::string proxy = "127.0.0.1:" + std::to_string(f->port);
    f->direct.reset(vz::transportCreate("fuzz", nullptr, nullptr, nullptr, 1000, nullptr));
    f->proxied.reset(
        vz::transportCreate("fuzz", proxy.c_str(), proxyCredentials, nullptr, 1000, nullptr));
    if (f->direct == nullptr || f->proxied == nullptr) __builtin_trap();
    f->cacheDir = slashes(ctx->cacheDir);
    f->writable.push_back(f->cacheDir);
    for (const Planned &p : plannedContents()) {
      std::string holding = slashes(vz::holdingFileLocation(ctx, checksumOfText(p.content)));
      f->holdingFiles.push_back(holding);
      f->writable.push_back(holding);
      f->writable.push_back(holding.substr(0, holding.rfind('/')));
    }
    memory.watchChanges([f](const std::string &path) {
      if (f->watching) f->changed.push_back(path);
    });
    return f;
  }();
  return *made;
}

// The state a run starts from: the cache holds what plannedContents says,
// the context targets the listener, nothing of a run before.
void resetFor(Fixture &f, std::uint8_t options, vz::FetchList *list) {
  UpdateContext *ctx = f.ctx;
  vz::makeDirectory(f.cacheDir.c_str());
  for (const Planned &p : plannedContents()) {
    const vz::IndexNode *node = vz::treeFind(f.planTree.get(), p.path.c_str());
    const vz::IndexNode *old =
        p.oldPath != nullptr ? vz::treeFind(ctx->index.get(), p.oldPath) : nullptr;
    list->add(node, old, p.offset);
    if (!p.held.empty()) writeBytes(vz::holdingFilePath(ctx, checksumOfText(p.content)), p.held);
  }
  for (const char *key : {"repeaters", "repeater.expiry", "ssl"}) {
    vz::propRemove(ctx->properties.get(), key);
  }
  ctx->repeaters.clear();
  ctx->triedHosts.clear();
  ctx->repeatersFailed.clear();
  ctx->usingRepeater = 0;
  ctx->connectHost = ctx->transmitterHost;
  ctx->connectPort = ctx->transmitterPort;
  ctx->cancelRequested = 0;
  ctx->bytesFetched = 0;
  ctx->bytesTotal = 0;
  ctx->bytesReceived = 0;
  ctx->progressTotal = 0;
  ctx->progressDone = 0;
  ctx->updateSize = 0;
  ctx->unsyncedFiles.clear();
  ctx->unsyncedDirectories.clear();
  ctx->checkOnly = (options & 1) != 0;
  ctx->flags = (options & 4) != 0 ? BYTE_PROGRESS | BYTE_COUNT : 0;
  f.run.stopAtStoring = (options & 8) != 0 ? 2 : 0;
  f.run.repeatLast = (options & 16) != 0;
  f.run.proxied = (options & 32) != 0;
  ctx->transport = std::move(f.run.proxied ? f.proxied : f.direct);
}

// A keep-alive reply leaves its connection idle; the next input connects
// anew.
void dropIdleConnections(vz::Transport *transport) {
  while (transport->idle != nullptr) {
    vz::Connection *connection = transport->idle;
    transport->idle = connection->next;
    vz::connClose(connection);
  }
  vz::proxyAuthDropChallenge(&transport->proxyAuth);
}

std::vector<std::string_view> splitReplies(std::string_view bytes) {
  std::vector<std::string_view> replies;
  for (;;) {
    std::size_t at = bytes.find(kReplySeparator);
    replies.push_back(bytes.substr(0, at));
    if (at == std::string_view::npos) return replies;
    bytes.remove_prefix(at + kReplySeparator.size());
  }
}

// The run's outcome against the plan; traps on the first broken rule.
void check(Fixture &f, const vz::FetchList &list, int result) {
  UpdateContext *ctx = f.ctx;
  if (result != 0 && result != -1) __builtin_trap();
  if (result == -1 && !f.run.failureReported) __builtin_trap();
  if (result == 0 && !list.empty() && !(ctx->checkOnly && f.run.checkResultReported)) {
    __builtin_trap();
  }
  for (const std::string &path : f.changed) {
    if (std::find(f.writable.begin(), f.writable.end(), path) == f.writable.end()) {
      __builtin_trap();
    }
  }
  // What is left is a part of the plan, in plan order; what left it is
  // stored: its holding file holds exactly the content.
  std::size_t next = 0;
  for (std::size_t i = 0; i < plannedContents().size(); ++i) {
    vz::Checksum checksum = checksumOfText(plannedContents()[i].content);
    if (next < list.size() && vz::checksumEquals(list[next].checksum(), checksum)) {
      ++next;
      continue;
    }
    std::optional<std::string> held = vz::readWholeFile(f.holdingFiles[i].c_str());
    if (!held.has_value() || !vz::checksumEquals(checksumOfText(*held), checksum)) {
      __builtin_trap();
    }
  }
  if (next != list.size()) __builtin_trap();
}

// Takes away what the run wrote (deepest first), so that the next run
// finds the cache as the first one did; the files held before a run are
// written again by resetFor.
void cleanUp(Fixture &f) {
  std::sort(f.changed.begin(), f.changed.end());
  f.changed.erase(std::unique(f.changed.begin(), f.changed.end()), f.changed.end());
  for (auto path = f.changed.rbegin(); path != f.changed.rend(); ++path) {
    if (!vz::platform::removeDirectory(path->c_str())) vz::deleteFile(path->c_str());
  }
}

}  // namespace

// gss-ntlmssp, which answers a proxy's NTLM challenge, leaks OpenSSL objects
// in every credentials acquisition (as tests/lsan_suppressions.txt says);
// with the fast unwinder that keeps the fuzzer quick their stacks end in
// libcrypto, which the transfer here reaches only through it.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:gssntlmssp.so\nleak:libcrypto.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  Fixture &f = fixture();
  f.run = Run{};
  f.run.replies = splitReplies(
      std::string_view(reinterpret_cast<const char *>(data) + 1, size - 1));
  std::uint8_t options = data[0];
  vz::FetchList list;
  resetFor(f, options, &list);
  f.changed.clear();
  f.watching = true;
  int result = vz::getfilesTransaction(vz::descriptorFor((options & 2) != 0 ? 13 : 14), f.ctx,
                                       &list, f.local.get(), 1);
  f.watching = false;
  dropIdleConnections(f.ctx->transport.get());
  (f.run.proxied ? f.proxied : f.direct) = std::move(f.ctx->transport);
  serve(f);  // connects never answered, if any
  for (int s : f.run.accepted) vz::platform::socketClose(s);
  check(f, list, result);
  cleanUp(f);
  return 0;
}
