// Argument parsing: options may come before or after the subcommand;
// "--name=value" and "--name value" both work.
#include "arguments.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "vezuru.h"

namespace vlm {
namespace {

// One row per subcommand, with inclusive operand limits. firstChoices restricts the first operand
// only.
struct CommandShape {
  const char *name;
  int minOperands;
  int maxOperands;
  const char *const *firstChoices;  // null: any text
};

// The closing null is what ends the search in isChoice, so new modes go before it.
const char *const kPrepareModes[] = {"empty", "scan", "listing", nullptr};
const char *const kVerifyModes[] = {"check", "drop", "accept", nullptr};

// A command missing here is reported as unknown. INT_MAX leaves log without an upper limit, so its
// text can be many words. The help in usageText is written by hand and needs the same change as
// this table.
const CommandShape kCommands[] = {
    {"prepare", 0, 1, kPrepareModes},
    {"update", 0, 0, nullptr},
    {"check", 0, 0, nullptr},
    {"verify", 0, 1, kVerifyModes},
    {"repair", 0, 0, nullptr},
    {"undo", 0, 0, nullptr},
    {"clean", 0, 0, nullptr},
    {"print", 0, 0, nullptr},
    {"get", 1, 1, nullptr},
    {"set", 2, 2, nullptr},
    {"unset", 1, 1, nullptr},
    {"log", 1, INT_MAX, nullptr},
};

// A switch that sets one bit of Arguments::flags and takes no value.
struct FlagOption {
  const char *name;
  unsigned int bit;
};

const FlagOption kFlagOptions[] = {
    {"--overwrite-unlisted", OVERWRITE_UNLISTED},
    {"--keep-attributes", KEEP_ATTRIBUTES},
    {"--multi-channel", MULTI_CHANNEL},
    {"--full-request", FULL_REQUEST},
    {"--byte-progress", BYTE_PROGRESS},
    {"--byte-count", BYTE_COUNT},
    {"--no-undo", NO_UNDO},
};

// Options that take a value, and where it goes.
enum class ValueKind { kText, kNumber, kRate };
// The two member pointers say which field of Arguments receives the value. Just one of them is
// set, matching kind: text for kText, number for kNumber and kRate. parseOption follows the
// pointer by kind without testing it for null.
struct ValueOption {
  const char *name;
  const char *shortName;
  ValueKind kind;
  std::string Arguments::*text;
  int Arguments::*number;
};

const ValueOption kValueOptions[] = {
    {"--dir", "-d", ValueKind::kText, &Arguments::directory, nullptr},
    {"--url", nullptr, ValueKind::kText, &Arguments::url, nullptr},
    {"--user-agent", nullptr, ValueKind::kText, &Arguments::userAgent, nullptr},
    {"--suffix", nullptr, ValueKind::kText, &Arguments::suffix, nullptr},
    {"--http-proxy", nullptr, ValueKind::kText, &Arguments::httpProxy, nullptr},
    {"--socks-proxy", nullptr, ValueKind::kText, &Arguments::socksProxy, nullptr},
    {"--credentials", nullptr, ValueKind::kText, &Arguments::credentialsSource, nullptr},
    {"--proxy-credentials", nullptr, ValueKind::kText, &Arguments::proxyCredentialsSource,
     nullptr},
    {"--timeout", nullptr, ValueKind::kNumber, nullptr, &Arguments::timeoutMs},
    {"--max-receive-rate", nullptr, ValueKind::kRate, nullptr, &Arguments::maxReceiveRate},
    {"--max-transmit-rate", nullptr, ValueKind::kRate, nullptr, &Arguments::maxTransmitRate},
};

// Options that would put a secret on the command line, where every user of
// the machine can read it.
const char *const kRefusedSecrets[] = {"--password", "--user", "--proxy-password",
                                       "--proxy-user", nullptr};

// Accepts a whole decimal int and leaves *out alone on failure. Leading blanks and a sign pass, as
// strtol allows them; trailing characters do not, so "12k" is refused.
bool parseInt(const std::string &text, int *out) {
  // Without this test an empty text would pass as 0, since strtol would leave end at the
  // terminating NUL.
  if (text.empty()) return false;
  // strtol sets errno on overflow but does not reset it on success, so an old value would make a
  // good number fail.
  errno = 0;
  char *end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  // Both range tests are needed: where long has 64 bits, 3000000000 converts without an error and
  // is caught by INT_MAX; where it has 32, errno reports it.
  if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX) return false;
  *out = static_cast<int>(value);
  return true;
}

// The match is exact and case-sensitive, and the list must end in null.
bool isChoice(const char *const *choices, const std::string &text) {
  for (; *choices != nullptr; ++choices) {
    if (text == *choices) return true;
  }
  return false;
}

// Handles one option at argv[*i]; false with *error on a usage error.
bool parseOption(int argc, char **argv, int *i, Arguments *out, std::string *error) {
  std::string arg = argv[*i];
  std::string name = arg;
  std::string value;
  // Kept apart from value because "--dir=" gives a value that is empty, while "--dir" alone gives
  // none and takes the next argument.
  bool hasValue = false;
  size_t equals = arg.find('=');
  if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
    name = arg.substr(0, equals);
    value = arg.substr(equals + 1);
    hasValue = true;
  }
  // This runs after the split, so "--password=x" is caught as well as "--password x". The message
  // repeats the name but not the value. Names are compared whole, so "--user-agent" is not taken
  // for "--user".
  for (const char *const *secret = kRefusedSecrets; *secret != nullptr; ++secret) {
    if (name == *secret) {
      *error = name + ": credentials are never taken from the command line; use "
               "--credentials FILE or --credentials - (prompt)";
      return false;
    }
  }
  // Sets a switch, or refuses it when a value was attached, as in "--quiet=yes". It reads hasValue
  // and name by reference, so it has to come after the split.
  auto noValue = [&](bool *flag) {
    if (hasValue) {
      *error = name + " takes no value";
      return false;
    }
    *flag = true;
    return true;
  };
  // Short options are matched as whole words, so a bundle such as "-vq" is not recognised.
  if (name == "--verbose" || name == "-v") return noValue(&out->verbose);
  if (name == "--quiet" || name == "-q") return noValue(&out->quiet);
  if (name == "--json") return noValue(&out->json);
  if (name == "--help" || name == "-h") return noValue(&out->help);
  if (name == "--version") return noValue(&out->version);
  if (name == "--published") return noValue(&out->published);
  if (name == "--changes") return noValue(&out->listChanges);
  if (name == "--allow-unverified") return noValue(&out->allowUnverified);
  for (const FlagOption &flag : kFlagOptions) {
    if (name == flag.name) {
      bool set = false;
      // The local flag is thrown away; the call is there to refuse an attached value before any
      // bit is set.
      if (!noValue(&set)) return false;
      // OR-ing keeps the bits of earlier options, and giving the same option twice changes
      // nothing.
      out->flags |= flag.bit;
      return true;
    }
  }
  // --exclude is handled outside the table because it can be repeated and appends to a list, while
  // a table option given twice keeps its last value.
  bool exclude = name == "--exclude";
  const ValueOption *option = nullptr;
  for (const ValueOption &candidate : kValueOptions) {
    // The null test must come first, since comparing a std::string with a null pointer is
    // undefined.
    if (name == candidate.name || (candidate.shortName != nullptr && name == candidate.shortName)) {
      option = &candidate;
    }
  }
  // Checked before a value is fetched, so an unknown option does not use up the argument after it.
  if (option == nullptr && !exclude) {
    *error = "unknown option " + name;
    return false;
  }
  if (!hasValue) {
    if (*i + 1 >= argc) {
      *error = name + " needs a value";
      return false;
    }
    // Moves the caller's index on so that the value is not read again as an option or operand. The
    // next argument is taken whatever it looks like, which lets "--credentials -" work.
    value = argv[++*i];
  }
  if (exclude) {
    if (value.empty()) {
      *error = "--exclude needs a name";
      return false;
    }
    out->excludes.push_back(value);
    return true;
  }
  if (option->kind == ValueKind::kText) {
    // An empty user agent is meaningful, as it stands for no header; for the other text options it
    // counts as a missing value.
    if (value.empty() && option->text != &Arguments::userAgent) {
      *error = name + " needs a value";
      return false;
    }
    out->*(option->text) = value;
    // Tells the caller that a suffix was given, without having to test the text.
    if (option->text == &Arguments::suffix) out->hasSuffix = true;
    return true;
  }
  int number = 0;
  // Refusing negative rates keeps -1 free to mean "not set" in Arguments.
  if (!parseInt(value, &number) || (option->kind == ValueKind::kRate && number < 0)) {
    *error = name + ": \"" + value + "\" is not a " +
             (option->kind == ValueKind::kRate ? "byte rate of 0 or more" : "number");
    return false;
  }
  out->*(option->number) = number;
  return true;
}

}  // namespace

