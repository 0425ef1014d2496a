// Plug-in requests: the channel's program runs on the request body, and
// its reply goes to the client as it wrote it. The client's credentials
// stay here: the plug-in learns who asks from the identity.
#include <strings.h>

#include "server/answerer.h"
#include "server/plugin_runner.h"
#include "server/request_path.h"

namespace vz::server {

void Answerer::plugin(const std::string &body) {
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

}  // namespace vz::server
