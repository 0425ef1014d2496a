// vezuru-transmitter: serves the channels of a content store.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "server/http_server.h"
#include "server/transmitter.h"

namespace {

// Turns the command line and an optional configuration file into a running transmitter. main puts
// the file's options before the command line's and reads both in one loop, where a later
// single-valued option overrides an earlier one. It then checks the combinations, creates the
// Transmitter, hands it to the HttpServer and opens the ports before it runs. An unknown option or
// a bad value ends with status 2 and the usage text, a refused combination or a failed start with
// status 1.
const char kUsage[] =
    "usage: vezuru-transmitter --store DIR [options]\n"
    "  --config FILE           options from FILE, one a line without \"--\" (\"store /srv/vezuru\");\n"
    "                          the command line's come after them\n"
    "  --listen HOST:PORT      where to take requests (default 0.0.0.0:8080; port 0: a free one)\n"
    "  --port-file FILE        write the port taken there once listening\n"
    "  --metrics HOST:PORT     answer GET /metrics (the counters) there\n"
    "  --mirror-source         also serve the store to mirrors there (GET /store/...)\n"
    "  --cache DIR             deltas and compressed contents (default STORE/cache)\n"
    "  --passwords FILE        demand Basic authentication: \"user:hash\" lines, the hash\n"
    "                          as `openssl passwd -6` makes it\n"
    "  --inline-max N          send files of at most N bytes inside the listing\n"
    "  --compress N            send contents of N bytes or more deflated (cached)\n"
    "  --no-delta              never answer with deltas\n"
    "  --repeater HOST:PORT    a repeater of this transmitter (repeatable)\n"
    "  --repeater-minutes N    how long clients keep the repeater list (default 60)\n"
    "  --send-to-repeaters     answer update requests with the repeater list\n"
    "  --plugin CHANNEL=PROGRAM run PROGRAM for the channel's plug-in requests (repeatable;\n"
    "                          body on its input, reply CGI-style on its output)\n"
    "  --plugin-timeout S      kill a plug-in that runs this long (default 30)\n"
    "  --tls-cert PEM --tls-key PEM\n"
    "                          take TLS (OpenSSL) on the same port as plain HTTP\n"
    "  --tls-only              plain requests get \"500 SSL Enabled Host\" (clients switch)\n"
    "  --threads N             threads that move bytes (default: the processors, at most 16)\n"
    "  --workers N             threads that compute answers (default: as many)\n"
    "  --max-connections N     beyond: 503 (default 1024)\n"
    "  --max-request N         largest request body taken, in bytes (default 16 MiB)\n"
    "  --idle-timeout S        close a kept connection idle this long (default 30)\n"
    "  --io-timeout S          close a connection without progress this long (default 60)\n"
    "  --log FILE              one line per request (default: the standard error)\n"
    "  --quiet                 no request log\n"
    "Stops on SIGTERM or SIGINT after the requests in flight.\n";

// text must not be null, so callers test value first. errno is cleared because strtoull reports
// overflow there; "10k" fails on what follows the digits, and an empty text because end has not
// moved. value is written even when the range check fails.
bool number(const char *text, unsigned long long low, unsigned long long high,
            unsigned long long *value) {
  char *end = nullptr;
  errno = 0;
  *value = std::strtoull(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && *value >= low && *value <= high;
}

// host and port are set only on success. Port 0 passes here, since listening on it takes a free
// one.
bool hostPort(const std::string &text, std::string *host, std::uint16_t *port) {
  // The last colon splits, so "[::1]:8080" gives the host "[::1]", brackets kept, and port 8080.
  std::size_t colon = text.rfind(':');
  unsigned long long p = 0;
  if (colon == std::string::npos || colon == 0 || !number(text.c_str() + colon + 1, 0, 65535, &p))
    return false;
  *host = text.substr(0, colon);
  *port = static_cast<std::uint16_t>(p);
  return true;
}

int fail(const std::string &text) {
  std::fprintf(stderr, "vezuru-transmitter: %s\n", text.c_str());
  return 1;
}

// A configuration file: one option a line, as on the command line without
// the leading "--" ("store /srv/vezuru", "tls-only"); the value is the
// rest of the line, so it may hold blanks. Blank lines and lines starting
// with '#' are left out.
bool readConfig(const std::string &path, std::vector<std::string> *args, std::string *error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the configuration " + path;
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); number++) {
    std::size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos || line[begin] == '#') continue;
    // A carriage return at the end is cut as well, so that it does not become part of a value.
    std::size_t end = line.find_last_not_of(" \t\r");
    line = line.substr(begin, end - begin + 1);
    std::size_t blank = line.find_first_of(" \t");
    std::string name = line.substr(0, blank);
    if (name.compare(0, 2, "--") == 0) name.erase(0, 2);
    // A file cannot name another one: main reads a configuration only once.
    if (name.empty() || name == "config") {
      *error = path + ":" + std::to_string(number) + ": not an option";
      return false;
    }
    args->push_back("--" + name);
    // The value is one argument however many blanks it holds: "log /var/log/my file" becomes --log
    // and "/var/log/my file".
    if (blank != std::string::npos) args->push_back(line.substr(line.find_first_not_of(" \t", blank)));
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  vz::server::TransmitterConfig config;
  vz::server::ServerLimits limits;
  unsigned hardware = std::thread::hardware_concurrency();
  // hardware_concurrency gives 0 when it cannot tell, taken as 4 here; 32 processors give 16.
  // --threads may still ask for more, up to 256.
  limits.threads = hardware == 0 ? 4 : hardware > 16 ? 16 : hardware;
  limits.workers = 0;  // as many as --threads unless given
  std::string listenHost = "0.0.0.0", metricsHost, portFile, logPath, tlsCert, tlsKey;
  std::uint16_t listenPort = 8080, metricsPort = 0;
  bool quiet = false;
  std::vector<std::string> args(argv + 1, argv + argc);
  // --config FILE first: its options come before the command line's, so
  // the command line can override them.
  for (std::size_t i = 0; i + 1 < args.size(); i++) {
    if (args[i] != "--config") continue;
    std::vector<std::string> fromFile;
    std::string error;
    if (!readConfig(args[i + 1], &fromFile, &error)) return fail(error);
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    // With "--quiet --config F --threads 4" and "threads 8" in F, args become --threads 8 --quiet
    // --threads 4, and 4 wins. Options that may repeat, such as --repeater, add up instead.
    args.insert(args.begin(), fromFile.begin(), fromFile.end());
    // Only the first --config is read; a second one reaches the loop below and is refused as an
    // unknown option.
    break;
  }
  int count = static_cast<int>(args.size());
  for (int i = 0; i < count; i++) {
    std::string arg = args[static_cast<std::size_t>(i)];
    // Points into args, which does not change from here on, so it stays good after needs has moved
    // i.
    const char *value = i + 1 < count ? args[static_cast<std::size_t>(i) + 1].c_str() : nullptr;
    unsigned long long n = 0;
    // The test is evaluated before the call, so number or hostPort has filled its results by then.
    // On success this steps over the value, which the loop would otherwise take for an option.
    auto needs = [&](bool ok) {
      if (!ok) {
        std::fprintf(stderr, "vezuru-transmitter: bad or missing value for %s\n%s", arg.c_str(), kUsage);
        std::exit(2);
      }
      i++;
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--store") {
      needs(value != nullptr);
      config.store = value;
    } else if (arg == "--listen") {
      needs(value != nullptr && hostPort(value, &listenHost, &listenPort));
    } else if (arg == "--metrics") {
      needs(value != nullptr && hostPort(value, &metricsHost, &metricsPort));
    } else if (arg == "--mirror-source") {
      config.mirrorSource = true;
    } else if (arg == "--port-file") {
      needs(value != nullptr);
      portFile = value;
    } else if (arg == "--cache") {
      needs(value != nullptr);
      config.cache = value;
    } else if (arg == "--passwords") {
      needs(value != nullptr);
      config.passwordFile = value;
    } else if (arg == "--inline-max") {
      needs(value != nullptr && number(value, 0, 1u << 30, &n));
      config.listing.inlineMax = static_cast<std::int64_t>(n);
    } else if (arg == "--compress") {
      // 0 takes in contents of every size, unlike the default of -1, which means never.
      needs(value != nullptr && number(value, 0, 1ull << 40, &n));
      config.compressMin = static_cast<std::int64_t>(n);
    } else if (arg == "--no-delta") {
      config.deltas = false;
    } else if (arg == "--repeater") {
      vz::server::Repeater r;
      std::uint16_t port = 0;
      // Port 0 has a meaning only for listening, so a repeater cannot have it.
      needs(value != nullptr && hostPort(value, &r.host, &port) && port != 0);
      r.port = port;
      config.repeaters.push_back(r);
    } else if (arg == "--repeater-minutes") {
      needs(value != nullptr && number(value, 1, 65535, &n));
      config.repeaterMinutes = static_cast<std::uint16_t>(n);
    } else if (arg == "--plugin") {
      const char *equals = value != nullptr ? std::strchr(value, '=') : nullptr;
      // The channel must not be empty and the program must be an absolute path. The first equals
      // sign splits: "a/b=/opt/run=x" gives channel "a/b" and program "/opt/run=x".
      needs(equals != nullptr && equals != value && equals[1] == '/');
      config.plugins[std::string(value, equals)] = equals + 1;
    } else if (arg == "--plugin-timeout") {
      needs(value != nullptr && number(value, 1, 3600, &n));
      // The bound of 3600 seconds keeps the product, at most 3600000, inside an int.
      config.pluginLimits.timeoutMs = static_cast<int>(n * 1000);
    } else if (arg == "--tls-cert") {
      needs(value != nullptr);
      tlsCert = value;
    } else if (arg == "--tls-key") {
      needs(value != nullptr);
      tlsKey = value;
    } else if (arg == "--tls-only") {
      config.tlsOnly = true;
    } else if (arg == "--send-to-repeaters") {
      config.sendToRepeaters = true;
    } else if (arg == "--threads") {
      needs(value != nullptr && number(value, 1, 256, &n));
      limits.threads = static_cast<unsigned>(n);
    } else if (arg == "--workers") {
      needs(value != nullptr && number(value, 1, 256, &n));
      limits.workers = static_cast<unsigned>(n);
    } else if (arg == "--max-connections") {
      needs(value != nullptr && number(value, 1, 1000000, &n));
      limits.maxConnections = n;
    } else if (arg == "--max-request") {
      needs(value != nullptr && number(value, 1024, 1u << 30, &n));
      limits.maxBodyBytes = n;
    } else if (arg == "--idle-timeout") {
      needs(value != nullptr && number(value, 1, 86400, &n));
      limits.idleSeconds = static_cast<unsigned>(n);
    } else if (arg == "--io-timeout") {
      needs(value != nullptr && number(value, 1, 86400, &n));
      limits.ioSeconds = static_cast<unsigned>(n);
    } else if (arg == "--log") {
      needs(value != nullptr);
      logPath = value;
    } else if (arg == "--quiet") {
      quiet = true;
    } else {
      std::fprintf(stderr, "vezuru-transmitter: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  // Done after the loop, so --threads counts wherever it stands: --threads 8 alone gives 8 workers
  // too.
  if (limits.workers == 0) limits.workers = limits.threads;
  if (config.store.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (config.mirrorSource && metricsHost.empty())
    return fail("--mirror-source needs --metrics HOST:PORT, where mirrors fetch from");
  if (config.sendToRepeaters && config.repeaters.empty())
    return fail("--send-to-repeaters needs at least one --repeater");
  if (tlsCert.empty() != tlsKey.empty()) return fail("--tls-cert and --tls-key go together");
  if (config.tlsOnly && tlsCert.empty()) return fail("--tls-only needs --tls-cert and --tls-key");
  // Plug-ins and pipes: a write to a plug-in that has exited fails instead.
  std::signal(SIGPIPE, SIG_IGN);
  std::FILE *log = stderr;
  if (!logPath.empty()) {
    log = std::fopen(logPath.c_str(), "a");
    if (log == nullptr) return fail("cannot open the log " + logPath + ": " + std::strerror(errno));
  }
  std::string error;
  // create takes config by value, so config.store is still there for the line logged below.
  auto transmitter = vz::server::Transmitter::create(config, &error);
  if (!transmitter) return fail(error);
  // --quiet drops only the request log; the start and stop lines below still go to log.
  vz::server::HttpServer server(*transmitter, limits, quiet ? nullptr : log);
  // TLS is set up before listen, so a certificate or key that useTls refuses ends the start before
  // a port is taken.
  if (!tlsCert.empty() && !server.useTls(tlsCert, tlsKey, &error)) return fail(error);
  if (!server.listen(listenHost, listenPort, &error)) return fail(error);
  if (!metricsHost.empty() && !server.listenMetrics(metricsHost, metricsPort, &error))
    return fail(error);
  if (!portFile.empty()) {
    // Written beside its final name and then renamed, so whoever waits for the port file does not
    // read it half written.
    std::string staged = portFile + ".tmp";
    std::FILE *f = std::fopen(staged.c_str(), "w");
    bool ok = f != nullptr && std::fprintf(f, "%u\n", server.port()) > 0;
    // fclose is called even after a failed write, and its own result counts because buffered text
    // may fail only then.
    ok = f != nullptr && std::fclose(f) == 0 && ok;
    if (!ok || std::rename(staged.c_str(), portFile.c_str()) != 0)
      return fail("cannot write the port file " + portFile);
  }
  std::fprintf(log, "vezuru-transmitter: serving %s on %s:%u", config.store.c_str(),
               listenHost.c_str(), server.port());
  if (server.metricsPort() != 0) std::fprintf(log, ", metrics on %s:%u", metricsHost.c_str(), server.metricsPort());
  std::fprintf(log, "\n");
  // Flushed before run, which holds main until the server stops; otherwise the line could wait in
  // the log file's buffer all that time.
  std::fflush(log);
  server.run();
  // The counters live in memory, so their last values are logged before the process ends.
  std::fprintf(log, "vezuru-transmitter: stopped\n%s", transmitter->countersText().c_str());
  std::fflush(log);
  return 0;
}
