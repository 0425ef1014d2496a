// The progress bar.
#include "progress_bar.h"

#include <algorithm>
#include <cstdio>

#include "event_printer.h"
#include "platform/terminal.h"

namespace vlm {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr int kMaxBarWidth = 30;
constexpr int kMinBarWidth = 10;

}  // namespace

// Hours appear only from 3600 on: 3723 is 1 hour, 2 minutes and 3 seconds, "1:02:03", while 725
// gives "12:05". The leading part is not padded.
std::string durationText(long long seconds) {
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  }
  return text;
}

// lastDraw_ and shownLength_ are kept: the cleared flag alone lets the next draw through, and that
// draw still has to cover what an earlier transfer left on the line.
void ProgressBar::start() {
  started_ = Clock::now();
  drawnSinceStart_ = false;
}

// A true answer also books the draw, so ask only when about to draw; a second call right after it
// would be refused.
bool ProgressBar::due() {
  Clock::time_point now = Clock::now();
  if (drawnSinceStart_ && now - lastDraw_ < kRedrawInterval) return false;
  lastDraw_ = now;
  drawnSinceStart_ = true;
  return true;
}

void ProgressBar::showBytes(long long done, long long total) {
  // The total is tested first, so a call without one neither divides by zero nor uses up the turn
  // to draw.
  if (total <= 0 || !due()) return;
  int percent = static_cast<int>(done * 100 / total);
  std::string amounts = sizeText(done) + " of " + sizeText(total);
  double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  // In the first tenth of a second, or with nothing received, a rate would be wild or zero, and
  // the time left is divided by it.
  if (seconds > 0.1 && done > 0) {
    double rate = static_cast<double>(done) / seconds;
    std::string speed = sizeText(static_cast<long long>(rate)) + "/s";
    // Rounded to the nearest second. With 1000 of 4000 bytes done after 2 seconds the rate is 500,
    // so 3000 / 500 gives 6, shown as "0:06 left".
    long long secondsLeft = static_cast<long long>(static_cast<double>(total - done) / rate + 0.5);
    std::string left = durationText(secondsLeft) + " left";
    draw(percent, {amounts + "  " + speed + "  " + left, speed + "  " + left, left});
  } else {
    draw(percent, {amounts});
  }
}

void ProgressBar::showPercent(int percent, const std::string &label) {
  if (due()) draw(percent, {label});
}

void ProgressBar::draw(int percent, const std::vector<std::string> &texts) {
  // Keeps the share within its four characters, and filled below between 0 and barWidth; a
  // negative count cast to size_t would ask for a huge string.
  percent = std::clamp(percent, 0, 100);
  // The last column is left free: writing into it makes some terminals
  // wrap to a new line.
  int width = std::max(platform::terminalColumns(stdout) - 1, 1);
  char share[8];
  std::snprintf(share, sizeof share, "%3d%%", percent);
  // The richest text that leaves the bar a useful width; on a terminal too
  // narrow for any, the share alone, cut to fit.
  std::string tail = share;
  int barWidth = 0;
  for (const std::string &text : texts) {
    std::string candidate = std::string(share) + " " + text;
    // The 3 is for "[", "]" and the space after it. At width 79 a text of 30 characters makes a
    // candidate of 35 and leaves 41, capped to a bar of 30; at width 39 it leaves 1, so the next
    // shorter text is tried.
    int room = width - static_cast<int>(candidate.size()) - 3;
    if (room >= kMinBarWidth) {
      tail = candidate;
      barWidth = std::min(kMaxBarWidth, room);
      break;
    }
  }
  // Still 0 means no text fitted. The share alone may leave room for a bar: width 20 less 4 and 3
  // gives 13. Below the minimum no bar is drawn.
  if (barWidth == 0) barWidth = std::min(kMaxBarWidth, width - static_cast<int>(tail.size()) - 3);
  std::string line;
  if (barWidth >= kMinBarWidth) {
    int filled = percent * barWidth / 100;
    line = "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(barWidth - filled), '.') + "] ";
  }
  line += tail;
  if (line.size() > static_cast<size_t>(width)) line.resize(static_cast<size_t>(width));
  // Pad over what the last draw left, so no stale characters remain.
  size_t length = line.size();
  // length is taken before the padding, so shownLength_ counts only real characters: 50 after 60
  // adds 10 spaces once, not at every later draw.
  if (length < shownLength_) line.append(shownLength_ - length, ' ');
  std::printf("\r%s", line.c_str());
  std::fflush(stdout);
  shownLength_ = length;
}

void ProgressBar::clear() {
  if (shownLength_ == 0) return;
  // The second return puts the cursor in the first column, where the next output begins.
  std::printf("\r%s\r", std::string(shownLength_, ' ').c_str());
  std::fflush(stdout);
  shownLength_ = 0;
}

}  // namespace vlm