// Works in two passes: the loop applies options as it meets them and collects the other words,
// then the words are checked against kCommands. On failure *out may already hold the options read
// so far. Options are not matched to commands, except for --json with print.
bool parseArguments(int argc, char **argv, Arguments *out, std::string *error) {
  bool optionsEnded = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    // The first "--" is dropped and makes everything after it an operand, so "log -- --json"
    // queues the text "--json". A second "--" is then an ordinary word.
    if (!optionsEnded && std::strcmp(arg, "--") == 0) {
      optionsEnded = true;
    } else if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
      // The index goes in by pointer because an option may also consume the argument after it.
      if (!parseOption(argc, argv, &i, out, error)) return false;
    } else {
      // A lone "-" ends up here too, since it has no character after the dash.
      positional.push_back(arg);
    }
  }
  // Returns before the command checks, so "vlm --help" works without a command. The caller has to
  // look at these two flags first, as command may be empty. A bad option still fails, because the
  // whole line has been read by now.
  if (out->help || out->version) return true;
  // Tested after the loop so that the order of the options does not matter. With both --verbose
  // and --changes given, the message names --verbose.
  if (out->quiet && (out->verbose || out->listChanges)) {
    *error = std::string("--quiet and ") + (out->verbose ? "--verbose" : "--changes") +
             " say opposite things";
    return false;
  }
  if (positional.empty()) {
    *error = "no command given";
    return false;
  }
  out->command = positional.front();
  // With a single word the range is empty, so operands ends up empty.
  out->operands.assign(positional.begin() + 1, positional.end());
  for (const CommandShape &shape : kCommands) {
    if (out->command != shape.name) continue;
    int count = static_cast<int>(out->operands.size());
    // Comes before the mode test, so "prepare scan x" is reported as a wrong count and not as a
    // bad mode.
    if (count < shape.minOperands || count > shape.maxOperands) {
      *error = out->command + ": wrong number of operands";
      return false;
    }
    if (out->json && out->command == "print") {
      *error = "print writes the library's own listing; --json is not available for it";
      return false;
    }
    // The count test guards front(), which needs at least one operand. "prepare" or "verify"
    // without a mode passes, and operands stays empty.
    if (count > 0 && shape.firstChoices != nullptr &&
        !isChoice(shape.firstChoices, out->operands.front())) {
      *error = out->command + ": unknown mode \"" + out->operands.front() + "\"";
      return false;
    }
    return true;
  }
  *error = "unknown command \"" + out->command + "\"";
  // Reached only when no row matched, as a matching row returns from inside the loop.
  return false;
}

