// The event printer: change lines, the progress bar, errors and the summary.
#include "event_printer.h"

#include <cstdio>
#include <cstdlib>

#include "error_texts.h"
#include "event_names.h"
#include "platform/names.h"
#include "platform/network.h"
#include "vezuru.h"

namespace vlm {
namespace {

// What a verify found, or null for another code. Findings are a verify's
// answer, so they are printed on a terminal or not.
const char *findingLabel(int code) {
  // The labels are all padded to 14 characters so that the paths printed after them line up; a new
  // label must keep that width. onEvent also uses a non-null result as its test for counting a
  // finding, so adding a case here changes findingCount() as well.
  switch (code) {
    case VLM_EVENT_MISSING: return "missing       ";
    case VLM_EVENT_NOT_READABLE: return "not readable  ";
    case VLM_EVENT_NOT_WRITABLE: return "not writable  ";
    case VLM_EVENT_NOT_A_DIRECTORY: return "not a dir     ";
    case VLM_EVENT_IS_A_DIRECTORY: return "is a dir      ";
    case VLM_EVENT_CHECKSUM_UNREADABLE: return "unreadable    ";
    case VLM_EVENT_CHECKSUM_DIFFERS: return "differs       ";
    case VLM_EVENT_ATTRIBUTES_DIFFER: return "attributes    ";
    default: return nullptr;
  }
}

// A listed change: its label on a line and its array in the JSON report,
// or null for another code.
struct ChangeKind {
  int code;
  // Padded to nine characters in each row, to line up the paths.
  const char *label;
  // Rows may share an array: a path removed by an update and one removed by an undo both go to
  // "removed".
  const char *list;
};

const ChangeKind kChangeKinds[] = {
    {VLM_EVENT_NEW_FILE, "new      ", "new"},
    {VLM_EVENT_CHANGED_FILE, "changed  ", "changed"},
    {VLM_EVENT_NEW_DIRECTORY, "new dir  ", "new_directories"},
    {VLM_EVENT_REMOVED_PATH, "removed  ", "removed"},
    {VLM_EVENT_LISTED_ENTRY, "listed   ", "listed"},
    // Undo: an entry put back, whether or not something stood in its way
    // (401 names what it deleted to make room, by its full path).
    {VLM_EVENT_UNDO_RESTORED, "restored ", "restored"},
    {VLM_EVENT_UNDO_DELETED, "restored ", "restored"},
    {VLM_EVENT_UNDO_DIRECTORY, "restored ", "restored"},
    {VLM_EVENT_UNDO_REMOVED_ADDED, "removed  ", "removed"},
};

// The pointer is into the static table, so it stays valid; null tells onNamed that the event has
// no change line.
const ChangeKind *changeKindOf(int code) {
  for (const ChangeKind &kind : kChangeKinds) {
    if (kind.code == code) return &kind;
  }
  return nullptr;
}

// Names that came from the transmitter (a scan's 204 names a local path,
// ending in '/').
bool isTransmittedName(int code, const std::string &text) {
  if (code == VLM_EVENT_LISTED_ENTRY) return text.empty() || text.back() != '/';
  // A range test, which relies on the new file, changed file, new directory and removed codes
  // being consecutive.
  return code >= VLM_EVENT_NEW_FILE && code <= VLM_EVENT_REMOVED_PATH;
}

}  // namespace

// The two units have different bases: 1023 gives "1023 bytes", 1024 gives "1.0Kb" and 1024000
// gives "1.0Mb". Just below the last limit, 1023999 rounds to "1000.0Kb".
std::string sizeText(long long bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%lld bytes", bytes);
  } else if (bytes < 1024000) {
    std::snprintf(text, sizeof text, "%.1fKb", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1fMb", static_cast<double>(bytes) / 1024000.0);
  }
  return text;
}

// interactive_ governs the bar and needs a terminal; talks_ governs lines of text and can also be
// turned on for piped output by --changes or --verbose. Either of --quiet and --json turns both
// off.
EventPrinter::EventPrinter(const OutputOptions &options, std::string channelDir)
    : interactive_(options.terminal && !options.quiet && !options.json),
      talks_((options.terminal || options.listChanges || options.verbose) && !options.quiet &&
             !options.json),
      verbose_(options.verbose),
      quiet_(options.quiet),
      json_(options.json),
      channelDir_(std::move(channelDir)) {
  // The library drops trailing separators from the directory.
  while (channelDir_.size() > 1 && (channelDir_.back() == '/' || channelDir_.back() == '\\')) {
    // channelPathOf expects a separator right after this prefix, so "dir//" has to become "dir". A
    // lone "/" is kept, as the loop stops at one character.
    channelDir_.pop_back();
  }
}

void EventPrinter::clearBar() { bar_.clear(); }

void EventPrinter::say(const std::string &line) {
  if (!talks_) return;
  clearBar();
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void EventPrinter::answer(const std::string &line) {
  // Unlike say(), this does not look at talks_, so the answer also reaches a pipe when no output
  // option was given.
  if (quiet_ || json_) return;
  clearBar();
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void EventPrinter::warn(const std::string &text) {
  // The bar has to go first even though this writes to stderr, since both usually share one
  // screen. Warnings are not held back by --quiet.
  clearBar();
  std::fprintf(stderr, "vlm: warning: %s\n", text.c_str());
  report_.append("warnings", text);
}

void EventPrinter::fail(const std::string &text) {
  clearBar();
  std::fprintf(stderr, "vlm: %s\n", text.c_str());
  // Code 0 and a null message mark an error that came from no library event. errorCount_ and
  // failureClass_ are left as they are, so the caller has to choose the exit code itself.
  report_.appendError(0, nullptr, text);
}

std::string EventPrinter::channelPathOf(const std::string &path) const {
  // The separator check keeps siblings apart: with the directory "/srv/ch", the path
  // "/srv/channel/x" shares the prefix but has 'a' next and is returned whole, while "/srv/ch/a/x"
  // becomes "a/x". The size check ensures that something follows the separator.
  if (path.size() > channelDir_.size() + 1 && path.compare(0, channelDir_.size(), channelDir_) == 0 &&
      (path[channelDir_.size()] == '/' || path[channelDir_.size()] == '\\')) {
    std::string channelPath = path.substr(channelDir_.size() + 1);
    for (char &c : channelPath) {
      if (c == '\\') c = '/';
    }
    return channelPath;
  }
  return path;
}

void EventPrinter::onError(int code, const char *message) {
  lastError_ = code;
  ++errorCount_;
  std::string named = message != nullptr ? message : "";
  // An error counts as a network one when it names the current host or the file now being
  // received. The empty check is needed because target_ and receiving_ are empty at first and
  // would match an empty message.
  bool fromNetwork = !named.empty() && (named == target_ || named == receiving_);
  // kExitFailed doubles as "no class yet": an unclassified first error leaves room for a later
  // disk error to set the class, but after that further errors do not change it.
  if (failureClass_ == kExitFailed) failureClass_ = failureClassOf(code, message, fromNetwork);
  std::string detail;
  if (code == VLM_ERROR_NO_CONNECTION && message != nullptr) {
    detail = platform::connectFailureReason(message);
  }
  std::string text = errorText(code, message, detail, fromNetwork);
  clearBar();
  std::fprintf(stderr, "vlm: %s\n", text.c_str());
  report_.appendError(code, message, text);
}

void EventPrinter::printLine(const char *label, const std::string &text) {
  clearBar();
  std::printf("  %s%s\n", label, text.c_str());
  std::fflush(stdout);
}

int EventPrinter::onEvent(int code, const char *message) {
  const char *text = message != nullptr ? message : "";
  switch (code) {
    case VLM_EVENT_CONNECTING:
    case VLM_EVENT_SENDING:
    case VLM_EVENT_SENT:
    case VLM_EVENT_REPLY: target_ = text; break;
    case VLM_EVENT_STORING_FILE: receiving_ = text; break;
    // From here on, a read error naming the same file is treated as a local one.
    case VLM_EVENT_TRANSFER_END: receiving_.clear(); break;
    case VLM_EVENT_NEW_FILE:
    case VLM_EVENT_NEW_DIRECTORY: ++newCount_; break;
    case VLM_EVENT_CHANGED_FILE: ++changedCount_; break;
    case VLM_EVENT_REMOVED_PATH: ++removedCount_; break;
    case VLM_EVENT_LISTED_ENTRY: ++listedCount_; break;
    case VLM_EVENT_UP_TO_DATE: upToDate_ = true; break;
    case VLM_EVENT_CHANGES_RECEIVED: {
      long long fetched = 0, total = 0;
      int saved = 0;
      // Parsed into locals and taken over only when all three numbers are there, so a malformed
      // message leaves the old values whole. "300/1000/70%" gives 300 fetched, 1000 in total and
      // 70 saved.
      if (std::sscanf(text, "%lld/%lld/%d%%", &fetched, &total, &saved) == 3) {
        fetched_ = fetched;
        total_ = total;
        savedPercent_ = saved;
      }
      break;
    }
    default: break;
  }
  // Counted before the output options are looked at, so the count holds under --quiet as well.
  if (findingLabel(code) != nullptr) ++findingCount_;
  if (json_ && verbose_) JsonReport::printEvent(code, message);
  if (verbose_ && !json_) {
    clearBar();
    std::printf("%s (%d): %s\n", eventName(code), code, text);
    std::fflush(stdout);
  }
  // Errors leave here, ahead of the display checks below, so that they are reported in each output
  // mode.
  if (isErrorEvent(code)) {
    onError(code, message);
    return 0;
  }
  onNamed(code, text);
  if (json_ || verbose_ || !interactive_) return 0;
  switch (code) {
    case VLM_EVENT_TRANSFER_BEGIN:
      byteCountsSeen_ = false;
      bar_.start();
      // std::atoi stops at the first non-digit, so "42% of 3Mb" gives 42, and text without a
      // leading number gives 0.
      bar_.showPercent(std::atoi(text), text);  // "42% of 3Mb"
      break;
    case VLM_EVENT_TRANSFER_PROGRESS:
      // The byte counts of 5010, when they come, say more.
      if (!byteCountsSeen_) bar_.showPercent(std::atoi(text), text);
      break;
    case VLM_EVENT_BYTE_PROGRESS: {
      long long done = 0, total = 0;
      // A total under 2048 bytes is left to the percent display: "512/1024" neither draws nor sets
      // byteCountsSeen_.
      if (std::sscanf(text, "%lld/%lld", &done, &total) == 2 && total >= 2048) {
        byteCountsSeen_ = true;
        bar_.showBytes(done, total);
      }
      break;
    }
    case VLM_EVENT_TRANSFER_END: clearBar(); break;
    default: break;
  }
  return 0;
}

// Findings, changes and names: lines, report entries and warnings.
void EventPrinter::onNamed(int code, const char *text) {
  // Each troublesome name is warned about once, however many events carry it. This stands before
  // the display checks, so the warning also comes under --quiet and --json.
  if (isTransmittedName(code, text) && warnedNames_.count(text) == 0) {
    std::string problem = platform::nameProblem(text);
    if (!problem.empty()) {
      warnedNames_.insert(text);
      warn(std::string("the name \"") + text + "\" " + problem);
    }
  }
  if (const char *label = findingLabel(code)) {
    // Only --json prints the lists: without it a channel's worth of paths
    // is not kept.
    if (json_) report_.append("differences", std::string(eventName(code)) + ": " + text);
    // With --verbose, onEvent has already printed this event as a line of its own.
    if (!quiet_ && !json_ && !verbose_) printLine(label, text);
    return;
  }
  const ChangeKind *kind = changeKindOf(code);
  if (kind == nullptr) return;
  // This event carries a full local path, which is cut down so that it matches the channel paths
  // of the other restored entries.
  std::string path = code == VLM_EVENT_UNDO_DELETED ? channelPathOf(text) : std::string(text);
  if (json_) report_.append(kind->list, path);
  if (talks_ && !verbose_) printLine(kind->label, path);
}

std::string EventPrinter::updateSummary(int result) const {
  // -2 is the result of a cancelled run and is told apart from the other nonzero results, which
  // are failures.
  if (result == -2) return "stopped";
  if (result != 0) return "update failed";
  if (upToDate_) return "up to date";
  char text[160];
  // The listed count is shown only when there were no changes to count; otherwise the change
  // counts win.
  if (listedCount_ > 0 && newCount_ + changedCount_ + removedCount_ == 0) {
    std::snprintf(text, sizeof text, "%d entries listed", listedCount_);
    return text;
  }
  std::snprintf(text, sizeof text, "%d new, %d changed, %d removed", newCount_,
                changedCount_, removedCount_);
  std::string summary = text;
  // Zero is a real value here, printed as "0% saved"; -1 means that no byte counts came, and the
  // part is left out.
  if (savedPercent_ >= 0) {
    std::snprintf(text, sizeof text, "; %s fetched, %d%% saved",
                  sizeText(fetched_).c_str(), savedPercent_);
    summary += text;
  }
  return summary;
}

void EventPrinter::reportUpdate(int result) {
  report_.set("result", updateSummary(result));
  // The result is checked as well, because the up-to-date event may have come before a run that
  // then failed.
  report_.setFlag("up_to_date", result == 0 && upToDate_);
  // Without byte counts the three keys are left out of the report rather than written as zeros.
  if (savedPercent_ >= 0) {
    report_.set("fetched_bytes", fetched_);
    report_.set("total_bytes", total_);
    report_.set("saved_percent", static_cast<long long>(savedPercent_));
  }
}

}  // namespace vlm
