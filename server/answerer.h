// What the transmitter's answers share: the state kept between requests
// (channels as last read, old versions, listings) and the Answerer, one
// request's answer in the making. Internal to the transmitter's files.
//
// The answers live in the files named after them: transmitter.cc (the
// request's way in: checks, body, credentials, dispatch), channel_lookup.cc,
// update_answers.cc, getfiles_answers.cc, plugin_answer.cc and mirror_source.cc.
#ifndef VEZURU_SERVER_ANSWERER_H
#define VEZURU_SERVER_ANSWERER_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "server/reply_wire.h"
#include "server/requests.h"
#include "server/transmitter.h"

namespace vz::server {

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

// One request's answer, with the transmitter's state at hand.
struct Answerer {
  Transmitter &t;
  const HttpRequest &http;
  Reply reply;
  Request request;
  std::string path;   // the request path without '/' and query

  Answerer(Transmitter &transmitter, const HttpRequest &h) : t(transmitter), http(h) {}

  // transmitter.cc: the reply forms, and the way in.
  void velmora(std::uint8_t command, std::string payload, const std::string &note);
  void plain(int status, const std::string &reason, const std::string &note);
  // Reply command 4: the client reports it, or moves to the next repeater.
  void noSuchChannel();
  // False, with the 401 answer made, when the store demands passwords and
  // the request brings none that fits.
  bool authorized();
  void run();

  // channel_lookup.cc
  // The channel the request means, or "" when there is none: its path, the
  // channel field of the body, or a channel whose name form matches.
  std::string resolveChannel();
  // The channel's state, read again when its current version changed;
  // false, with the no-such-channel answer made, when it cannot be read.
  bool channelInfo(const std::string &channel, ChannelInfo *out);
  bool readChannel(const std::string &channel, ChannelInfo *out);
  // A version other than the current one, kept while clients ask for it.
  std::shared_ptr<Version> oldVersion(const std::string &channel, std::uint64_t number);

  // update_answers.cc
  void update(const std::string &channel);
  void redirect();
  void listing(const IndexNode *client, const IndexNode *server, const std::string &cacheKey);
  std::shared_ptr<const std::string> cachedListing(const std::string &key);
  void keepListing(const std::string &key, std::shared_ptr<const std::string> body);
  Wire repeaterList(bool exceptTried);

  // getfiles_answers.cc
  void getfiles(const std::string &channel);
  std::string deltaPath(const Checksum &old, const Checksum &now);

  // plugin_answer.cc: the channel's plug-in, run on the request body.
  void plugin(const std::string &body);
};

// The size of a regular file: false when there is none at path. One stat
// and no open, unlike the core's fileSize: a reply plans thousands of
// files, and a directory must not pass for one.
inline bool regularFileSize(const std::string &path, std::uint64_t *size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

}  // namespace vz::server

#endif
