// HTTP/1.0 request heads as clients (and proxies in front of them) send
// them: the request line and the header lines, up to the blank line.
// Outside input: anything that is not a request line with headers is
// refused, never guessed at.
#ifndef VEZURU_SERVER_HTTP_HEAD_H
#define VEZURU_SERVER_HTTP_HEAD_H

#include <string>
#include <utility>
#include <vector>

namespace vz::server {

struct HttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool secure = false;  // came over TLS
  // The value of the first header of that name (any case), or null.
  const std::string *header(const std::string &name) const;
};

// Fills the method, the target (the path of an absolute http:// target)
// and the headers from head, the bytes before the blank line: true, or
// false when head is not a request line followed by "Name: value" lines.
bool parseHttpHead(const std::string &head, HttpRequest *request);

// True when the client asks to keep the connection ("Connection" or
// "Proxy-Connection" is "Keep-Alive", any case).
bool wantsKeepAlive(const HttpRequest &request);

}  // namespace vz::server

#endif
