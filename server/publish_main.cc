// vezuru-publish: puts a directory into the content store as the next
// version of a channel, lists channels and versions, and prunes old ones.
#include <strings.h>

#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/content_cache.h"
#include "server/signing.h"
#include "server/store.h"
#include "util/checksum.h"

namespace {

// Below this a whole file costs the client about as little as a delta.
constexpr std::int64_t kDeltaMinSize = 64 * 1024;

const char kUsage[] =
    "usage: vezuru-publish --store DIR COMMAND ...\n"
    "  publish CHANNEL SOURCE_DIR [--set KEY=VALUE]... [--no-deltas]\n"
    "          [--sign-key KEY.pem --sign-cert CERT.pem]\n"
    "                       SOURCE_DIR becomes the next version of CHANNEL and\n"
    "                       is served from then on; the deltas from the version\n"
    "                       before to the changed files of 64 KiB or more are made\n"
    "                       now (into STORE/cache), unless --no-deltas; with a key\n"
    "                       and its certificate the version is signed (channel.cert\n"
    "                       and channel.sig at its root)\n"
    "  list [CHANNEL]       the channels, or the versions of one (* = current)\n"
    "  mirror HOST:PORT [CHANNEL]...\n"
    "                       copies the current version of each channel (default:\n"
    "                       all) from a transmitter started with --mirror-source,\n"
    "                       HOST:PORT being its --metrics address; every content is\n"
    "                       checked against its checksum\n"
    "  prune CHANNEL --keep N\n"
    "                       removes all but the newest N versions (the current\n"
    "                       one always stays) and the contents no version names\n"
    "exit codes: 0 done, 1 failed, 2 usage\n";

// Returns the exit code for wrong usage, so callers can return its result directly. With a null
// problem only the usage text is printed.
int usage(const char *problem) {
  if (problem != nullptr) std::fprintf(stderr, "vezuru-publish: %s\n", problem);
  std::fputs(kUsage, stderr);
  return 2;
}

// Reads all options and loads the signer before the store is touched, so a mistake in either
// publishes nothing. Deltas come last, when the version already exists.
int publish(vz::server::Store &store, const std::vector<std::string> &args) {
  if (args.size() < 2) return usage("publish needs CHANNEL and SOURCE_DIR");
  vz::server::Properties properties;
  bool deltas = true;
  std::string signKey, signCert;
  // The first two arguments are the channel and the directory. An option with a value uses up two
  // arguments, hence the extra i++ in its branch.
  for (std::size_t i = 2; i < args.size(); i++) {
    if (args[i] == "--no-deltas") {
      deltas = false;
      continue;
    }
    if ((args[i] == "--sign-key" || args[i] == "--sign-cert") && i + 1 < args.size()) {
      (args[i] == "--sign-key" ? signKey : signCert) = args[i + 1];
      i++;
      continue;
    }
    // eq stays npos when no argument follows, and that test comes before the later read of args[i
    // + 1]. The first '=' splits the pair: "title=a=b" sets title to "a=b". A repeated key keeps
    // its last value.
    std::size_t eq = i + 1 < args.size() ? args[i + 1].find('=') : std::string::npos;
    if (args[i] != "--set" || eq == std::string::npos || eq == 0 ||
        args[i + 1].find('\n') != std::string::npos)
      return usage("publish takes --set KEY=VALUE, --no-deltas, --sign-key and --sign-cert "
                   "after its two arguments");
    properties[args[i + 1].substr(0, eq)] = args[i + 1].substr(eq + 1);
    i++;
  }
  if (signKey.empty() != signCert.empty()) return usage("--sign-key and --sign-cert go together");
  vz::server::PublishResult result;
  std::string error;
  std::unique_ptr<vz::server::Signer> signer;
  if (!signKey.empty()) {
    signer = vz::server::Signer::load(signKey, signCert, &error);
    if (!signer) {
      std::fprintf(stderr, "vezuru-publish: %s; nothing was published\n", error.c_str());
      return 1;
    }
  }
  // Without a signer an empty BeforeWrite is passed. The signer lives until the end of publish, so
  // its step can rely on it during the call.
  if (!store.publish(args[0], args[1], properties, &result, &error,
                     signer ? signer->step() : vz::server::BeforeWrite())) {
    std::fprintf(stderr, "vezuru-publish: %s; nothing was published\n", error.c_str());
    return 1;
  }
  for (const std::string &path : result.skipped)
    std::fprintf(stderr, "vezuru-publish: warning: left out %s (not a file or directory)\n",
                 path.c_str());
  if (signer) std::printf("signed with %s\n", signCert.c_str());
  std::printf("published %s version %llu: %llu files, %llu bytes, %llu new contents\n",
              args[0].c_str(), static_cast<unsigned long long>(result.version),
              static_cast<unsigned long long>(result.files),
              static_cast<unsigned long long>(result.bytes),
              static_cast<unsigned long long>(result.newContents));
  // Version 1 has nothing before it. Publishing version 5 makes the deltas from 4 to 5; if that
  // fails, there is only a warning and the exit code stays 0, because the version is already
  // published.
  if (deltas && result.version > 1) {
    // Clients on the version before get their deltas without waiting for
    // the transmitter to make them.
    int made = vz::server::makeDeltasBetween(store, args[0], result.version - 1, result.version,
                                              kDeltaMinSize);
    if (made < 0)
      std::fprintf(stderr, "vezuru-publish: warning: no deltas made (a version cannot be read)\n");
    else if (made > 0)
      std::printf("made %d deltas from version %llu\n", made,
                  static_cast<unsigned long long>(result.version - 1));
  }
  return 0;
}

// Without arguments prints the channels, otherwise the versions of the first argument. The current
// version is looked up first, both to mark its line with '*' and to report an unknown channel with
// exit code 1.
int list(vz::server::Store &store, const std::vector<std::string> &args) {
  if (args.empty()) {
    for (const std::string &channel : store.channels()) std::printf("%s\n", channel.c_str());
    return 0;
  }
  std::uint64_t current = 0;
  if (!store.current(args[0], &current)) {
    std::fprintf(stderr, "vezuru-publish: no such channel: %s\n", args[0].c_str());
    return 1;
  }
  for (std::uint64_t v : store.versions(args[0])) {
    // A new map for each version keeps values of one from showing up under the next. A key that is
    // absent prints as empty text, since operator[] creates it.
    vz::server::Properties p;
    store.loadProperties(args[0], v, &p);
    std::printf("%c %llu files=%s bytes=%s root=%s\n", v == current ? '*' : ' ',
                static_cast<unsigned long long>(v), p["files"].c_str(), p["bytes"].c_str(),
                p["root"].c_str());
  }
  return 0;
}

// One GET from a mirror source: the body into *body, or into the file
// toFile when one is named. false with *error.
bool httpGet(const std::string &host, const std::string &port, const std::string &path,
             std::string *body, const std::string &toFile, std::string *error) {
  boost::asio::ip::tcp::iostream s;
  // Set once, so the 120 seconds cover connecting and the whole transfer, not each read.
  s.expires_after(std::chrono::seconds(120));
  s.connect(host, port);
  if (!s) {
    *error = "cannot connect to " + host + ":" + port + ": " + s.error().message();
    return false;
  }
  // A reply to an HTTP/1.0 request may not be chunked, which matters because the body is read
  // below by its Content-length alone.
  s << "GET " << path << " HTTP/1.0\r\n\r\n" << std::flush;
  std::string line;
  std::getline(s, line);
  // Both prefixes are nine characters long, so the status code starts at index 9 and the line is
  // long enough for the comparison and substr that follow.
  if (line.compare(0, 9, "HTTP/1.0 ") != 0 && line.compare(0, 9, "HTTP/1.1 ") != 0) {
    *error = "no HTTP answer from " + host + ":" + port + " for " + path;
    return false;
  }
  if (line.compare(9, 3, "200") != 0) {
    *error = host + ":" + port + " answered " + line.substr(9) + " for " + path;
    while (!error->empty() && error->back() == '\r') error->pop_back();
    return false;
  }
  unsigned long long length = 0;
  bool counted = false;
  // getline removes '\n' but leaves '\r', so the blank line that ends the header arrives as "\r",
  // or as an empty string from a sender using bare '\n'.
  while (std::getline(s, line) && line != "\r" && !line.empty()) {
    if (strncasecmp(line.c_str(), "Content-length:", 15) == 0) {
      length = std::strtoull(line.c_str() + 15, nullptr, 10);
      counted = true;
    }
  }
  // Without a length, a connection that broke off could not be told from a complete body.
  if (!counted) {
    *error = "no Content-length from " + host + ":" + port + " for " + path;
    return false;
  }
  std::ofstream out;
  if (!toFile.empty()) {
    out.open(toFile, std::ios::binary | std::ios::trunc);
    if (!out) {
      *error = "cannot write " + toFile;
      return false;
    }
  }
  std::vector<char> block(65536);
  // Reads exactly length bytes, one block at a time: 150000 bytes come as 65536, 65536 and 18928.
  // Getting nothing before the count reaches zero means that the connection ended or the time ran
  // out.
  while (length > 0) {
    std::size_t want = length < block.size() ? static_cast<std::size_t>(length) : block.size();
    s.read(block.data(), static_cast<std::streamsize>(want));
    std::size_t got = static_cast<std::size_t>(s.gcount());
    if (got == 0) {
      *error = "the answer for " + path + " was cut short";
      return false;
    }
    if (toFile.empty()) body->append(block.data(), got);
    else out.write(block.data(), static_cast<std::streamsize>(got));
    length -= got;
  }
  // A failed write leaves the stream in a failed state, so this one test also catches errors from
  // the blocks written in the loop.
  if (!toFile.empty() && !out.flush()) {
    *error = "cannot write " + toFile;
    return false;
  }
  return true;
}

// Takes the channels from the command line or, if none are named, from the source's list, and
// brings over the current version of each. A channel that fails is reported and counted, and the
// others still get their turn; one failure is enough for exit code 1.
int mirror(vz::server::Store &store, const std::vector<std::string> &args) {
  if (args.empty()) return usage("mirror takes HOST:PORT and channels");
  // The last colon separates the port, so an IPv6 host keeps its own: "::1:8080" gives "::1" and
  // "8080".
  std::size_t colon = args[0].rfind(':');
  if (colon == std::string::npos || colon == 0) return usage("mirror takes HOST:PORT");
  std::string host = args[0].substr(0, colon), port = args[0].substr(colon + 1);
  std::string error;
  std::vector<std::string> channels(args.begin() + 1, args.end());
  if (channels.empty()) {
    std::string list;
    if (!httpGet(host, port, "/store/channels", &list, "", &error)) {
      std::fprintf(stderr, "vezuru-publish: %s\n", error.c_str());
      return 1;
    }
    // One encoded name per line, with or without a final newline. Lines that do not decode are
    // passed over.
    std::size_t start = 0;
    while (start < list.size()) {
      std::size_t end = list.find('\n', start);
      if (end == std::string::npos) end = list.size();
      std::string channel;
      if (vz::server::decodeChannelName(list.substr(start, end - start), &channel))
        channels.push_back(channel);
      start = end + 1;
    }
  }
  int failures = 0;
  for (const std::string &channel : channels) {
    std::string base = "/store/channels/" + vz::server::encodeChannelName(channel);
    std::string currentText, index, properties;
    std::uint64_t version = 0, local = 0;
    char *end = nullptr;
    // From here ok carries the result through the steps: the first one to fail leaves its message
    // in error, and the later ones are skipped.
    bool ok = httpGet(host, port, base + "/current", &currentText, "", &error);
    if (ok) {
      version = std::strtoull(currentText.c_str(), &end, 10);
      // "7\n" gives version 7. Text without leading digits leaves end at the start and is refused,
      // as is version 0.
      ok = end != currentText.c_str() && version > 0;
      if (!ok) error = "no version number for " + channel;
    }
    // Only an equal number counts as up to date. With 9 here and 7 at the source, the import is
    // still attempted.
    if (ok && store.current(channel, &local) && local == version) {
      std::printf("%s: version %llu already here\n", channel.c_str(),
                  static_cast<unsigned long long>(version));
      continue;
    }
    std::string versionBase = base + "/versions/" + std::to_string(version);
    ok = ok && httpGet(host, port, versionBase + "/index.vlm", &index, "", &error) &&
         httpGet(host, port, versionBase + "/properties.txt", &properties, "", &error);
    std::uint64_t fetched = 0;
    // Handed to importVersion to get one content into the file at path. A checksum starting with
    // ab is requested as /store/contents/ab/ab..., the three-part form storeFile accepts. The null
    // body is never touched as long as path is not empty, because httpGet then writes to the file.
    auto fetch = [&](const vz::Checksum &checksum, const std::string &path, std::string *why) {
      std::string hex = vz::hexText(checksum);
      return httpGet(host, port, "/store/contents/" + hex.substr(0, 2) + "/" + hex, nullptr, path, why);
    };
    ok = ok && store.importVersion(channel, version, index, properties, fetch, &fetched, &error);
    if (!ok) {
      std::fprintf(stderr, "vezuru-publish: %s: %s; the mirror keeps what it had\n", channel.c_str(),
                   error.c_str());
      failures++;
      continue;
    }
    std::printf("mirrored %s version %llu: %llu contents fetched\n", channel.c_str(),
                static_cast<unsigned long long>(version), static_cast<unsigned long long>(fetched));
  }
  return failures == 0 ? 0 : 1;
}

int prune(vz::server::Store &store, const std::vector<std::string> &args) {
  char *end = nullptr;
  if (args.size() != 3 || args[1] != "--keep") return usage("prune takes CHANNEL --keep N");
  // The whole argument must be a number: "3x" stops at the x and is refused, and an empty one
  // gives 0. "-1" wraps to a huge value that the upper bound rejects; the same bound lets keep fit
  // the cast to unsigned.
  unsigned long keep = std::strtoul(args[2].c_str(), &end, 10);
  if (*end != '\0' || keep < 1 || keep > 1000000) return usage("--keep takes a number of 1 or more");
  std::vector<std::uint64_t> removed;
  std::uint64_t contents = 0;
  std::string error;
  if (!store.prune(args[0], static_cast<unsigned>(keep), &removed, &contents, &error)) {
    std::fprintf(stderr, "vezuru-publish: %s\n", error.c_str());
    return 1;
  }
  std::printf("pruned %s: %zu versions, %llu contents removed\n", args[0].c_str(),
              removed.size(), static_cast<unsigned long long>(contents));
  return 0;
}

}  // namespace

// Help that was asked for goes to standard output with exit code 0, while wrong usage goes to
// standard error with 2. The commands get only the arguments after their own name, so args[0] is
// the first operand in each.
int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Three arguments are the least that make sense (--store, the directory, the command), and the
  // check also makes args.begin() + 3 a valid position below.
  if (args.size() < 3 || args[0] != "--store") return usage(nullptr);
  vz::server::Store store(args[1]);
  std::string command = args[2];
  std::vector<std::string> rest(args.begin() + 3, args.end());
  if (command == "publish") return publish(store, rest);
  if (command == "list") return list(store, rest);
  if (command == "prune") return prune(store, rest);
  if (command == "mirror") return mirror(store, rest);
  return usage(("unknown command " + command).c_str());
}
