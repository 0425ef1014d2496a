// The Proxy-Authorization line of a request head through the proxy: Basic
// from the application's credentials, every other scheme as one token of an
// exchange with the system's authentication library.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "io/write_buffer.h"
#include "net/proxy_auth.h"
#include "util/base64.h"
#include "util/text.h"

namespace vz {

namespace {

// The runs of characters other than ':' of credentials, as strtok would
// cut them: the first is the user part, the second the password (so a
// password with a ':' in it is cut there).
void splitCredentials(std::string_view text, std::string_view *user, std::string_view *password) {
  auto nextRun = [&text]() {
    while (!text.empty() && text.front() == ':') text.remove_prefix(1);
    std::size_t end = text.find(':');
    std::string_view run = text.substr(0, end);
    text.remove_prefix(run.size());
    return run;
  };
  *user = nextRun();
  *password = nextRun();
}

void endExchange(ProxyAuth *auth) {
  proxyAuthRelease(auth);
  auth->inProgress = 0;
}

// The first step of an exchange: credentials for the identity that the
// credentials text names.
bool acquireCredentials(ProxyAuth *auth, const char *credentials) {
  std::string_view userPart;
  std::string_view password;
  splitCredentials(credentials, &userPart, &password);
  platform::AuthIdentity identity{};
  identity.password = password;
  if (!userPart.empty()) {
    std::size_t separator = userPart.find_first_of("/\\");
    if (separator == std::string_view::npos) {
      identity.user = userPart;
      identity.domain = platform::authComputerName();
    } else {
      identity.domain = userPart.substr(0, separator);
      identity.user = userPart.substr(separator + 1);
      if (identity.user.empty() || identity.user.front() == '/' ||
          identity.user.front() == '\\') {
        return false;
      }
    }
  }
  if (!platform::authAcquireCredentials(auth->interface, auth->entries, auth->scheme.c_str(), identity,
                                        auth->credentials, &auth->maxTokenSize)) {
    return false;
  }
  auth->haveCredentials = 1;
  return true;
}

}  // namespace

bool proxyAuthMakeToken(ProxyAuth *auth, const char *credentials, std::string *token) {
  token->clear();
  if (auth->library == nullptr) return false;  // the system answers Basic only
  std::string input;
  if (auth->base64Tokens && auth->challenge) {
    std::string_view challenge(*auth->challenge);
    while (!challenge.empty() && (challenge.front() == ' ' || challenge.front() == '\t')) {
      challenge.remove_prefix(1);
    }
    input = base64DecodePrefix(challenge);
  }
  if (auth->newConversation && !acquireCredentials(auth, credentials)) return false;
  std::string output;
  bool contextLive = false;
  bool made = platform::authInitializeContext(
      auth->interface, auth->entries, auth->scheme.c_str(), auth->credentials, auth->context,
      auth->newConversation != 0, input, auth->maxTokenSize, &output, &contextLive);
  if (contextLive) auth->haveContext = 1;
  if (!made) return false;
  if (!output.empty()) {
    if (auth->base64Tokens) {
      *token = base64Bytes(output.data(), output.size());
    } else {
      *token = output;
    }
  }
  auth->newConversation = 0;
  return true;
}

int proxyAuthWriteHeader(WriteBuffer *writer, ProxyAuth *auth, const char *credentials) {
  std::string_view scheme(auth->scheme);
  if (scheme.empty()) {
    auth->inProgress = 0;
    return 1;
  }
  if (textEqualsNoCase(scheme.substr(0, 5), "Basic")) {
    std::string encoded = base64Text(credentials);
    bufWriteText(writer, "Proxy-Authorization: Basic ");
    bufWriteText(writer, encoded.c_str());
    bufWriteText(writer, "\r\n");
    proxyAuthWipe(&encoded[0], encoded.size());
    return 1;
  }
  if (!auth->inProgress) {
    auth->haveCredentials = 0;
    auth->haveContext = 0;
    auth->newConversation = 1;
    auth->base64Tokens = 1;
    auth->inProgress = 1;
  } else if (!auth->challenge || auth->challenge->empty()) {
    endExchange(auth);
    return 0;
  }
  std::string token;
  if (!proxyAuthMakeToken(auth, credentials, &token)) {
    endExchange(auth);
    return 0;
  }
  bufWriteText(writer, "Proxy-Authorization: ");
  bufWriteText(writer, auth->scheme.c_str());
  bufWriteText(writer, " ");
  bufWriteText(writer, token.c_str());
  bufWriteText(writer, "\r\n");
  if (auth->challenge && !auth->challenge->empty()) endExchange(auth);
  return 1;
}

}  // namespace vz
