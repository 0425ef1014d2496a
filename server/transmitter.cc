// The transmitter and a request's way in: the checks every request passes
// (TLS, method, query, body encoding, credentials), then the answer of its
// kind; the log note and the counters.
#include "server/transmitter.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "protocol/reply_commands.h"
#include "server/answerer.h"
#include "server/content_cache.h"

namespace vz::server {

// Takes one HTTP request through its checks to a Reply. answer builds a fresh Answerer for each
// request, whose run either ends early with a plain HTTP status or goes on to the answer of the
// request's kind; both ways fill the same reply, whose pieces and length grow together through
// add. create checks the store, cache and passwords first and returns null if one of them fails.
// The counters are shared between threads and therefore atomic.
void Reply::add(std::string bytes) {
  length += bytes.size();
  BodyPart part;
  part.bytes = std::move(bytes);
  body.push_back(std::move(part));
}

void Reply::add(const std::string &file, std::uint64_t offset, std::uint64_t n) {
  // An empty range adds no part, so there is no file to open for zero bytes.
  if (n == 0) return;
  length += n;
  BodyPart part;
  part.file = file;
  part.offset = offset;
  part.length = n;
  body.push_back(std::move(part));
}

// store_ is built from config_, not from config, which has been moved from by then; this rests on
// config_ being declared before store_.
Transmitter::Transmitter(TransmitterConfig config)
    : config_(std::move(config)), store_(config_.store), state_(new State) {}
// Defined here since destroying state_ needs the whole State, which the header only declares.
Transmitter::~Transmitter() = default;

std::unique_ptr<Transmitter> Transmitter::create(TransmitterConfig config, std::string *error) {
  if (config.cache.empty()) config.cache = defaultCacheDir(Store(config.store));
  struct stat st;
  if (stat((config.store + "/channels").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "not a content store (no channels/): " + config.store;
    return nullptr;
  }
  if (!makeCacheDirs(config.cache)) {
    *error = "cannot make the cache directory " + config.cache + ": " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<Transmitter> t(new Transmitter(std::move(config)));
  if (!t->config_.passwordFile.empty() && !t->passwords_.load(t->config_.passwordFile, error))
    return nullptr;
  return t;
}

// Even a protocol error leaves the HTTP status as it is, 200 by default: the outcome is told by
// command, not by the status.
void Answerer::velmora(std::uint8_t command, std::string payload, const std::string &note) {
  reply.headers.emplace_back("Content-type", "application/velmora");
  reply.add(replyHead(request.version, command) + payload);
  reply.note = "command=" + std::to_string(command) + (note.empty() ? "" : " " + note);
  if (command == reply::kError) t.counters_.errors++;
}

void Answerer::noSuchChannel() { velmora(reply::kNoChannel, "", "no such channel"); }

void Answerer::plain(int status, const std::string &reason, const std::string &note) {
  reply.status = status;
  reply.reason = reason;
  reply.note = note;
  // 401 is left out because authorized counts it in refusedAuth.
  if (status >= 400 && status != 401) t.counters_.errors++;
}

bool Answerer::authorized() {
  if (t.passwords_.empty()) return true;
  const std::string *authorization = http.header("Authorization");
  if (authorization != nullptr && t.passwords_.check(*authorization)) return true;
  t.counters_.refusedAuth++;
  plain(401, "Unauthorized", authorization == nullptr ? "no credentials" : "credentials refused");
  reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"" + path + "\"");
  return false;
}

void Answerer::run() {
  const std::string *rate = http.header("transfer-rate");
  // Text that is no number reads as 0, which means any rate.
  if (rate != nullptr) reply.rate = std::strtoull(rate->c_str(), nullptr, 10);
  std::string target = http.target;
  std::size_t query = target.find('?');
  std::string queryText = query == std::string::npos ? "" : target.substr(query + 1);
  // For "/a/b?plugin" queryText is "plugin" and path becomes "a/b"; without a question mark query
  // is npos and substr takes the whole target.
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
    // answer puts request.version in the log note, so a body that does not decode is noted as
    // v=14.
    request.version = 14;
    plain(400, "Bad Request", error);
    return;
  }
  // A redirect request needs no credentials. For the others, authorized has already filled in the
  // 401 when it returns false.
  if (request.kind != kKindRedirect && !authorized()) return;
  if (request.kind == kKindRedirect) {
    redirect();
    return;
  }
  std::string channel = resolveChannel();
  if (channel.empty()) {
    // Counted here, as neither getfiles nor update runs when the channel is unknown.
    if (request.kind == kKindGetfiles) t.counters_.getfiles++;
    else t.counters_.updates++;
    noSuchChannel();
    return;
  }
  if (request.kind == kKindGetfiles) getfiles(channel);
  else update(channel);
}

Reply Transmitter::answer(const HttpRequest &http) {
  counters_.requests++;
  Answerer a(*this, http);
  a.run();
  // The target is tested first since run hands a plug-in body on without decoding it; the dash
  // stands for kind 0, as when a request was turned away before decoding.
  std::string kind = http.target.find("?plugin") != std::string::npos ? "plugin"
                     : a.request.kind == kKindGetfiles   ? "getfiles"
                     : a.request.kind == kKindRedirect ? "redirect"
                     : a.request.kind != 0             ? "update"
                                                       : "-";
  a.reply.note = "type=" + kind + " v=" + std::to_string(a.request.version) +
                 " kind=" + std::to_string(a.request.kind) + " " + a.reply.note;
  // reply is a member of a, so without std::move it would be copied with all its parts.
  return std::move(a.reply);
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
  // Each counter is loaded by itself while others go on counting, so the lines need not be of one
  // instant. A row reads like "vezuru_transmitter_requests 12".
  for (const auto &[name, value] : rows) out << "vezuru_transmitter_" << name << " " << value->load() << "\n";
  return out.str();
}

}  // namespace vz::server
