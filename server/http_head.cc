/*
 * Splits a request head into method, target and headers by plain string searches, then answers
 * questions about those headers. parseHttpHead fills the HttpRequest, and wantsKeepAlive looks
 * things up in it through header(), so it needs a parsed request. After a false return the request
 * may be partly filled.
 */
#include "server/http_head.h"

#include <strings.h>

namespace vz::server {

namespace {

std::string trim(const std::string &s) {
  std::size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

}  // namespace

const std::string *HttpRequest::header(const std::string &name) const {
  for (const auto &[key, value] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return &value;
  return nullptr;
}

// The request line and headers (without the final blank line).
bool parseHttpHead(const std::string &head, HttpRequest *request) {
  std::size_t end = head.find("\r\n");
  std::string line = head.substr(0, end);
  // Splits at the outermost two spaces, so the target may itself hold spaces: "GET /a b HTTP/1.0"
  // gives "/a b". With a single space, as in "GET /a", both searches meet and the line is refused.
  std::size_t first = line.find(' '), last = line.rfind(' ');
  if (first == std::string::npos || last == first) return false;
  request->method = line.substr(0, first);
  request->target = line.substr(first + 1, last - first - 1);
  if (strncasecmp(request->target.c_str(), "http://", 7) == 0) {
    // The absolute form that a client sends to a proxy.
    std::size_t slash = request->target.find('/', 7);
    request->target = slash == std::string::npos ? "/" : request->target.substr(slash);
  }
  while (end != std::string::npos) {
    std::size_t start = end + 2;
    end = head.find("\r\n", start);
    std::string text = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (text.empty()) continue;
    // Only the first colon splits: "Host: x:80" gives "Host" and "x:80".
    std::size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    request->headers.emplace_back(trim(text.substr(0, colon)), trim(text.substr(colon + 1)));
  }
  return true;
}

bool wantsKeepAlive(const HttpRequest &r) {
  for (const char *name : {"Connection", "Proxy-Connection"}) {
    const std::string *v = r.header(name);
    if (v != nullptr && strcasecmp(v->c_str(), "keep-alive") == 0) return true;
  }
  return false;
}

}  // namespace vz::server
