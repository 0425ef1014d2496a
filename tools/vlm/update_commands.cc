// update, check and log.
#include <cstdio>

#include "cancel_on_interrupt.h"
#include "commands.h"
#include "exit_codes.h"

namespace vlm {
namespace {

const char *const kNotPrepared = "the channel is not prepared; run \"vlm prepare\" first";

int runWithSummary(Session &session) {
  int result;
  {
    CancelOnInterrupt cancel(session.context());
    result = vezUruate(session.context(), nullptr, 0);
  }
  EventPrinter &printer = session.printer();
  printer.clearBar();
  if (result == -2 && session.signatureRefused()) result = -1;
  if (result == -1 && printer.lastErrorCode() == 0 && !session.signatureRefused()) {
    printer.fail(kNotPrepared);
  }
  printer.say(printer.updateSummary(result));
  printer.reportUpdate(result);
  return session.exitCodeFor(result);
}

// The progress bar is drawn from 5010 too, so a terminal asks for it.
unsigned int progressFlags(Session &session) {
  return session.printer().interactive() ? BYTE_PROGRESS : 0u;
}

}  // namespace

int runUpdate(Session &session) {
  if (!session.open(progressFlags(session))) return session.failureCode();
  return runWithSummary(session);
}

int runLog(Session &session) {
  if (!session.open(progressFlags(session))) return session.failureCode();
  // The queue lives in the context only, so the records go with this run.
  for (const std::string &text : session.arguments().operands) {
    if (text.size() > 65535 ||
        vlmAppendLog(session.context(), -1, text.data(), static_cast<int>(text.size())) != 0) {
      session.printer().fail("cannot queue the log record \"" + text.substr(0, 40) + "\"");
      return kExitFailed;
    }
  }
  return runWithSummary(session);
}

int runCheck(Session &session) {
  if (!session.open()) return session.failureCode();
  int size = 0;
  int result;
  {
    CancelOnInterrupt cancel(session.context());
    result = vlmIsUpdateAvailable(session.context(), &size);
  }
  EventPrinter &printer = session.printer();
  printer.clearBar();
  JsonReport &report = printer.report();
  if (result == 1) {
    // The size is what the transmitter lists for the changed files: deltas,
    // resumed files and contents found locally make the update fetch less.
    std::string changes;
    if (printer.changeCount() > 0) {
      changes = std::to_string(printer.changeCount()) +
                (printer.changeCount() == 1 ? " change; " : " changes; ");
    }
    printer.answer("update available: " + changes + "the changed files are " +
                   std::to_string(size) + " bytes (" + sizeText(size) +
                   ") on the transmitter, the most the update fetches");
    report.setFlag("update_available", true);
    report.set("changes", static_cast<long long>(printer.changeCount()));
    report.set("size_bytes", static_cast<long long>(size));
    report.setFlag("size_is_upper_bound", true);
    return kExitUpdateAvailable;
  }
  if (result == 0) {
    printer.answer("up to date");
    report.setFlag("update_available", false);
    return kExitOk;
  }
  if (result == -1 && printer.lastErrorCode() == 0) printer.fail(kNotPrepared);
  return session.exitCodeFor(result);
}

}  // namespace vlm
