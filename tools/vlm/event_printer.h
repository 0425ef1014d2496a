// What vlm shows of the library's events: a progress bar and the listed
// changes on a terminal, every event with --verbose, a JSON report with
// --json, errors always; and the exit code's class of the first error.
#ifndef VLM_EVENT_PRINTER_H
#define VLM_EVENT_PRINTER_H

#include <set>
#include <string>

#include "exit_codes.h"
#include "json_report.h"
#include "progress_bar.h"

namespace vlm {

struct OutputOptions {
  bool terminal = false;     // stdout is a terminal: bar, change lines, summaries
  bool listChanges = false;  // --changes: change lines and summaries off a terminal too
  bool verbose = false;      // --verbose: one line (or JSON object) per event
  bool quiet = false;        // --quiet: errors and warnings only
  bool json = false;         // --json: a JSON report on stdout instead of text
};

class EventPrinter {
 public:
  // channelDir: the directory as given to the library, to tell channel
  // paths from the full paths that some events carry.
  EventPrinter(const OutputOptions &options, std::string channelDir);

  // One event of the library. Always returns 0 (go on): stopping is the
  // business of Ctrl-C, which cancels the run.
  int onEvent(int code, const char *message);

  // Clears the bar, if one is drawn. Call before writing anything else.
  void clearBar();

  // A line telling the command's result ("the last update was undone"):
  // on stdout when talks().
  void say(const std::string &line);
  // The answer a command was asked for (check's verdict): on stdout
  // unless --quiet or --json.
  void answer(const std::string &line);
  // On stderr, and into the JSON report's "warnings".
  void warn(const std::string &text);
  // A failure vlm found itself: on stderr, and into the report's "errors".
  void fail(const std::string &text);

  // The one-line result of an update run that returned result: "3 new,
  // 2 changed, 1 removed; 1.2Mb fetched, 68% saved", "up to date", ...
  std::string updateSummary(int result) const;
  // The same for the JSON report: "result" and the byte counts.
  void reportUpdate(int result);

  bool interactive() const { return interactive_; }
  // True when results are told in words (a terminal, --changes or
  // --verbose, and neither --quiet nor --json).
  bool talks() const { return talks_; }
  bool json() const { return json_; }
  JsonReport &report() { return report_; }
  int lastErrorCode() const { return lastError_; }
  int errorCount() const { return errorCount_; }
  // The class of the first error that has one; kExitFailed when none had.
  ExitCode failureClass() const { return failureClass_; }
  // Differences that a verify reported (events 300 to 307).
  int findingCount() const { return findingCount_; }
  // Changes that the listing reported (events 200 to 203).
  int changeCount() const { return newCount_ + changedCount_ + removedCount_; }

 private:
  void onError(int code, const char *message);
  void onNamed(int code, const char *text);
  void printLine(const char *label, const std::string &text);
  // The channel path of a full local path under the channel directory.
  std::string channelPathOf(const std::string &path) const;

  bool interactive_;
  bool talks_;
  bool verbose_;
  bool quiet_;
  bool json_;
  std::string channelDir_;
  ProgressBar bar_;
  JsonReport report_;
  std::string target_;           // the host of the last connection, "host:port"
  std::string receiving_;        // the file being received (event 104)
  std::set<std::string> warnedNames_;
  bool byteCountsSeen_ = false;  // events 5010 in the current transfer
  int newCount_ = 0;
  int changedCount_ = 0;
  int removedCount_ = 0;
  int listedCount_ = 0;
  long long fetched_ = 0;
  long long total_ = 0;
  int savedPercent_ = -1;  // -1 until event 105
  bool upToDate_ = false;
  int lastError_ = 0;
  int errorCount_ = 0;
  ExitCode failureClass_ = kExitFailed;
  int findingCount_ = 0;
};

// "512 bytes", "3.4Kb", "1.2Mb": Kb is 1024 bytes and Mb 1024000, as the
// library's own progress texts count them.
std::string sizeText(long long bytes);

}  // namespace vlm

#endif
