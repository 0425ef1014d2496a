// Answers: channel lookup, update (root checksum or whole index), getfiles
// (whole, resumed, delta, compressed, check-only), redirect, and the caches
// that make repeated answers cheap.
#include "server/transmitter.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>

#include "io/write_buffer.h"
#include "protocol/reply_commands.h"
#include "server/delta_cache.h"
#include "server/plugin_runner.h"
#include "server/requests.h"
#include "util/checksum.h"

namespace vz::server {


void Reply::add(std::string bytes) {
  length += bytes.size();
  BodyPart part;
  part.bytes = std::move(bytes);
  body.push_back(std::move(part));
}

void Reply::add(const std::string &file, std::uint64_t offset, std::uint64_t n) {
  if (n == 0) return;
  length += n;
  BodyPart part;
  part.file = file;
  part.offset = offset;
  part.length = n;
  body.push_back(std::move(part));
}

namespace {

constexpr std::uint32_t kErrorUnknownContent = 3;
constexpr std::size_t kOldVersionsKept = 8;
constexpr std::uint64_t kMaxFileData = 1u << 30;
// Both halves of the checksum of an empty directory.
constexpr std::uint64_t kEmptyRoot = 0xDEADBEEFu;

// The reply head: magic, version, no extension, command.
std::string replyHead(std::uint16_t version, std::uint8_t command) {
  WriteBuffer *buf = bufNew();
  bufWriteU32(buf, kRequestMagic);
  bufWriteU16(buf, version);
  bufWriteU32(buf, 0);
  bufWriteU8(buf, command);
  std::string out(reinterpret_cast<char *>(buf->data), static_cast<std::size_t>(buf->length));
  bufFree(buf);
  return out;
}

// Collects wire primitives into a std::string through a WriteBuffer.
class Wire {
 public:
  Wire() : buf_(bufNew()) {}
  ~Wire() { bufFree(buf_); }
  Wire &u8(std::uint32_t v) { ok_ = bufWriteU8(buf_, v) >= 0 && ok_; return *this; }
  Wire &u16(std::uint32_t v) { ok_ = bufWriteU16(buf_, v) >= 0 && ok_; return *this; }
  Wire &u32(std::uint32_t v) { ok_ = bufWriteU32(buf_, v) >= 0 && ok_; return *this; }
  Wire &checksum(const Checksum &c) {
    ok_ = bufWriteU64(buf_, c.first) >= 0 && bufWriteU64(buf_, c.second) >= 0 && ok_;
    return *this;
  }
  Wire &string(const std::string &s) {
    ok_ = bufWriteString(buf_, s.c_str()) >= 0 && ok_;
    return *this;
  }
  std::string take() {
    std::string out(reinterpret_cast<char *>(buf_->data), static_cast<std::size_t>(buf_->length));
    buf_->length = 0;
    return out;
  }

