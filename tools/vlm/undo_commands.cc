// undo: put back the version before the last update.
#include <cstdio>

#include "commands.h"
#include "exit_codes.h"

namespace vlm {

int runUndo(Session &session) {
  if (!session.open()) return kExitFailed;
  if (vlmCanUndo(session.context()) == 0) {
    std::fprintf(stderr, "vlm: nothing to undo\n");
    return kExitFailed;
  }
  if (vlmUndo(session.context()) != 0) {
    std::fprintf(stderr, "vlm: undo failed\n");
    return kExitFailed;
  }
  if (session.printer().talks()) {
    std::printf("the last update was undone\n");
  }
  return kExitOk;
}

}  // namespace vlm
