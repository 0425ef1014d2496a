// The Proxy-Authorization line of a request head through the proxy.
#include <cstdlib>
#include <string>
#include <string_view>

#include "io/write_buffer.h"
#include "net/proxy_auth.h"
#include "util/base64.h"
#include "util/text.h"

namespace vz {

namespace {

// A token for the recorded scheme from the held challenge (or the first of
// a new exchange). Schemes other than Basic are answered through the bound
// authentication library; until that exchange is wired in, none can be made
// and the head is refused as unauthenticated.
bool makeToken(ProxyAuth *auth, const char *credentials, std::string *token) {
  (void)auth;
  (void)credentials;
  (void)token;
  return false;
}

void endExchange(ProxyAuth *auth) {
  proxyAuthRelease(auth);
  auth->inProgress = 0;
}

}  // namespace

int proxyAuthWriteHeader(WriteBuffer *writer, ProxyAuth *auth, const char *credentials) {
  std::string_view scheme(auth->scheme);
  if (scheme.empty()) {
    auth->inProgress = 0;
    return 1;
  }
  if (textEqualsNoCase(scheme.substr(0, 5), "Basic")) {
    char *encoded = base64Text(credentials);
    if (encoded == nullptr) return 0;
    bufWriteText(writer, "Proxy-Authorization: Basic ");
    bufWriteText(writer, encoded);
    bufWriteText(writer, "\r\n");
    std::free(encoded);
    return 1;
  }
  if (!auth->inProgress) {
    auth->haveCredentials = 0;
    auth->haveContext = 0;
    auth->newConversation = 1;
    auth->base64Tokens = 1;
    auth->inProgress = 1;
  } else if (auth->challenge == nullptr || auth->challenge[0] == '\0') {
    endExchange(auth);
    return 0;
  }
  std::string token;
  if (!makeToken(auth, credentials, &token)) {
    endExchange(auth);
    return 0;
  }
  bufWriteText(writer, "Proxy-Authorization: ");
  bufWriteText(writer, auth->scheme);
  bufWriteText(writer, " ");
  bufWriteText(writer, token.c_str());
  bufWriteText(writer, "\r\n");
  if (auth->challenge != nullptr && auth->challenge[0] != '\0') endExchange(auth);
  return 1;
}

}  // namespace vz
