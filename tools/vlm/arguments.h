// The command line of vlm: global options, one subcommand and its operands.
#ifndef VLM_ARGUMENTS_H
#define VLM_ARGUMENTS_H

#include <string>
#include <vector>

namespace vlm {

struct Arguments {
  std::string command;                // "update", "print", ...
  std::vector<std::string> operands;  // what follows the command
  std::string directory = ".";
  std::string url;                    // empty: the channel's own properties
  std::string userAgent;              // empty: no User-Agent header
  std::string suffix;                 // metadata directory suffix, if set
  std::string httpProxy;              // for this run only
  std::string socksProxy;             // for this run only
  std::string credentialsSource;      // "" none, "-" prompt, else a file
  std::string proxyCredentialsSource;
  std::vector<std::string> excludes;  // prepare scan: names left out
  unsigned int flags = 0;             // UpdateParams option bits
  int timeoutMs = 60000;              // connect and receive; 0: none
  int maxReceiveRate = -1;            // -1: not set
  int maxTransmitRate = -1;
  bool hasSuffix = false;
  bool published = false;             // get: the published properties
  bool verbose = false;
  bool quiet = false;                 // errors and warnings only
  bool json = false;                  // a JSON report on stdout
  bool listChanges = false;           // change lines off a terminal too
  bool allowUnverified = false;       // install a signed version unchecked
  bool help = false;
  bool version = false;
};

// Parses argv[1..argc). On a usage error returns false with a one-line
// explanation in *error; nothing else is checked against the file system.
bool parseArguments(int argc, char **argv, Arguments *out, std::string *error);

// The text of `vlm --help`.
const char *usageText();

}  // namespace vlm

#endif