// Returns one string literal joined from the lines below, so the caller must not free it. The
// defaults it quotes, such as 60000 for --timeout and "." for --dir, repeat the initial values in
// Arguments and have to be changed with them.
const char *usageText() {
  return "usage: vlm [options] command [operands]\n"
         "\n"
         "Keeps a channel directory identical to what a transmitter publishes.\n"
         "\n"
         "commands:\n"
         "  prepare [empty|scan|listing]  start the channel's metadata afresh (default empty:\n"
         "                                every file will be fetched; scan: index what is\n"
         "                                there; listing: take the transmitter's listing)\n"
         "  update                        bring the channel up to date\n"
         "  check                         ask whether an update is available: the changes\n"
         "                                and the transmitter's size of the changed files,\n"
         "                                the most the update fetches (deltas fetch less)\n"
         "  verify [check|drop|accept]    compare the channel with its index (default check:\n"
         "                                report only; drop: forget what differs, so the\n"
         "                                next update fetches it; accept: take the disk)\n"
         "  repair                        finish an interrupted install\n"
         "  undo                          put back the version before the last update\n"
         "  clean                         remove the cache, the undo log and its files\n"
         "  print                         print the channel's index\n"
         "  get KEY                       print a property (--published: the published one)\n"
         "  set KEY VALUE                 set a property (kept in the channel)\n"
         "  unset KEY                     remove a property\n"
         "  log TEXT...                   queue a log record and send it with an update\n"
         "\n"
         "options:\n"
         "  -d, --dir DIR                 the channel directory (default .)\n"
         "  --url URL                     http[s]://host[:port]/channel (kept in the channel)\n"
         "  --user-agent TEXT             the User-Agent request header\n"
         "  --timeout MS                  connect and receive time-out (default 60000; 0: none)\n"
         "  --max-receive-rate N          bytes per second asked of the transmitter (0: no limit)\n"
         "  --max-transmit-rate N         bytes per second sent (0: no limit)\n"
         "  --suffix S                    metadata in .tidewell.S\n"
         "  --http-proxy HOST[:PORT]      an HTTP proxy for this run only\n"
         "  --socks-proxy HOST[:PORT]     a SOCKS 4 proxy for this run only\n"
         "  --credentials FILE|-          transmitter \"user:password\" from FILE's first line,\n"
         "                                or - to be asked (the password is not echoed)\n"
         "  --proxy-credentials FILE|-    the same for the proxy\n"
         "  --exclude NAME                prepare scan: leave entries named NAME out\n"
         "  --overwrite-unlisted --keep-attributes --multi-channel --full-request\n"
         "  --byte-progress --byte-count --no-undo\n"
         "                                the option bits of the update context\n"
         "  --allow-unverified            install a signed version even when its signature\n"
         "                                cannot be checked (no security library); without\n"
         "                                it such an update is refused and fails\n"
         "  --changes                     list the changes and the summary off a terminal too\n"
         "  -q, --quiet                   print nothing but errors and warnings (and what get\n"
         "                                is asked for); the exit code tells the rest\n"
         "  --json                        print a JSON object on one line at the end: what\n"
         "                                the command did, its errors and exit code; with\n"
         "                                --verbose one object per event before it\n"
         "  -v, --verbose                 print every event with its name, code and message\n"
         "  -h, --help                    this text\n"
         "  --version                     the library's version\n"
         "\n"
         "On a terminal vlm shows the changes, a progress bar and a summary; otherwise\n"
         "only errors (and what print, get and check are asked for) unless --changes.\n"
         "Errors go to the standard error, each with its cause and what to do.\n"
         "\n"
         "channel properties (vlm get, set, unset KEY):\n"
         "  http.proxy      HTTP proxy host[:port] for every run (vlm set http.proxy ...)\n"
         "  socks.proxy     SOCKS 4 proxy host[:port] for every run\n"
         "  url             the transmitter's url, kept by --url; with it transmitter and\n"
         "                  channel, which the library keeps\n"
         "  getplugin       \"true\": ask the transmitter for its plug-in with every update\n"
         "  velmora.security.ssl.matchdomainonly\n"
         "                  \"true\": an SSL certificate for another host of the same\n"
         "                  domain passes the host-name check\n"
         "  kept by the library: ssl, repeaters, repeater.expiry, id, signed.cert,\n"
         "  request.time, update.time, prepare.time\n"
         "\n"
         "exit codes:\n"
         "  0  done (check: up to date)\n"
         "  1  failed for another reason (nothing to undo, not prepared, no such property)\n"
         "  2  bad arguments, or a url that cannot be used; nothing was changed\n"
         "  3  stopped (Ctrl-C)\n"
         "  5  check: an update is available\n"
         "  6  cannot connect: host not found, connection refused, broken or timed out\n"
         "  7  the transmitter or the proxy refused the request, or its reply is wrong\n"
         "  8  the transmitter or the proxy refused the credentials\n"
         "  9  a file or directory cannot be read, written or made (disk or permission)\n"
         "  10 verify: the channel differs from its index\n"
         "  11 the signature or SSL check refused the version\n";
}

}  // namespace vlm
