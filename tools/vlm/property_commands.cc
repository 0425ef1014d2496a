// print, get, set and unset: the index and the channel's properties.
#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "exit_codes.h"

namespace vlm {

int runPrint(Session &session) {
  if (!session.open()) return session.failureCode();
  // The library writes to the same standard output; keep the order.
  std::fflush(stdout);
  int errorsBefore = session.printer().errorCount();
  vlmPrintIndex(session.context());
  std::fflush(stdout);
  // A missing or damaged index is reported as an event (and printed as
  // "NULL index"): the command failed.
  if (session.printer().errorCount() != errorsBefore) {
    session.printer().fail("the channel's index cannot be read; is the channel prepared?");
    return kExitFailed;
  }
  return kExitOk;
}

int runGet(Session &session) {
  if (!session.open()) return session.failureCode();
  const char *key = session.arguments().operands[0].c_str();
  const char *value = session.arguments().published
                          ? vlmGetPublishedProperty(session.context(), key, nullptr)
                          : vlmGetProperty(session.context(), key, nullptr);
  JsonReport &report = session.printer().report();
  report.set("key", std::string(key));
  if (value == nullptr) {
    session.printer().fail(std::string("no property \"") + key + "\"");
    return kExitFailed;
  }
  report.set("value", std::string(value));
  // The value is what get is for: --quiet prints it too.
  if (!session.arguments().json) std::printf("%s\n", value);
  return kExitOk;
}

int runSet(Session &session) {
  if (!session.open()) return session.failureCode();
  const auto &operands = session.arguments().operands;
  vlmSetProperty(session.context(), operands[0].c_str(), operands[1].c_str());
  session.printer().report().set("key", operands[0]);
  session.printer().report().set("value", operands[1]);
  return kExitOk;
}

int runUnset(Session &session) {
  if (!session.open()) return session.failureCode();
  const char *key = session.arguments().operands[0].c_str();
  session.printer().report().set("key", std::string(key));
  char *removed = vlmRemoveProperty(session.context(), key);
  if (removed == nullptr) {
    session.printer().fail(std::string("no property \"") + key + "\"");
    return kExitFailed;
  }
  std::free(removed);
  return kExitOk;
}

}  // namespace vlm
