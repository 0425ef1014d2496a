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
  if (!session.open()) return session.failureCode();
  int result = vlmVerifyEx(session.context(), mode);
  EventPrinter &printer = session.printer();
  printer.report().set("mode", std::string(name));
  if (result != 0) {
    if (mode == VERIFY_CHECK && printer.findingCount() > 0 && printer.errorCount() == 0) {
      session.failWith("verify check: the channel differs from its index; \"vlm verify drop\" "
                       "and an update fetch what differs");
      return kExitDifferences;
    }
    return session.failWith(std::string("verify ") + name + " failed");
  }
  if (printer.findingCount() == 0) {
    printer.say("the channel matches its index");
  } else {
    printer.say(std::to_string(printer.findingCount()) +
                (printer.findingCount() == 1 ? " difference " : " differences ") +
                (mode == VERIFY_ACCEPT ? "taken into the index"
                                       : "dropped from the index: the next update fetches them"));
  }
  return kExitOk;
}

int runRepair(Session &session) {
  if (!session.open()) return session.failureCode();
  bool needed = vlmIsRepairNeeded(session.context()) != 0;
  if (vlmRepair(session.context()) != 0) return session.failWith("repair failed");
  session.printer().say(needed ? "the interrupted install was finished" : "nothing needed a repair");
  return kExitOk;
}

int runClean(Session &session) {
  if (!session.open()) return session.failureCode();
  if (vlmClean(session.context()) != 0) {
    // The library says nothing when a repair is pending.
    if (session.printer().lastErrorCode() == 0) {
      session.printer().fail("an interrupted install is pending; run \"vlm repair\" first");
      return kExitFailed;
    }
    return session.failWith("clean failed");
  }
  session.printer().say("the cache and the undo log were removed");
  return kExitOk;
}

}  // namespace vlm
