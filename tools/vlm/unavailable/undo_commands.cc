// undo in a build of the library without vlmCanUndo or vlmUndo.
#include "commands.h"

namespace vlm {

int runUndo(Session &) { return reportNotAvailable("undo"); }

}  // namespace vlm
