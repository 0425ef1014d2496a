// undo: put back the version before the last update.
#include <cstdio>

#include "commands.h"
#include "exit_codes.h"

namespace vlm {

// Asks vlmCanUndo before vlmUndo, so that a missing undo log gets its own message and kExitFailed;
// a failed open or undo returns the session's failure code instead.
int runUndo(Session &session) {
  if (!session.open()) return session.failureCode();
  if (vlmCanUndo(session.context()) == 0) {
    session.printer().fail(
        "nothing to undo: there is no undo log (no update since the last prepare, clean or "
        "undo, or it ran with --no-undo)");
    return kExitFailed;
  }
  if (vlmUndo(session.context()) != 0) return session.failWith("undo failed");
  session.printer().say("the last update was undone");
  return kExitOk;
}

}  // namespace vlm
