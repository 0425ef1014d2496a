// Reading a response: the status line, the header lines, the proxy's
// challenge and the body length. Everything here comes from outside: lines
// are at most kMaxLineLength bytes (the reader cuts longer ones), and a
// response may carry at most kHttpMaxHeaderLines header lines.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "net/connection.h"
#include "net/http_request.h"
#include "net/transport.h"
#include "util/text.h"

namespace vz {

namespace {

// The longest challenge body read through to reuse its connection.
constexpr std::int32_t kChallengeBodyLimit = 64 * 1024;

// Bytes below 0x21 as signed values: controls, blanks and 0x80-0xFF.
bool isTrimmed(char c) { return static_cast<signed char>(c) < 0x21; }

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Trims both ends; a text made only of trimmed bytes keeps its last byte.
std::string_view trimmed(std::string_view text) {
  while (text.size() > 1 && isTrimmed(text.front())) text.remove_prefix(1);
  while (text.size() > 1 && isTrimmed(text.back())) text.remove_suffix(1);
  return text;
}

// atoi of a short token, without overflow.
int tokenValue(const std::string &token) {
  errno = 0;
  long value = std::strtol(token.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// The status code and reason of a status line; false when it is malformed.
bool parseStatusLine(std::string_view line, int *status, std::optional<std::string> *reason) {
  std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return false;
  std::size_t start = blank + 1;
  while (start < line.size() && isSpace(line[start])) ++start;
  std::size_t end = line.find(' ', start);
  std::string_view token =
      line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  if (token.size() > static_cast<std::size_t>(kHttpMaxStatusToken)) return false;
  *status = tokenValue(std::string(token));
  // A code below 1 is no status; -1 would read as a stale connection, whose
  // request goes out again for as long as the server answers so.
  if (*status <= 0) return false;
  if (end == std::string_view::npos) {
    reason->reset();
  } else {
    *reason = std::string(trimmed(line.substr(end + 1)));
  }
  return true;
}

// The decimal value of a Content-length made of digits only; -1 when it is
// not that or does not fit a 32-bit count.
std::int32_t contentLength(const char *value) {
  if (value == nullptr || *value == '\0') return -1;
  long long length = 0;
  for (const char *c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return -1;
    length = length * 10 + (*c - '0');
    if (length > INT32_MAX) return -1;
  }
  return static_cast<std::int32_t>(length);
}

NetResult failedRead(IoHandle *handle, NetResult otherwise) {
  return ioWasInterrupted(handle) == 1 ? NetResult::kCancelled : otherwise;
}

}  // namespace

NetResult httpReadResponse(HttpRequest *request, int *status) {
  Connection *connection = request->connection;
  if (connection == nullptr) return NetResult::kNoStatusLine;
  ProxyAuth *auth = &request->transport->proxyAuth;
  // The reply is waited for afresh, whatever the connection waited before.
  ioRestartWait(connection->readHandle);
  std::string statusLine;
  int read = rdReadLine(connection->reader, &statusLine);
  if (read == kLineTooLong) return NetResult::kBadStatusLine;
  if (read < 0) {
    if (connection->pooledAt == 0) return failedRead(connection->readHandle, NetResult::kNoStatusLine);
    // The server closed a kept connection: the caller sends again.
    httpDropConnection(request);
    *status = kHttpStatusStaleConnection;
    return NetResult::kOk;
  }
  int code = 0;
  std::optional<std::string> reason;
  if (!parseStatusLine(statusLine.c_str(), &code, &reason)) return NetResult::kBadStatusLine;
  request->status = code;
  request->reason = std::move(reason);
  // The count belongs to this response: a kept connection re-sent on must
  // not carry over the previous response's.
  connSetRemaining(connection, -1);

  httpClearHeaders(request);
  bool captured = false;
  for (int lines = 0;; ++lines) {
    if (lines >= kHttpMaxHeaderLines) return NetResult::kBadStatusLine;
    std::string line;
    int lineRead = rdReadLine(connection->reader, &line);
    if (lineRead == kLineTooLong) return NetResult::kBadStatusLine;
    if (lineRead < 0) {
      if (ioWasInterrupted(connection->readHandle) == 1) return NetResult::kCancelled;
      if (code == kHttpStatusOk) return NetResult::kNoStatusLine;
      break;  // the header block ends where the connection did
    }
    std::string_view view(line.c_str());  // a NUL ends the line's text
    if (view.empty()) break;
    std::size_t colon = view.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(trimmed(view.substr(0, colon)));
    std::string value(trimmed(view.substr(colon + 1)));
    httpSetHeader(request, name.c_str(), value.c_str());
    if (!request->viaProxy) continue;
    if (code == kHttpStatusOk) proxyAuthDropChallenge(auth);
    if (!captured && textEqualsNoCase(view.substr(0, colon), "Proxy-Authenticate")) {
      captured = true;
      if (proxyAuthRecordChallenge(auth, value.c_str()) == ChallengeOutcome::kAlreadyHeld) {
        return NetResult::kProxyAuthFailed;
      }
    }
  }

  // The body is a new stretch of waiting: a server may think between its
  // head and its body.
  ioRestartWait(connection->readHandle);
  std::int32_t length = contentLength(httpGetHeader(request, "content-length"));
  if (length >= 0) connSetRemaining(connection, length);
  // A Proxy-Authenticate with another status is no challenge (Negotiate's
  // last token comes with the 200): that body is the reply's, untouched.
  if (request->viaProxy && code == kHttpStatusProxyAuthRequired) {
    if (!captured) return NetResult::kProxyNoChallenge;
    // The answer to the challenge may go on this connection: it must start
    // where the challenge's body ends, not in the middle of it (a proxy's
    // error page is often several KB, or comes after its head). A body of
    // no known length, or a larger one, leaves the connection unusable.
    if (!connSkipBody(connection, kChallengeBodyLimit)) {
      if (ioWasInterrupted(connection->readHandle) == 1) return NetResult::kCancelled;
      httpDropConnection(request);
    }
  }
  *status = code;
  return NetResult::kOk;
}

}  // namespace vz
