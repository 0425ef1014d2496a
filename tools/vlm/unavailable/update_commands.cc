// update, check and log in a build of the library without vezUruate,
// vlmIsUpdateAvailable or vlmCancelUpdate.
#include "cancel_on_interrupt.h"
#include "commands.h"

namespace vlm {

// Nothing to watch: Ctrl-C keeps its default and ends the process.
CancelOnInterrupt::CancelOnInterrupt(UpdateContext *) { previous_ = nullptr; }
CancelOnInterrupt::~CancelOnInterrupt() = default;

int runUpdate(Session &) { return reportNotAvailable("update"); }
int runCheck(Session &) { return reportNotAvailable("check"); }
int runLog(Session &) { return reportNotAvailable("log"); }

}  // namespace vlm
