// The session: the library context and its callbacks.
#include "session.h"

#include <cstdio>

#include "exit_codes.h"
#include "platform/terminal.h"

namespace vlm {

Session::Session(const Arguments &arguments)
    : arguments_(arguments),
      printer_(platform::isTerminal(stdout), arguments.listChanges, arguments.verbose),
      credentials_(arguments.credentialsSource, "transmitter"),
      proxyCredentials_(arguments.proxyCredentialsSource, "proxy") {}

Session::~Session() { close(); }

bool Session::close() {
  printer_.clearBar();
  if (ctx_ == nullptr) return true;
  int errorBefore = printer_.errorCount();
  vlmTermUpdate(ctx_);
  ctx_ = nullptr;
  return printer_.errorCount() == errorBefore;
}

bool Session::open(unsigned int extraFlags) {
  UpdateParams params{};
  params.directory = arguments_.directory.c_str();
  params.callback = &Session::onEvent;
  params.proxyAuthCallback = &Session::onProxyAuth;
  params.authCallback = &Session::onAuth;
  params.userAgent = arguments_.userAgent.empty() ? nullptr : arguments_.userAgent.c_str();
  params.userData = this;
  params.flags = arguments_.flags | extraFlags;
  params.url = arguments_.url.empty() ? nullptr : arguments_.url.c_str();
  params.timeoutMs = arguments_.timeoutMs;
  ctx_ = vlmInitUpdate(&params);
  if (ctx_ == nullptr) return false;
  if (arguments_.hasSuffix && vlmSetTidewellDirSuffix(ctx_, arguments_.suffix.c_str()) != 0) {
    std::fprintf(stderr, "vlm: the suffix \"%s\" was refused\n", arguments_.suffix.c_str());
    return false;
  }
  if (arguments_.maxReceiveRate >= 0) vlmSetMaxReceiveRate(ctx_, arguments_.maxReceiveRate);
  if (arguments_.maxTransmitRate >= 0) vlmSetMaxTransmitRate(ctx_, arguments_.maxTransmitRate);
  if (!arguments_.httpProxy.empty()) {
    vlmSetProperty(ctx_, "http.proxy", arguments_.httpProxy.c_str());
  }
  if (!arguments_.socksProxy.empty()) {
    vlmSetProperty(ctx_, "socks.proxy", arguments_.socksProxy.c_str());
  }
  return true;
}

int Session::exitCodeFor(int result) {
  if (result == 0) return kExitOk;
  if (result == -2) return kExitStopped;
  return kExitFailed;
}

int VEZURU_CALL Session::onEvent(int code, const char *message, void *userData) {
  auto *session = static_cast<Session *>(userData);
  int answer = session->printer_.onEvent(code, message);
  switch (code) {
    case VLM_EVENT_SIGNED_NO_SECURITY:
      return session->answerUnverified();
    case VLM_ERROR_SIGNATURE:
    case VLM_ERROR_SIGNATURE_CHECK:
    case VLM_ERROR_UNTRUSTED_SIGNER:
    case VLM_ERROR_SIGNATURE_FILES:
      session->signatureRefused_ = true;
      break;
    default:
      break;
  }
  return answer;
}

int Session::answerUnverified() {
  printer_.clearBar();
  if (arguments_.allowUnverified) {
    std::fprintf(stderr,
                 "vlm: warning: the channel is signed but its signature cannot be checked "
                 "(no security library); installing it unverified (--allow-unverified)\n");
    return 0;
  }
  std::fprintf(stderr,
               "vlm: the channel is signed but its signature cannot be checked (no security "
               "library): the update is refused; --allow-unverified installs it unchecked\n");
  signatureRefused_ = true;
  return 1;
}

int VEZURU_CALL Session::onProxyAuth(void *userData, char *out) {
  auto *session = static_cast<Session *>(userData);
  session->printer_.clearBar();
  return session->proxyCredentials_.fill("", out) ? 0 : 1;
}

int VEZURU_CALL Session::onAuth(void *userData, const char *, const char *realm, char *out) {
  auto *session = static_cast<Session *>(userData);
  session->printer_.clearBar();
  return session->credentials_.fill(realm, out) ? 0 : 1;
}

}  // namespace vlm