 private:
  WriteBuffer *buf_;
  bool ok_ = buf_ != nullptr;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A request path segment in the form-encoding clients use ('+' is a blank).
std::string formDecode(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string decodePath(const std::string &path) {
  std::string out, segment;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      if (!out.empty()) out += '/';
      out += formDecode(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return out;
}

// The channel-name form of version-12 clients: every byte but letters,
// digits and '_' becomes '_'.
std::string channelNameOf(const std::string &channel) {
  std::string out = channel;
  for (char &c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_'))
      c = '_';
  }
  return out;
}

struct Version {
  std::uint64_t number = 0;
  Tree tree;    // versions 13 and 14
  Tree tree12;  // version 12
  std::uint64_t bytes = 0;
  const IndexNode *view(int protocol) const { return protocol < 13 ? tree12.get() : tree.get(); }
};

struct ChannelInfo {
  std::uint64_t current = 0;
  // What the current pointer and the versions directory looked like when
  // read: a change of either means a reload.
  struct timespec currentTime{}, versionsTime{};
  ino_t currentInode = 0;
  std::shared_ptr<Version> head;
  std::map<std::string, std::uint64_t> roots, roots12;  // root hex -> version
};

bool sameTime(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::uint64_t totalBytes(const IndexNode *node) {
  if (!treeIsDirectory(node)) return node->size > 0 ? static_cast<std::uint64_t>(node->size) : 0;
  std::uint64_t sum = 0;
  for (int i = 0; i < node->childCount; i++) sum += totalBytes(node->children[i]);
  return sum;
}

bool makeDirs(const std::string &path) {
  std::size_t at = 1;
  while (true) {
    at = path.find('/', at);
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (at == std::string::npos) return true;
    at++;
  }
}

// The size of a regular file: false when there is none at path.
bool fileSize(const std::string &path, std::uint64_t *size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

// Raw deflate of a file into another.
bool deflateFile(const std::string &from, int out) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    close(in);
    return false;
  }
  std::vector<unsigned char> input(256 * 1024), output(256 * 1024);
  bool ok = true, done = false;
  while (ok && !done) {
    ssize_t n = read(in, input.data(), input.size());
    if (n < 0) {
      ok = false;
      break;
    }
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(n);
    int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      int r = deflate(&z, flush);
      if (r == Z_STREAM_ERROR) ok = false;
      std::size_t have = output.size() - z.avail_out;
      if (have > 0 && write(out, output.data(), have) != static_cast<ssize_t>(have)) ok = false;
      if (r == Z_STREAM_END) done = true;
    } while (ok && z.avail_out == 0);
  }
  deflateEnd(&z);
  close(in);
  return ok;
}

}  // namespace

struct Transmitter::State {
  std::mutex mutex;
  std::map<std::string, ChannelInfo> channels;
  // Old versions that clients named by their root, newest use last.
  std::deque<std::pair<std::string, std::shared_ptr<Version>>> oldVersions;
  // Listings between stored versions.
  std::map<std::string, std::shared_ptr<const std::string>> listings;
  std::deque<std::string> listingOrder;
  std::size_t listingBytes = 0;
};

Transmitter::Transmitter(TransmitterConfig config)
    : config_(std::move(config)), store_(config_.store), state_(new State) {}
Transmitter::~Transmitter() = default;

std::unique_ptr<Transmitter> Transmitter::create(TransmitterConfig config, std::string *error) {
  if (config.cache.empty()) config.cache = defaultCacheDir(Store(config.store));
  struct stat st;
  if (stat((config.store + "/channels").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "not a content store (no channels/): " + config.store;
    return nullptr;
  }
  if (!makeDirs(config.cache + "/delta") || !makeDirs(config.cache + "/deflate") ||
      !makeDirs(config.cache + "/tmp")) {
    *error = "cannot make the cache directory " + config.cache + ": " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<Transmitter> t(new Transmitter(std::move(config)));
  if (!t->config_.passwordFile.empty() && !t->passwords_.load(t->config_.passwordFile, error))
    return nullptr;
  return t;
}

// One request's answer, with the transmitter's state at hand.
struct Answerer {
  Transmitter &t;
  const HttpRequest &http;
  Reply reply;
  Request request;
  std::string path;   // the request path without '/' and query

  Answerer(Transmitter &transmitter, const HttpRequest &h) : t(transmitter), http(h) {}

  void velmora(std::uint8_t command, std::string payload, const std::string &note) {
    reply.headers.emplace_back("Content-type", "application/velmora");
    reply.add(replyHead(request.version, command) + payload);
    reply.note = "command=" + std::to_string(command) + (note.empty() ? "" : " " + note);
    if (command == reply::kError) t.counters_.errors++;
  }

  void plain(int status, const std::string &reason, const std::string &note) {
    reply.status = status;
    reply.reason = reason;
    reply.note = note;
    if (status >= 400 && status != 401) t.counters_.errors++;
  }

  // The channel the request means, or "" when there is none: its path, the
  // channel field of the body, or a channel whose name form matches.
  std::string resolveChannel() {
    std::uint64_t v;
    std::string decoded = decodePath(path);
    if (Store::validChannel(decoded) && t.store_.current(decoded, &v)) return decoded;
    std::string field = decodePath(request.channel);
    if (Store::validChannel(field) && t.store_.current(field, &v)) return field;
    for (const std::string &channel : t.store_.channels())
      if (channelNameOf(channel) == path || channelNameOf(channel) == request.channel) return channel;
    return "";
  }

  // The channel's state, read again when its current version changed.
  bool channelInfo(const std::string &channel, ChannelInfo *out) {
    struct stat current, versions;
    if (stat(t.store_.currentPath(channel).c_str(), &current) != 0 ||
        stat((t.store_.channelDir(channel) + "/versions").c_str(), &versions) != 0)
      return false;
    Transmitter::State &s = *t.state_;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      auto it = s.channels.find(channel);
      if (it != s.channels.end() && it->second.currentInode == current.st_ino &&
          sameTime(it->second.currentTime, current.st_mtim) &&
          sameTime(it->second.versionsTime, versions.st_mtim)) {
        *out = it->second;
        return true;
      }
    }
    ChannelInfo info;
    info.currentInode = current.st_ino;
    info.currentTime = current.st_mtim;
    info.versionsTime = versions.st_mtim;
    if (!t.store_.current(channel, &info.current)) return false;
    auto head = std::make_shared<Version>();
    head->number = info.current;
    head->tree = t.store_.loadTree(channel, info.current);
    if (!head->tree) return false;
    head->tree12 = versionTwelveView(head->tree.get());
    head->bytes = totalBytes(head->tree.get());
    info.head = head;
    for (std::uint64_t v : t.store_.versions(channel)) {
      Properties p;
      if (!t.store_.loadProperties(channel, v, &p)) continue;
      if (p.count(kPropertyRoot)) info.roots[p[kPropertyRoot]] = v;
      if (p.count(kPropertyRootV12)) info.roots12[p[kPropertyRootV12]] = v;
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    s.channels[channel] = info;
    *out = info;
    return true;
  }

  std::shared_ptr<Version> oldVersion(const std::string &channel, std::uint64_t number) {
    Transmitter::State &s = *t.state_;
    std::string key = channel + "\n" + std::to_string(number);
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      for (auto it = s.oldVersions.begin(); it != s.oldVersions.end(); ++it) {
        if (it->first != key) continue;
        auto found = it->second;
        s.oldVersions.erase(it);
        s.oldVersions.emplace_back(key, found);
        return found;
      }
    }
    auto v = std::make_shared<Version>();
    v->number = number;
    v->tree = t.store_.loadTree(channel, number);
    if (!v->tree) return nullptr;
    v->tree12 = versionTwelveView(v->tree.get());
    std::lock_guard<std::mutex> lock(s.mutex);
    s.oldVersions.emplace_back(key, v);
    if (s.oldVersions.size() > kOldVersionsKept) s.oldVersions.pop_front();
    return v;
  }

  std::shared_ptr<const std::string> cachedListing(const std::string &key) {
    Transmitter::State &s = *t.state_;
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.listings.find(key);
    return it == s.listings.end() ? nullptr : it->second;
  }

  void keepListing(const std::string &key, std::shared_ptr<const std::string> body) {
    Transmitter::State &s = *t.state_;
    if (body->size() > t.config_.listingCacheBytes / 4) return;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.listings.emplace(key, body).second) return;
    s.listingOrder.push_back(key);
    s.listingBytes += body->size();
    while (s.listingBytes > t.config_.listingCacheBytes && !s.listingOrder.empty()) {
      auto old = s.listings.find(s.listingOrder.front());
      s.listingBytes -= old->second->size();
      s.listings.erase(old);
      s.listingOrder.pop_front();
    }
  }

  void listing(const IndexNode *client, const IndexNode *server, const std::string &cacheKey) {
    std::shared_ptr<const std::string> body;
    if (!cacheKey.empty()) body = cachedListing(cacheKey);
    std::string note;
    if (body) {
      t.counters_.listingCacheHits++;
      note = "cached";
    } else {
      std::string encoded, error;
      ListingSummary summary;
      if (!encodeListing(client, server, request.version, t.store_, t.config_.listing, &encoded,
                         &summary, &error)) {
        velmora(reply::kError, Wire().u32(500).string(error).take(), "listing failed: " + error);
        return;
      }
      body = std::make_shared<const std::string>(std::move(encoded));
      note = "entries=" + std::to_string(summary.entries) +
             " inline=" + std::to_string(summary.inlined);
      if (!cacheKey.empty()) keepListing(cacheKey, body);
    }
    t.counters_.listings++;
    velmora(reply::kListing, *body, note);
  }

  Wire repeaterList(bool exceptTried) {
    Wire w;
    std::vector<const Repeater *> chosen;
    for (const Repeater &r : t.config_.repeaters) {
      bool tried = false;
      for (const auto &[host, port] : request.triedHosts)
        tried = tried || (exceptTried && host == r.host && port == r.port);
      if (!tried) chosen.push_back(&r);
    }
    w.u16(t.config_.repeaterMinutes).u16(static_cast<std::uint32_t>(chosen.size()));
    for (const Repeater *r : chosen) w.string(r->host).u32(r->port);
    return w;
  }

  void update(const std::string &channel) {
    t.counters_.updates++;
    ChannelInfo info;
    if (!channelInfo(channel, &info)) {
      velmora(reply::kNoChannel, "", "no such channel");
      return;
    }
    const std::string *toRepeater = request.parameter("toRepeater");
    if (t.config_.sendToRepeaters && !t.config_.repeaters.empty() &&
        (toRepeater == nullptr || *toRepeater != "true")) {
      velmora(reply::kRepeaters, repeaterList(false).take(), "to repeaters");
      return;
    }
    const Version &head = *info.head;
    const IndexNode *view = head.view(request.version);
    std::string where = "version=" + std::to_string(head.number);
    if (request.kind == kKindUpdateRoot) {
      if (checksumEquals(request.root, view->checksum)) {
        t.counters_.upToDate++;
        velmora(reply::kUpToDate, "", where);
        return;
      }
      // A client with nothing yet gets the whole version at once.
      if (request.root.first == kEmptyRoot && request.root.second == kEmptyRoot) {
        listing(nullptr, view, channel + "\n0>" + std::to_string(head.number) +
                                   (request.version < 13 ? " v12" : ""));
        reply.note += " " + where + " from=empty";
        return;
      }
      auto &roots = request.version < 13 ? info.roots12 : info.roots;
      auto known = roots.find(hexText(request.root));
      std::shared_ptr<Version> from;
      if (known != roots.end()) from = oldVersion(channel, known->second);
      if (!from) {
        t.counters_.wholeIndexAsked++;
        velmora(reply::kSendIndex, "", where + " unknown root");
        return;
      }
      std::string key = channel + "\n" + std::to_string(from->number) + ">" +
                        std::to_string(head.number) + (request.version < 13 ? " v12" : "");
      listing(from->view(request.version), view, key);
      reply.note += " " + where + " from=" + std::to_string(from->number);
      return;
    }
    if (sameTrees(request.index.get(), view)) {
      t.counters_.upToDate++;
      velmora(reply::kUpToDate, "", where);
      return;
    }
    listing(request.index.get(), view, "");
    reply.note += " " + where;
  }

  std::string deltaPath(const Checksum &old, const Checksum &now) {
    bool made = false;
    std::string path = cachedDelta(t.store_, t.config_.cache, old, now, &made);
    if (made) t.counters_.deltasMade++;
    return path;
  }

  std::string deflatedPath(const Checksum &checksum) {
    std::string path = t.config_.cache + "/deflate/" + hexText(checksum);
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return path;
    std::string staged = t.config_.cache + "/tmp/deflate.XXXXXX";
    int fd = mkstemp(staged.data());
    if (fd < 0) return "";
    fchmod(fd, 0644);
    bool ok = deflateFile(t.store_.contentPath(checksum), fd);
    ok = close(fd) == 0 && ok;
    if (!ok || rename(staged.c_str(), path.c_str()) != 0) {
      unlink(staged.c_str());
      return "";
    }
    return path;
  }

  // Byte totals travel in 32 bits and the client reads them as an int: a
  // channel of 2 GiB or more is told as the largest int instead of a
  // wrapped number (a wrap to 0 would say there is nothing to fetch).
  static std::uint32_t clientCount(std::uint64_t bytes) {
    return bytes > 0x7fffffffu ? 0x7fffffffu : static_cast<std::uint32_t>(bytes);
  }

  void getfiles(const std::string &channel) {
    t.counters_.getfiles++;
    ChannelInfo info;
    if (!channelInfo(channel, &info)) {
      velmora(reply::kNoChannel, "", "no such channel");
      return;
    }
    if (request.checkOnly()) {
      std::uint64_t bring = 0;
      for (const GetfilesEntry &e : request.entries) {
        struct stat st;
        if (stat(t.store_.contentPath(e.checksum).c_str(), &st) == 0 && st.st_size > e.offset)
          bring += static_cast<std::uint64_t>(st.st_size) - e.offset;
      }
      velmora(reply::kCheckResult, Wire().u32(clientCount(info.head->bytes)).u32(clientCount(bring)).take(),
              "check-only");
      return;
    }
    Reply records;
    std::uint64_t total = 0;
    unsigned whole = 0, resumed = 0, deltas = 0, compressed = 0;
    std::uint32_t included = 0;
    for (const GetfilesEntry &e : request.entries) {
      // The client asks again for what a reply leaves out, so one reply
      // stays below what a 32-bit client counts comfortably.
      if (included > 0 && records.length >= kMaxFileData) break;
      included++;
      std::uint64_t size = 0;
      std::string content = t.store_.contentPath(e.checksum);
      if (!fileSize(content, &size)) {
        char urn[kUrnTextSize];
        urnTextInto(e.checksum, urn);
        velmora(reply::kError,
                Wire().u32(kErrorUnknownContent).string(std::string("unknown content ") + urn).take(),
                "unknown content");
        return;
      }
      std::uint64_t offset = e.offset < size ? e.offset : size;
      if (e.kind == 2 && t.config_.deltas && size > 0) {
        std::uint64_t oldSize = 0;
        std::string path = fileSize(t.store_.contentPath(e.old), &oldSize)
                               ? deltaPath(e.old, e.checksum) : "";
        std::uint64_t deltaSize = 0;
        // A delta that saves little is not worth the client's work.
        if (!path.empty() && fileSize(path, &deltaSize) && deltaSize < size - size / 8) {
          records.add(Wire().u8(reply::kDeltaRecord).u16(0).checksum(e.checksum)
                          .checksum(e.old).u32(static_cast<std::uint32_t>(deltaSize)).take());
          records.add(path, 0, deltaSize);
          total += size;
          deltas++;
          continue;
        }
      }
      // A resumed delta goes as the rest of the content: the client has
      // its beginning already.
      if (offset == 0 && t.config_.compressMin >= 0 &&
          size >= static_cast<std::uint64_t>(t.config_.compressMin)) {
        std::string path = deflatedPath(e.checksum);
        std::uint64_t packedSize = 0;
        if (!path.empty() && fileSize(path, &packedSize) && packedSize < size - size / 10) {
          records.add(Wire().u8(reply::kContentRecord).u16(reply::kCompressedRecord)
                          .checksum(e.checksum).u32(0)
                          .u32(static_cast<std::uint32_t>(packedSize)).take());
          records.add(path, 0, packedSize);
          total += size;
          compressed++;
          continue;
        }
      }
      records.add(Wire().u8(reply::kContentRecord).u16(0).checksum(e.checksum)
                      .u32(static_cast<std::uint32_t>(offset))
                      .u32(static_cast<std::uint32_t>(size - offset)).take());
      records.add(content, offset, size - offset);
      total += size - offset;
      (offset > 0 ? resumed : whole)++;
    }
    t.counters_.recordsWhole += whole;
    t.counters_.recordsResumed += resumed;
    t.counters_.recordsDelta += deltas;
    t.counters_.recordsCompressed += compressed;
    velmora(reply::kFileData, Wire().u32(included).u32(clientCount(total)).take(),
            "records=" + std::to_string(included) + " whole=" + std::to_string(whole) +
                " resumed=" + std::to_string(resumed) + " delta=" + std::to_string(deltas) +
                " compressed=" + std::to_string(compressed));
    for (BodyPart &part : records.body) {
      if (!part.file.empty()) reply.add(part.file, part.offset, part.length);
      else reply.add(std::move(part.bytes));
    }
  }

  void redirect() {
    t.counters_.redirects++;
    velmora(reply::kRepeaters, repeaterList(true).take(), "redirect");
  }

  // False, with the 401 answer made, when the store demands passwords and
  // the request brings none that fits.
  bool authorized() {
    if (t.passwords_.empty()) return true;
    const std::string *authorization = http.header("Authorization");
    if (authorization != nullptr && t.passwords_.check(*authorization)) return true;
    t.counters_.refusedAuth++;
    plain(401, "Unauthorized", authorization == nullptr ? "no credentials" : "credentials refused");
    reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"" + path + "\"");
    return false;
  }

