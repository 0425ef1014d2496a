// The event printer: change lines, the progress bar, errors and the summary.
#include "event_printer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vezuru.h"

namespace vlm {
namespace {

constexpr int kBarWidth = 30;
constexpr int kLineWidth = 72;

// A few words for an error event, so a line says more than a number.
const char *errorName(int code) {
  switch (code) {
    case VLM_ERROR_REQUEST: return "request failed";
    case VLM_ERROR_HOST_NOT_FOUND: return "host not found";
    case VLM_ERROR_NO_CONNECTION: return "no connection";
    case VLM_ERROR_BAD_MAGIC: return "not a transmitter reply";
    case VLM_ERROR_VERSION: return "unsupported protocol version or scheme";
    case VLM_ERROR_TRANSMITTER_CODE: return "transmitter refused";
    case VLM_ERROR_NO_SUCH_CHANNEL: return "no such channel";
    case VLM_ERROR_ENDED_EARLY: return "reply ended early";
    case VLM_ERROR_UNKNOWN_COMMAND: return "unknown reply command";
    case VLM_ERROR_TRANSMITTER: return "transmitter error";
    case VLM_ERROR_DISK_FULL: return "disk full";
    case VLM_ERROR_CREATE: return "cannot create file";
    case VLM_ERROR_READ_FILE: return "cannot read";
    case VLM_ERROR_COMMAND_OUT_OF_PLACE: return "reply command out of place";
    case VLM_ERROR_MD5: return "checksum mismatch";
    case VLM_ERROR_READ: return "read error";
    case VLM_ERROR_WRITE: return "write error";
    case VLM_ERROR_UNREQUESTED_FILE: return "unrequested file";
    case VLM_ERROR_NO_OLD_VERSION: return "delta base missing";
    case VLM_ERROR_INSTALL: return "install failed";
    case VLM_ERROR_COPY: return "cannot copy";
    case VLM_ERROR_MOVE: return "cannot move";
    case VLM_ERROR_MAKE_DIRECTORY: return "cannot create directory";
    case VLM_ERROR_DELETE: return "cannot delete";
    case VLM_ERROR_OPEN: return "cannot open";
    case VLM_ERROR_NO_TRANSMITTER: return "no transmitter (give --url)";
    case VLM_ERROR_NO_CHANNEL: return "no channel";
    case VLM_ERROR_AUTHENTICATION: return "authentication refused";
    case VLM_ERROR_NOTHING_TO_UNDO: return "nothing to undo";
    case VLM_ERROR_UNDO: return "undo failed";
    case VLM_ERROR_SIGNATURE: return "signature check failed";
    case VLM_ERROR_SSL: return "SSL not in use";
    case VLM_ERROR_SIGNATURE_CHECK: return "signature check failed";
    case VLM_ERROR_UNTRUSTED_SIGNER: return "untrusted signer";
    case VLM_ERROR_SIGNATURE_FILES: return "signature files missing";
    case VLM_ERROR_ATTRIBUTES: return "cannot set attributes";
    case VLM_ERROR_COMMAND_12: return "refused by the transmitter";
    case VLM_ERROR_INIT: return "cannot open the channel";
    case VLM_ERROR_TRANSPORT: return "no network transport";
    default: return "error";
  }
}

bool isError(int code) { return code >= 1000 && code < 5000; }

// What a verify found, or null for another code. Findings are a verify's
// answer, so they are printed on a terminal or not.
const char *findingLabel(int code) {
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

// The label of a listed change, or null for another code.
const char *changeLabel(int code) {
  switch (code) {
    case VLM_EVENT_NEW_FILE: return "new      ";
    case VLM_EVENT_CHANGED_FILE: return "changed  ";
    case VLM_EVENT_NEW_DIRECTORY: return "new dir  ";
    case VLM_EVENT_REMOVED_PATH: return "removed  ";
    case VLM_EVENT_LISTED_ENTRY: return "listed   ";
    case VLM_EVENT_UNDO_RESTORED: return "restored ";
    case VLM_EVENT_UNDO_DELETED: return "deleted  ";
    case VLM_EVENT_UNDO_DIRECTORY: return "restored ";
    case VLM_EVENT_UNDO_REMOVED_ADDED: return "removed  ";
    default: return nullptr;
  }
}

}  // namespace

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

EventPrinter::EventPrinter(bool interactive, bool listChanges, bool verbose)
    : interactive_(interactive), talks_(interactive || listChanges || verbose), verbose_(verbose) {}

void EventPrinter::clearBar() {
  if (!barShown_) return;
  std::printf("\r%*s\r", kLineWidth, "");
  std::fflush(stdout);
  barShown_ = false;
}

void EventPrinter::drawBar(int percent, const std::string &label) {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  int filled = percent * kBarWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');
  std::string line = "[" + bar + "] " + label;
  if (line.size() > kLineWidth) line.resize(kLineWidth);
  std::printf("\r%-*s", kLineWidth, line.c_str());
  std::fflush(stdout);
  barShown_ = true;
}

int EventPrinter::onEvent(int code, const char *message) {
  const char *text = message != nullptr ? message : "";
  switch (code) {
    case VLM_EVENT_NEW_FILE:
    case VLM_EVENT_NEW_DIRECTORY: ++newCount_; break;
    case VLM_EVENT_CHANGED_FILE: ++changedCount_; break;
    case VLM_EVENT_REMOVED_PATH: ++removedCount_; break;
    case VLM_EVENT_LISTED_ENTRY: ++listedCount_; break;
    case VLM_EVENT_UP_TO_DATE: upToDate_ = true; break;
    case VLM_EVENT_CHANGES_RECEIVED: {
      long long fetched = 0, total = 0;
      int saved = 0;
      if (std::sscanf(text, "%lld/%lld/%d%%", &fetched, &total, &saved) == 3) {
        fetched_ = fetched;
        total_ = total;
        savedPercent_ = saved;
      }
      break;
    }
    default: break;
  }
  if (isError(code)) {
    lastError_ = code;
    ++errorCount_;
  }
  if (findingLabel(code) != nullptr) ++findingCount_;

  if (verbose_) {
    clearBar();
    std::printf("event %d: %s\n", code, text);
    std::fflush(stdout);
    return 0;
  }
  if (isError(code)) {
    clearBar();
    std::fprintf(stderr, "vlm: %s (%d)%s%s\n", errorName(code), code,
                 *text != '\0' ? ": " : "", text);
    return 0;
  }
  if (const char *label = findingLabel(code)) {
    clearBar();
    std::printf("  %s%s\n", label, text);
    std::fflush(stdout);
    return 0;
  }
  if (const char *label = changeLabel(code)) {
    if (!talks_) return 0;
    clearBar();
    std::printf("  %s%s\n", label, text);
    std::fflush(stdout);
    return 0;
  }
  if (!interactive_) return 0;
  switch (code) {
    case VLM_EVENT_TRANSFER_BEGIN:
      byteCountsSeen_ = false;
      drawBar(std::atoi(text), text);  // "42% of 3Mb"
      break;
    case VLM_EVENT_TRANSFER_PROGRESS:
      // The byte counts of 5010, when they come, say more.
      if (!byteCountsSeen_) drawBar(std::atoi(text), text);
      break;
    case VLM_EVENT_BYTE_PROGRESS: {
      long long done = 0, total = 0;
      if (std::sscanf(text, "%lld/%lld", &done, &total) == 2 && total >= 2048) {
        byteCountsSeen_ = true;
        int percent = static_cast<int>(done * 100 / total);
        drawBar(percent, sizeText(done) + " of " + sizeText(total));
      }
      break;
    }
    case VLM_EVENT_TRANSFER_END: clearBar(); break;
    default: break;
  }
  return 0;
}

std::string EventPrinter::updateSummary(int result) const {
  if (result == -2) return "stopped";
  if (result != 0) return "update failed";
  if (upToDate_) return "up to date";
  char text[160];
  if (listedCount_ > 0 && newCount_ + changedCount_ + removedCount_ == 0) {
    std::snprintf(text, sizeof text, "%d entries listed", listedCount_);
    return text;
  }
  std::snprintf(text, sizeof text, "%d new, %d changed, %d removed", newCount_,
                changedCount_, removedCount_);
  std::string summary = text;
  if (savedPercent_ >= 0) {
    std::snprintf(text, sizeof text, "; %s fetched, %d%% saved",
                  sizeText(fetched_).c_str(), savedPercent_);
    summary += text;
  }
  return summary;
}

}  // namespace vlm
