// The transmitter's answers: one HTTP request in, one reply out. Stateless
// over the store except for caches (trees, listings, deltas, compressed
// contents) that any other transmitter on the same store rebuilds alike.
//
// Threads: answer and countersText may be called from any number of
// threads at once.
#ifndef VEZURU_SERVER_TRANSMITTER_H
#define VEZURU_SERVER_TRANSMITTER_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/http_head.h"
#include "server/listing.h"
#include "server/passwords.h"
#include "server/plugin_runner.h"
#include "server/store.h"

namespace vz::server {

// A reply body as pieces: bytes in memory, or a range of a file of the
// store or the cache. Files are opened only while their part is sent, so a
// reply of thousands of files holds one descriptor at a time; they never
// change once written, so the range is what was planned (a file removed
// in between, by a prune, cuts the reply short).
struct BodyPart {
  std::string bytes;
  std::string file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // of the file range
};


struct Reply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<BodyPart> body;
  std::uint64_t length = 0;     // of the whole body
  std::uint64_t rate = 0;       // bytes per second asked by the client; 0: any
  std::string note;             // what the log line says about the answer

  void add(std::string bytes);
  void add(const std::string &file, std::uint64_t offset, std::uint64_t length);
};

struct Repeater {
  std::string host;
  std::uint32_t port = 80;
};

struct TransmitterConfig {
  std::string store;
  std::string cache;              // default: STORE/cache
  ListingOptions listing;
  bool deltas = true;
  std::int64_t compressMin = -1;  // compress contents of at least this size; -1: never
  std::vector<Repeater> repeaters;
  std::uint16_t repeaterMinutes = 60;
  bool sendToRepeaters = false;   // update requests to the transmitter get the list
  std::string passwordFile;
  bool tlsOnly = false;           // plain requests get "500 SSL Enabled Host"
  bool mirrorSource = false;      // the private listener serves the store to mirrors
  std::size_t listingCacheBytes = 64u << 20;
  std::map<std::string, std::string> plugins;  // channel -> program run for "?plugin" requests
  PluginLimits pluginLimits;
};

struct Counters {
  std::atomic<std::uint64_t> requests{0}, updates{0}, getfiles{0}, redirects{0}, pluginRuns{0};
  std::atomic<std::uint64_t> upToDate{0}, listings{0}, listingCacheHits{0}, wholeIndexAsked{0};
  std::atomic<std::uint64_t> recordsWhole{0}, recordsResumed{0}, recordsDelta{0},
      recordsCompressed{0}, deltasMade{0}, tlsFailures{0};
  std::atomic<std::uint64_t> errors{0}, refusedAuth{0};
  std::atomic<std::uint64_t> bytesIn{0}, bytesOut{0};
  std::atomic<std::uint64_t> requestsActive{0};  // being answered or sent now
  std::atomic<std::uint64_t> connections{0}, connectionsOpen{0}, connectionsRefused{0},
      timeouts{0};
};

class Transmitter {
 public:
  // false with *error when the configuration cannot be used.
  static std::unique_ptr<Transmitter> create(TransmitterConfig config, std::string *error);
  ~Transmitter();

  Reply answer(const HttpRequest &request);
  // GET /store/... for mirrors: "/store/channels" lists the channel
  // directories; "/store/channels/<channel>/current", its versions' files
  // and "/store/contents/XY/<hex>" are the store's own files. 404 for
  // anything else, and for all of it unless config.mirrorSource.
  Reply storeFile(const HttpRequest &request);
  Counters &counters() { return counters_; }
  // The counters as "name value" lines.
  std::string countersText() const;

 private:
  explicit Transmitter(TransmitterConfig config);
  struct State;
  TransmitterConfig config_;
  Store store_;
  Passwords passwords_;
  Counters counters_;
  std::unique_ptr<State> state_;
  friend struct Answerer;
};

}  // namespace vz::server

#endif
