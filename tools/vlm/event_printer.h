// What vlm shows of the library's events: a progress bar and the listed
// changes on a terminal, every event with --verbose, errors always.
#ifndef VLM_EVENT_PRINTER_H
#define VLM_EVENT_PRINTER_H

#include <string>

namespace vlm {

class EventPrinter {
 public:
  // interactive: stdout is a terminal (bar, change lines and summaries);
  // listChanges: change lines and summaries off a terminal too; verbose:
  // one line per event instead.
  EventPrinter(bool interactive, bool listChanges, bool verbose);

  // One event of the library. Always returns 0 (go on): stopping is the
  // business of Ctrl-C, which cancels the run.
  int onEvent(int code, const char *message);

  // Clears the bar, if one is drawn. Call before writing anything else.
  void clearBar();

  // The one-line result of an update run that returned result: "3 new,
  // 2 changed, 1 removed; 1.2Mb fetched, 68% saved", "up to date", ...
  std::string updateSummary(int result) const;

  bool interactive() const { return interactive_; }
  // True when results are told in words (a terminal, --changes or
  // --verbose), false when only errors are.
  bool talks() const { return talks_; }
  int lastErrorCode() const { return lastError_; }
  int errorCount() const { return errorCount_; }
  // Differences that a verify reported (events 300 to 307).
  int findingCount() const { return findingCount_; }

 private:
  void drawBar(int percent, const std::string &label);

  bool interactive_;
  bool talks_;
  bool verbose_;
  bool barShown_ = false;
  bool byteCountsSeen_ = false;  // events 5010 in the current span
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
  int findingCount_ = 0;
};

// "512 bytes", "3.4Kb", "1.2Mb": Kb is 1024 bytes and Mb 1024000, as the
// library's own progress texts count them.
std::string sizeText(long long bytes);

}  // namespace vlm

#endif
