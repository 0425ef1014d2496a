// The progress bar of a transfer on a terminal: one line, as wide as the
// terminal, drawn over itself a few times a second at most, with the rate
// and the time left once the byte counts are known.
#ifndef VLM_PROGRESS_BAR_H
#define VLM_PROGRESS_BAR_H

#include <chrono>
#include <string>
#include <vector>

namespace vlm {

class ProgressBar {
 public:
  // A transfer begins: the rate counts from now, and the next update is drawn.
  void start();
  // Bytes done of total.
  void showBytes(long long done, long long total);
  // A share only, with the library's own label ("42% of 3Mb").
  void showPercent(int percent, const std::string &label);
  // Wipes the bar, if one is drawn. Call before writing anything else.
  void clear();

 private:
  using Clock = std::chrono::steady_clock;

  // False when the last draw was too recent.
  bool due();
  // texts: what to show beside the share, richest first; the first that
  // fits beside a bar is taken.
  void draw(int percent, const std::vector<std::string> &texts);

  Clock::time_point started_ = Clock::now();
  Clock::time_point lastDraw_{};
  bool drawnSinceStart_ = false;
  size_t shownLength_ = 0;  // 0: nothing drawn
};

// "0:42", "12:05", "1:02:03".
std::string durationText(long long seconds);

}  // namespace vlm

#endif
