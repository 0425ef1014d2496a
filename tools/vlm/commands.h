// The subcommands. Each takes a session whose arguments were parsed, opens
// its context when it needs one, and returns the process exit code.
#ifndef VLM_COMMANDS_H
#define VLM_COMMANDS_H

#include "session.h"

namespace vlm {

// update_commands.cc
int runUpdate(Session &session);
int runCheck(Session &session);
int runLog(Session &session);

// prepare_commands.cc
int runPrepare(Session &session);

// undo_commands.cc
int runUndo(Session &session);

// verify_commands.cc
int runVerify(Session &session);
int runRepair(Session &session);
int runClean(Session &session);

// property_commands.cc
int runPrint(Session &session);
int runGet(Session &session);
int runSet(Session &session);
int runUnset(Session &session);

}  // namespace vlm

#endif
