// print, get, set and unset: the index and the channel's properties.
#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "exit_codes.h"

namespace vlm {

int runPrint(Session &session) {
  if (!session.open()) return kExitFailed;
  // The library writes to the same standard output; keep the order.
  std::fflush(stdout);
  int errorsBefore = session.printer().errorCount();
  vlmPrintIndex(session.context());
  std::fflush(stdout);
  // A missing or damaged index is reported as an event (and printed as
  // "NULL index"): the command failed.
  if (session.printer().errorCount() != errorsBefore) {
    std::fprintf(stderr, "vlm: the channel's index cannot be read; is the channel prepared?\n");
    return kExitFailed;
  }
  return kExitOk;
}

int runGet(Session &session) {
  if (!session.open()) return kExitFailed;
  const char *key = session.arguments().operands[0].c_str();
  const char *value = session.arguments().published
                          ? vlmGetPublishedProperty(session.context(), key, nullptr)
                          : vlmGetProperty(session.context(), key, nullptr);
  if (value == nullptr) {
    std::fprintf(stderr, "vlm: no property \"%s\"\n", key);
    return kExitFailed;
  }
  std::printf("%s\n", value);
  return kExitOk;
}

int runSet(Session &session) {
  if (!session.open()) return kExitFailed;
  const auto &operands = session.arguments().operands;
  vlmSetProperty(session.context(), operands[0].c_str(), operands[1].c_str());
  return kExitOk;
}

int runUnset(Session &session) {
  if (!session.open()) return kExitFailed;
  const char *key = session.arguments().operands[0].c_str();
  char *removed = vlmRemoveProperty(session.context(), key);
  if (removed == nullptr) {
    std::fprintf(stderr, "vlm: no property \"%s\"\n", key);
    return kExitFailed;
  }
  std::free(removed);
  return kExitOk;
}

}  // namespace vlm
