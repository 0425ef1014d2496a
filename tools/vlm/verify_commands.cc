// verify, repair and clean: compare the channel with its index, finish an
// interrupted install, drop what the last update kept for undo.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "exit_codes.h"

namespace vlm {
namespace {

struct VerifyMode {
  const char *name;
  int mode;
};

const VerifyMode kVerifyModes[] = {
    {"check", VERIFY_CHECK},
    {"drop", VERIFY_DROP},
    {"accept", VERIFY_ACCEPT},
};

}  // namespace

int runVerify(Session &session) {
  const auto &operands = session.arguments().operands;
  // Without a mode only report: a verify should not change the index
  // unless asked to.
  const char *name = operands.empty() ? "check" : operands[0].c_str();
  int mode = VERIFY_CHECK;
  for (const VerifyMode &candidate : kVerifyModes) {
    if (std::strcmp(candidate.name, name) == 0) mode = candidate.mode;
  }
  if (!session.open()) return kExitFailed;
  int result = vlmVerifyEx(session.context(), mode);
  EventPrinter &printer = session.printer();
  if (result != 0) {
    std::fprintf(stderr, "vlm: verify %s: %s\n", name,
                 printer.findingCount() > 0 ? "the channel differs from its index" : "failed");
    return kExitFailed;
  }
  if (printer.talks()) {
    if (printer.findingCount() == 0) {
      std::printf("the channel matches its index\n");
    } else {
      std::printf("%d difference%s %s\n", printer.findingCount(),
                  printer.findingCount() == 1 ? "" : "s",
                  mode == VERIFY_ACCEPT ? "taken into the index"
                                        : "dropped from the index: the next update fetches them");
    }
  }
  return kExitOk;
}

int runRepair(Session &session) {
  if (!session.open()) return kExitFailed;
  bool needed = vlmIsRepairNeeded(session.context()) != 0;
  if (vlmRepair(session.context()) != 0) {
    std::fprintf(stderr, "vlm: repair failed\n");
    return kExitFailed;
  }
  if (session.printer().talks()) {
    std::printf("%s\n", needed ? "the interrupted install was finished" : "nothing needed a repair");
  }
  return kExitOk;
}

int runClean(Session &session) {
  if (!session.open()) return kExitFailed;
  if (vlmClean(session.context()) != 0) {
    // The library says nothing when a repair is pending.
    if (session.printer().lastErrorCode() == 0) {
      std::fprintf(stderr, "vlm: an interrupted install is pending; run \"vlm repair\" first\n");
    }
    return kExitFailed;
  }
  if (session.printer().talks()) std::printf("the cache and the undo log were removed\n");
  return kExitOk;
}

}  // namespace vlm
