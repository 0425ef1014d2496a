// Channel plug-ins: a program the operator names for a channel, run once
// per plug-in request. The request body goes to its standard input; what
// the client says about itself (identity, segment, its own header fields)
// goes into the environment; the program writes a reply CGI-style on its
// standard output: header lines ("Status: 200 OK" sets the status), a
// blank line, the body.
//
// Outside input never reaches the command line, and header names reach
// the environment only as HTTP_ followed by letters, digits and '_'.
#ifndef VEZURU_SERVER_PLUGIN_RUNNER_H
#define VEZURU_SERVER_PLUGIN_RUNNER_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vz::server {

struct PluginLimits {
  int timeoutMs = 30000;              // the program is killed after this long
  std::size_t maxReply = 16u << 20;   // bytes of standard output taken
};

struct PluginResult {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Runs program with input on its standard input and environment as its
// whole environment (besides PATH). False with *error when it cannot be
// started, outlives the time-out, writes more than the limit, exits with
// a failure or writes no header block; the caller answers 502 or 504
// (*timedOut).
bool runPlugin(const std::string &program, const std::vector<std::string> &environment,
               const std::string &input, const PluginLimits &limits, PluginResult *result,
               bool *timedOut, std::string *error);

// NAME=value for a client's header field: "HTTP_" and the name in upper
// case with every byte other than a letter or digit written as '_'.
std::string headerVariable(const std::string &name, const std::string &value);

}  // namespace vz::server

#endif
