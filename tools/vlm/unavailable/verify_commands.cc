// verify, repair and clean in a build of the library without vlmVerifyEx,
// vlmRepair or vlmClean.
#include "commands.h"

namespace vlm {

int runVerify(Session &) { return reportNotAvailable("verify"); }
int runRepair(Session &) { return reportNotAvailable("repair"); }
int runClean(Session &) { return reportNotAvailable("clean"); }

}  // namespace vlm