  // The channel's plug-in, run on the request body. The client's
  // credentials stay here: the plug-in learns who asks from the identity.
  void plugin(const std::string &body) {
    t.counters_.pluginRuns++;
    if (!authorized()) return;
    // A plug-in may serve a channel that has nothing published.
    std::string channel = decodePath(path);
    if (t.config_.plugins.count(channel) == 0) channel = resolveChannel();
    auto found = t.config_.plugins.find(channel);
    if (found == t.config_.plugins.end()) {
      plain(404, "Not Found", "no plug-in for this channel");
      return;
    }
    std::vector<std::string> environment = {"VEZURU_CHANNEL=" + channel};
    auto fromHeader = [&](const char *name, const char *variable) {
      const std::string *value = http.header(name);
      if (value != nullptr) environment.push_back(std::string(variable) + "=" + *value);
    };
    fromHeader("Varne-id", "VEZURU_CLIENT_ID");
    fromHeader("Segment", "VEZURU_SEGMENT");
    for (const auto &[name, value] : http.headers)
      if (strcasecmp(name.c_str(), "Authorization") != 0 && strcasecmp(name.c_str(), "Proxy-Authorization") != 0)
        environment.push_back(headerVariable(name, value));
    PluginResult result;
    bool timedOut = false;
    std::string error;
    if (!runPlugin(found->second, environment, body, t.config_.pluginLimits, &result, &timedOut, &error)) {
      if (timedOut) plain(504, "Gateway Timeout", error);
      else plain(502, "Bad Gateway", error);
      return;
    }
    reply.status = result.status;
    reply.reason = result.reason;
    reply.headers = std::move(result.headers);
    reply.note = "plugin status=" + std::to_string(result.status) + " in=" + std::to_string(body.size()) +
                 " out=" + std::to_string(result.body.size());
    reply.add(std::move(result.body));
  }

