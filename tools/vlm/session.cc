// The session: the library context and its callbacks.
#include "session.h"

#include <cstdio>
#include <cstdlib>

#include "cancel_on_interrupt.h"
#include "exit_codes.h"
#include "platform/terminal.h"

namespace vlm {
namespace {

OutputOptions outputOptionsOf(const Arguments &arguments) {
  OutputOptions options;
  // Asks about stdout, where the progress bar is drawn; redirecting stderr changes nothing here.
  options.terminal = platform::isTerminal(stdout);
  options.listChanges = arguments.listChanges;
  options.verbose = arguments.verbose;
  options.quiet = arguments.quiet;
  options.json = arguments.json;
  return options;
}

}  // namespace

Session::Session(const Arguments &arguments)
    : arguments_(arguments),
      printer_(outputOptionsOf(arguments), arguments.directory),
      credentials_(arguments.credentialsSource, "transmitter"),
      proxyCredentials_(arguments.proxyCredentialsSource, "proxy") {}

// The result is lost here, so a caller that must know whether the final save failed calls close()
// itself first; this second call then finds no context and does nothing.
Session::~Session() { close(); }

bool Session::close() {
  printer_.clearBar();
  if (ctx_ == nullptr) return true;
  // Must come before vlmTermUpdate, which saves the properties; afterwards the one-run proxies
  // would already be stored.
  restoreReplaced();
  // Counted after the restore, so only errors reported while the context ends make the result
  // false. They arrive through onEvent, which is why printer_ must still be alive.
  int errorBefore = printer_.errorCount();
  vlmTermUpdate(ctx_);
  ctx_ = nullptr;
  return printer_.errorCount() == errorBefore;
}

// Call once, before anything that uses context(). After a refused suffix it returns false with
// ctx_ still set, and close() ends that context.
bool Session::open(unsigned int extraFlags) {
  UpdateParams params{};
  params.directory = arguments_.directory.c_str();
  params.callback = &Session::onEvent;
  params.proxyAuthCallback = &Session::onProxyAuth;
  params.authCallback = &Session::onAuth;
  // An option not given is passed as null rather than as an empty string; the url below is treated
  // the same way.
  params.userAgent = arguments_.userAgent.empty() ? nullptr : arguments_.userAgent.c_str();
  // The static callbacks get the session back through this pointer, so the session must not move
  // while the context lives.
  params.userData = this;
  params.flags = arguments_.flags | extraFlags;
  params.url = arguments_.url.empty() ? nullptr : arguments_.url.c_str();
  params.timeoutMs = arguments_.timeoutMs;
  ctx_ = vlmInitUpdate(&params);
  if (ctx_ == nullptr) return false;
  if (arguments_.hasSuffix && vlmSetTidewellDirSuffix(ctx_, arguments_.suffix.c_str()) != 0) {
    printer_.fail("the suffix \"" + arguments_.suffix + "\" was refused");
    return false;
  }
  // A negative rate means the option was not given and leaves the library's setting alone; 0 is
  // passed on.
  if (arguments_.maxReceiveRate >= 0) vlmSetMaxReceiveRate(ctx_, arguments_.maxReceiveRate);
  if (arguments_.maxTransmitRate >= 0) vlmSetMaxTransmitRate(ctx_, arguments_.maxTransmitRate);
  if (!arguments_.httpProxy.empty()) replaceForRun("http.proxy", arguments_.httpProxy);
  if (!arguments_.socksProxy.empty()) replaceForRun("socks.proxy", arguments_.socksProxy);
  return true;
}

// The library reads its proxies from the properties only, so a proxy for
// one run goes there for the run and is taken out again before the
// context ends and saves them. The runs themselves save the properties
// too; the save at the end writes the old value back over that.
void Session::replaceForRun(const char *key, const std::string &value) {
  const char *old = vlmGetProperty(ctx_, key, nullptr);
  // Recorded before the set below overwrites it. hadValue tells a property that was absent from
  // one that was empty, since both have "" as oldValue.
  replaced_.push_back({key, old != nullptr, old != nullptr ? old : ""});
  vlmSetProperty(ctx_, key, value.c_str());
}

void Session::restoreReplaced() {
  for (const ReplacedProperty &property : replaced_) {
    if (property.hadValue) {
      vlmSetProperty(ctx_, property.key.c_str(), property.oldValue.c_str());
    } else {
      // The removed value belongs to the caller and is freed here; free accepts the null of a
      // property that is already gone.
      std::free(vlmRemoveProperty(ctx_, property.key.c_str()));
    }
  }
  // Emptied so that a second call cannot put old values back again.
  replaced_.clear();
}

// The order decides when several causes apply: a refused signature followed by Ctrl-C gives 11,
// not 3. Only when neither happened does the class the printer kept from the events count.
int Session::failureCode() const {
  if (signatureRefused_) return kExitSecurity;
  if (interruptRequested()) return kExitStopped;
  return printer_.failureClass();
}

// Returns the code so that a command can end with it directly, as runPrepare does. The verdict
// goes to stderr and into the report, so --json carries it too.
int Session::failWith(const std::string &verdict) {
  printer_.clearBar();
  std::fprintf(stderr, "vlm: %s\n", verdict.c_str());
  printer_.report().set("result", verdict);
  return failureCode();
}

// For library calls whose result tells a stop apart: -2 gives kExitStopped without asking the
// Ctrl-C flag. A refused signature still wins over it, and other nonzero results are left to
// failureCode.
int Session::exitCodeFor(int result) const {
  if (result == 0) return kExitOk;
  if (signatureRefused_) return kExitSecurity;
  if (result == -2) return kExitStopped;
  return failureCode();
}

int VEZURU_CALL Session::onEvent(int code, const char *message, void *userData) {
  auto *session = static_cast<Session *>(userData);
  // The printer sees each event first, and its answer goes back to the library except for the
  // signed channel that cannot be checked.
  int answer = session->printer_.onEvent(code, message);
  switch (code) {
    case VLM_EVENT_SIGNED_NO_SECURITY:
      return session->answerUnverified();
    case VLM_ERROR_SIGNATURE:
    case VLM_ERROR_SIGNATURE_CHECK:
    case VLM_ERROR_UNTRUSTED_SIGNER:
    case VLM_ERROR_SIGNATURE_FILES:
      // Only remembered, for the exit code; the answer to the library stays the printer's.
      session->signatureRefused_ = true;
      break;
    default:
      break;
  }
  return answer;
}

// 0 lets the update go on and 1 refuses it. When allowed, signatureRefused_ stays false, so the
// run can still end with kExitOk.
int Session::answerUnverified() {
  if (arguments_.allowUnverified) {
    printer_.warn(
        "the channel is signed but its signature cannot be checked (no security library); "
        "installing it unverified (--allow-unverified)");
    return 0;
  }
  printer_.fail(
      "the channel is signed but its signature cannot be checked (no security library): the "
      "update is refused; --allow-unverified installs it unchecked");
  signatureRefused_ = true;
  return 1;
}

int VEZURU_CALL Session::onProxyAuth(void *userData, char *out) {
  auto *session = static_cast<Session *>(userData);
  // The bar is wiped first because fill may prompt on the same terminal.
  session->printer_.clearBar();
  // No realm is passed to this callback, hence the empty one. The answer is 0 when out was filled
  // and 1 when there are no credentials to give.
  return session->proxyCredentials_.fill("", out) ? 0 : 1;
}

int VEZURU_CALL Session::onAuth(void *userData, const char *, const char *realm, char *out) {
  auto *session = static_cast<Session *>(userData);
  session->printer_.clearBar();
  return session->credentials_.fill(realm, out) ? 0 : 1;
}

}  // namespace vlm
