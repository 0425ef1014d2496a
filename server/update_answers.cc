// Update answers (the client's root checksum or its whole index against the
// current version: up to date, a listing, or "send your index"), the
// listings kept between stored versions, and the repeater list of
// redirects.
#include "protocol/reply_commands.h"
#include "server/answerer.h"

namespace vz::server {

namespace {

// Both halves of the checksum of an empty directory.
constexpr std::uint64_t kEmptyRoot = 0xDEADBEEFu;

}  // namespace

// The mutex covers only the lookup. The shared pointer keeps the body alive for the caller even if
// keepListing drops the entry meanwhile. Null means the key is not held.
std::shared_ptr<const std::string> Answerer::cachedListing(const std::string &key) {
  Transmitter::State &s = *t.state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.listings.find(key);
  return it == s.listings.end() ? nullptr : it->second;
}

// Keeps a freshly encoded body for later requests with the same key. A body larger than a quarter
// of the budget is passed over, so with a budget of 4000 bytes one of 1001 is not kept and cannot
// push out many small ones.
void Answerer::keepListing(const std::string &key, std::shared_ptr<const std::string> body) {
  Transmitter::State &s = *t.state_;
  if (body->size() > t.config_.listingCacheBytes / 4) return;
  std::lock_guard<std::mutex> lock(s.mutex);
  // Two requests may encode the same listing at once, since encoding runs outside the lock. The
  // first body stays, and leaving here keeps its bytes and its place in the order from being
  // counted twice.
  if (!s.listings.emplace(key, body).second) return;
  s.listingOrder.push_back(key);
  s.listingBytes += body->size();
  // Drops the entries inserted first; a lookup does not renew an entry. Each key in listingOrder
  // stands for one entry in listings, so the find succeeds, and the size must be taken off before
  // erase ends the iterator.
  while (s.listingBytes > t.config_.listingCacheBytes && !s.listingOrder.empty()) {
    auto old = s.listings.find(s.listingOrder.front());
    s.listingBytes -= old->second->size();
    s.listings.erase(old);
    s.listingOrder.pop_front();
  }
}

// Sends the difference between two trees, from the cache when it can. A null client stands for an
// empty tree, and an empty cacheKey turns off both the lookup and the keeping. A failed encoding
// is answered with error 500, and is neither kept nor counted as a listing.
void Answerer::listing(const IndexNode *client, const IndexNode *server, const std::string &cacheKey) {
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

// Selects first and writes afterwards, because the count precedes the entries. With exceptTried, a
// repeater is left out only if both host and port match a tried one; if all were tried, the list
// has a count of 0 and no entries.
Wire Answerer::repeaterList(bool exceptTried) {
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

// Tries the cheapest answers first: a redirect, then "up to date", then a listing.
void Answerer::update(const std::string &channel) {
  t.counters_.updates++;
  ChannelInfo info;
  if (!channelInfo(channel, &info)) return;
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
    // The view and its checksum depend on the protocol version, so clients below 13 are looked up
    // in their own table. It leads from the root's hex text to the number of a stored version.
    auto &roots = request.version < 13 ? info.roots12 : info.roots;
    auto known = roots.find(hexText(request.root));
    std::shared_ptr<Version> from;
    if (known != roots.end()) from = oldVersion(channel, known->second);
    // Reached both for a root that is not in the table and for a known one whose version can no
    // longer be had. Either way there is no tree to compare with, so the client must send its own.
    if (!from) {
      t.counters_.wholeIndexAsked++;
      velmora(reply::kSendIndex, "", where + " unknown root");
      return;
    }
    // For channel "a", going from version 5 to 7, the key is "a", a newline and "5>7", with " v12"
    // added for clients below 13, whose listing is encoded differently. The empty client above
    // uses 0 as its starting number.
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
  // The client's tree need not match a stored version, so there is no key under which this listing
  // could be reused.
  listing(request.index.get(), view, "");
  reply.note += " " + where;
}

void Answerer::redirect() {
  t.counters_.redirects++;
  velmora(reply::kRepeaters, repeaterList(true).take(), "redirect");
}

}  // namespace vz::server