  void run() {
    const std::string *rate = http.header("transfer-rate");
    if (rate != nullptr) reply.rate = std::strtoull(rate->c_str(), nullptr, 10);
    std::string target = http.target;
    std::size_t query = target.find('?');
    std::string queryText = query == std::string::npos ? "" : target.substr(query + 1);
    path = target.substr(0, query);
    while (!path.empty() && path[0] == '/') path.erase(0, 1);
    if (t.config_.tlsOnly && !http.secure) {
      // Clients switch to TLS on exactly this answer.
      plain(500, "SSL Enabled Host", "plain request to a TLS-only transmitter");
      return;
    }
    if (http.method != "POST") {
      plain(405, "Method Not Allowed", "not a POST");
      return;
    }
    bool forPlugin = queryText == "plugin";
    if (!queryText.empty() && !forPlugin) {
      plain(501, "Not Implemented", "unknown query");
      return;
    }
    std::string body;
    const std::string *encoding = http.header("Content-Encoding");
    if (encoding != nullptr && strcasecmp(encoding->c_str(), "true") == 0) {
      if (!sixBitDecode(http.body, &body)) {
        plain(400, "Bad Request", "bad six-bit body");
        return;
      }
    } else {
      body = http.body;
    }
    if (forPlugin) {
      plugin(body);
      return;
    }
    std::string error;
    if (!decodeRequest(body, &request, &error)) {
      request.version = 14;
      plain(400, "Bad Request", error);
      return;
    }
    if (request.kind != kKindRedirect && !authorized()) return;
    if (request.kind == kKindRedirect) {
      redirect();
      return;
    }
    std::string channel = resolveChannel();
    if (channel.empty()) {
      if (request.kind == kKindGetfiles) t.counters_.getfiles++;
      else t.counters_.updates++;
      velmora(reply::kNoChannel, "", "no such channel");
      return;
    }
    if (request.kind == kKindGetfiles) getfiles(channel);
    else update(channel);
  }
};

Reply Transmitter::answer(const HttpRequest &http) {
  counters_.requests++;
  Answerer a(*this, http);
  a.run();
  std::string kind = http.target.find("?plugin") != std::string::npos ? "plugin"
                     : a.request.kind == kKindGetfiles   ? "getfiles"
                     : a.request.kind == kKindRedirect ? "redirect"
                     : a.request.kind != 0             ? "update"
                                                       : "-";
  a.reply.note = "type=" + kind + " v=" + std::to_string(a.request.version) +
                 " kind=" + std::to_string(a.request.kind) + " " + a.reply.note;
  return std::move(a.reply);
}

Reply Transmitter::storeFile(const HttpRequest &http) {
  Reply reply;
  auto notFound = [&reply](const std::string &why) {
    reply.status = 404;
    reply.reason = "Not Found";
    reply.note = why;
    return std::move(reply);
  };
  const std::string prefix = "/store/";
  if (!config_.mirrorSource || http.method != "GET" || http.target.compare(0, prefix.size(), prefix) != 0)
    return notFound("not a store file");
  std::string relative = http.target.substr(prefix.size());
  if (relative == "channels") {
    std::string list;
    for (const std::string &channel : store_.channels()) list += encodeChannelName(channel) + "\n";
    reply.headers.emplace_back("Content-type", "text/plain");
    reply.add(list);
    reply.note = "store channels";
    return reply;
  }
  // Only the store's own names: no component may climb out of it.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    parts.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  for (const std::string &part : parts) {
    if (part.empty() || part == "." || part == "..") return notFound("bad store path");
    for (char c : part)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '%' && c != '.' && c != '_' && c != '-')
        return notFound("bad store path");
  }
  bool known = (parts.size() == 3 && parts[0] == "contents") ||
               (parts.size() == 3 && parts[0] == "channels" && parts[2] == "current") ||
               (parts.size() == 5 && parts[0] == "channels" && parts[2] == "versions" &&
                (parts[4] == "index.vlm" || parts[4] == "properties.txt"));
  std::uint64_t size = 0;
  std::string path = store_.root() + "/" + relative;
  if (!known || !fileSize(path, &size)) return notFound("no such store file");
  reply.headers.emplace_back("Content-type", "application/octet-stream");
  reply.add(path, 0, size);
  reply.note = "store file";
  return reply;
}

