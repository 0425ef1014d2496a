// prepare in a build of the library without vlmPrepareEx.
#include "commands.h"

namespace vlm {

int runPrepare(Session &) { return reportNotAvailable("prepare"); }

}  // namespace vlm
