// Binding of the authentication library, and the challenge a proxy names.
#include "net/proxy_auth.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/module.h"

namespace vz {

// Binds the system's authentication library into a ProxyAuth, ends the handles of an exchange, and
// holds at most one challenge between a proxy's answer and the next request head. The entry points
// filled in here are what the release functions later call through, so proxyAuthUnbind frees the
// handles before it closes the library.
int proxyAuthBind(ProxyAuth *auth) {
  platform::AuthProviderLibrary provider{};
  int offered = platform::authProviderLibrary(&provider);
  if (offered < 0) return 0;
  if (offered == 0) return 1;  // Basic only
  void *entries[kProxyAuthEntryLimit] = {};
  int count = provider.entryCount < kProxyAuthEntryLimit ? provider.entryCount
                                                         : kProxyAuthEntryLimit;
  // Asked for in the provider's lookup order, kept in its entry order.
  platform::SymbolRequest requests[kProxyAuthEntryLimit];
  for (int i = 0; i < count; ++i) {
    int entry = provider.lookupOrder[i];
    requests[i] = platform::SymbolRequest{provider.entryNames[entry],
                                          (provider.optionalMask & (1u << entry)) != 0};
  }
  void *found[kProxyAuthEntryLimit] = {};
  platform::Library *library =
      platform::bindLibrary(provider.fileName, requests, count, found, nullptr);
  // A missing library fails the bind only when the provider requires it. Otherwise auth->library
  // stays null and proxyAuthMakeToken refuses, which leaves Basic as the one scheme that can be
  // answered.
  if (library == nullptr) return provider.requiredToBind ? 0 : 1;
  // found follows the lookup order: with lookupOrder[0] == 3, found[0] goes to entries[3].
  for (int i = 0; i < count; ++i) entries[provider.lookupOrder[i]] = found[i];
  auth->library = library;
  auth->interface = provider.interface;
  std::memcpy(auth->entries, entries, sizeof entries);
  return 1;
}

void proxyAuthUnbind(ProxyAuth *auth) {
  proxyAuthRelease(auth);
  if (auth->library != nullptr) platform::libraryClose(auth->library);
  auth->library = nullptr;
  std::memset(auth->entries, 0, sizeof auth->entries);
}

void proxyAuthRelease(ProxyAuth *auth) {
  // The flags mark which handles are live, and clearing them makes a second call harmless.
  if (auth->haveCredentials) {
    platform::authFreeCredentials(auth->interface, auth->entries, auth->credentials);
    auth->haveCredentials = 0;
  }
  if (auth->haveContext) {
    platform::authDeleteContext(auth->interface, auth->entries, auth->context);
    auth->haveContext = 0;
  }
}

ChallengeOutcome proxyAuthRecordChallenge(ProxyAuth *auth, const char *value) {
  // A bare scheme word holds no challenge, so "NTLM" followed by "NTLM abc" records both times. A
  // further value while " abc" is still held means the proxy refused the answer.
  if (auth->challenge) {
    proxyAuthDropChallenge(auth);
    return ChallengeOutcome::kAlreadyHeld;
  }
  std::string_view text(value);
  std::size_t blank = text.find(' ');
  // A longer scheme word is cut; no real scheme name comes near the limit.
  auth->scheme = text.substr(0, std::min(blank, kProxyAuthSchemeLimit));
  if (blank != std::string_view::npos) auth->challenge = std::string(text.substr(blank));
  return ChallengeOutcome::kRecorded;
}

void proxyAuthWipe(void *bytes, std::size_t size) {
  volatile unsigned char *p = static_cast<volatile unsigned char *>(bytes);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

void proxyAuthDropChallenge(ProxyAuth *auth) { auth->challenge.reset(); }

}  // namespace vz