std::string Transmitter::countersText() const {
  std::ostringstream out;
  const Counters &c = counters_;
  std::pair<const char *, const std::atomic<std::uint64_t> *> rows[] = {
      {"requests", &c.requests}, {"requests_active", &c.requestsActive}, {"updates", &c.updates}, {"getfiles", &c.getfiles},
      {"redirects", &c.redirects}, {"plugin_runs", &c.pluginRuns}, {"up_to_date", &c.upToDate}, {"listings", &c.listings},
      {"listing_cache_hits", &c.listingCacheHits}, {"whole_index_asked", &c.wholeIndexAsked},
      {"records_whole", &c.recordsWhole}, {"records_resumed", &c.recordsResumed},
      {"records_delta", &c.recordsDelta}, {"records_compressed", &c.recordsCompressed},
      {"deltas_made", &c.deltasMade}, {"tls_failures", &c.tlsFailures}, {"errors", &c.errors}, {"refused_credentials", &c.refusedAuth},
      {"bytes_in", &c.bytesIn}, {"bytes_out", &c.bytesOut}, {"connections", &c.connections},
      {"connections_open", &c.connectionsOpen}, {"connections_refused", &c.connectionsRefused},
      {"timeouts", &c.timeouts}};
  for (const auto &[name, value] : rows) out << "vezuru_transmitter_" << name << " " << value->load() << "\n";
  return out.str();
}

}  // namespace vz::server
