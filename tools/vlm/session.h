// One run of vlm: the parsed arguments, the event printer, the credentials
// and the library context they are given to.
#ifndef VLM_SESSION_H
#define VLM_SESSION_H

#include <string>
#include <vector>

#include "arguments.h"
#include "credentials.h"
#include "event_printer.h"
#include "vezuru.h"

namespace vlm {

class Session {
 public:
  explicit Session(const Arguments &arguments);
  ~Session();  // ends the context if close() did not
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Opens the context on the channel directory with the options applied:
  // true, or false after the failure was reported. extraFlags are added to
  // the option bits.
  bool open(unsigned int extraFlags = 0);

  // Ends the context, which saves what changed: false when saving
  // reported an error. The proxies given for this run are taken out of
  // the properties first, so they are not kept.
  bool close();

  UpdateContext *context() const { return ctx_; }
  const Arguments &arguments() const { return arguments_; }
  EventPrinter &printer() { return printer_; }

  // The exit code for a failure: stopped after Ctrl-C, else the class of
  // the first error the library reported, or kExitFailed.
  int failureCode() const;
  // Says that the command failed ("vlm: prepare failed", after the causes
  // the library reported) and returns failureCode().
  int failWith(const std::string &verdict);
  // The exit code for a result of vezUruate and its kin: 0, -1 or -2.
  int exitCodeFor(int result) const;

  // True once a run was abandoned over its signature: a signed version
  // that could not be checked was refused (no --allow-unverified), or its
  // check failed. The library reports that as a stop; it is a failure.
  bool signatureRefused() const { return signatureRefused_; }

 private:
  // A property that --http-proxy or --socks-proxy replaces for this run,
  // and the value it had.
  struct ReplacedProperty {
    std::string key;
    bool hadValue;
    std::string oldValue;
  };

  void replaceForRun(const char *key, const std::string &value);
  void restoreReplaced();

  static int VEZURU_CALL onEvent(int code, const char *message, void *userData);
  // The answer to event 501: a signed version and no security library.
  int answerUnverified();
  static int VEZURU_CALL onProxyAuth(void *userData, char *out);
  static int VEZURU_CALL onAuth(void *userData, const char *scheme, const char *realm,
                                char *out);

  Arguments arguments_;
  EventPrinter printer_;
  Credentials credentials_;
  Credentials proxyCredentials_;
  UpdateContext *ctx_ = nullptr;
  std::vector<ReplacedProperty> replaced_;
  bool signatureRefused_ = false;
};

}  // namespace vlm

#endif
