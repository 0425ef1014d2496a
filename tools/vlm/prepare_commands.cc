// prepare: start the channel's metadata afresh from an empty index, a scan
// of the directory, or the transmitter's listing.
#include <cstdio>
#include <cstring>

#include "cancel_on_interrupt.h"
#include "commands.h"
#include "exit_codes.h"

namespace vlm {
namespace {

struct PrepareMode {
  const char *name;
  int mode;
  const char *done;
};

const PrepareMode kPrepareModes[] = {
    {"empty", 1, "prepared with an empty index: the next update fetches every file"},
    {"scan", 2, "prepared from the files in the directory: the next update fetches the rest"},
    {"listing", 3, "prepared from the transmitter's listing: nothing was fetched"},
};

// Leaves out every entry whose name is one of the --exclude names.
int VEZURU_CALL excludeNamed(void *userData, const char *, const char *name) {
  const auto *session = static_cast<const Session *>(userData);
  for (const std::string &excluded : session->arguments().excludes) {
    if (excluded == name) return 0;
  }
  return 1;
}

}  // namespace

int runPrepare(Session &session) {
  const auto &operands = session.arguments().operands;
  const char *name = operands.empty() ? "empty" : operands[0].c_str();
  const PrepareMode *mode = &kPrepareModes[0];
  for (const PrepareMode &candidate : kPrepareModes) {
    if (std::strcmp(candidate.name, name) == 0) mode = &candidate;
  }
  if (!session.open()) return session.failureCode();
  if (!session.arguments().excludes.empty()) {
    vlmSetPrepareFilter(session.context(), excludeNamed);
  }
  int result;
  {
    CancelOnInterrupt cancel(session.context());
    result = vlmPrepareEx(session.context(), mode->mode, nullptr, 0);
  }
  session.printer().clearBar();
  session.printer().report().set("mode", std::string(mode->name));
  if (result != 0) return session.failWith("prepare failed");
  session.printer().say(mode->done);
  return kExitOk;
}

}  // namespace vlm
