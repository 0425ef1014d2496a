/*
 * Keeps the byte counts of a transfer in the update context, reports them as events, and sends a
 * request body under that reporting. progressStart must come first, as it resets the counts that
 * progressAdvance moves and the texts are made from. A context holds a single pair of counts and
 * so follows one transfer at a time. A non-zero answer to an event is handed back to the caller,
 * and sendRequestBody treats it as a cancellation.
 */
#include "protocol/progress.h"

#include <algorithm>
#include <cstdio>

#include "io/io_handle.h"
#include "platform/sync.h"
#include "protocol/update_context.h"

namespace vz {

namespace {

constexpr int kPieceSize = 4096;
constexpr std::uint32_t kMegabyte = 1024000;
// The Windows Sockets code of a cancelled blocking call.
constexpr int kInterruptedCode = 10004;

// Start, advance and end all ask this of the same total, so a small transfer gets none of the
// three transfer events.
bool isLarge(const UpdateContext *ctx) { return ctx->progressTotal >= kLargeSpan; }

// Independent of the size: with the flag set, small transfers report their byte counts too.
int reportByteCounts(UpdateContext *ctx) {
  if ((ctx->flags & BYTE_PROGRESS) == 0) return 0;
  return reportEvent(ctx, VLM_EVENT_BYTE_PROGRESS, byteCountsText(ctx).c_str());
}

}  // namespace

int progressStart(UpdateContext *ctx, std::uint32_t total) {
  ctx->progressDone = 0;
  ctx->progressTotal = total;
  if (isLarge(ctx)) {
    int answer = reportEvent(ctx, VLM_EVENT_TRANSFER_BEGIN, progressText(ctx).c_str());
    if (answer != 0) return answer;
  }
  return reportByteCounts(ctx);
}

int progressAdvance(UpdateContext *ctx, std::uint32_t n) {
  if (n == 0) return 0;
  // The cap keeps the percentage at 100 or below when more bytes arrive than were announced.
  ctx->progressDone = std::min(ctx->progressDone + n, ctx->progressTotal);
  if (isLarge(ctx)) {
    int answer = reportEvent(ctx, VLM_EVENT_TRANSFER_PROGRESS, progressText(ctx).c_str());
    if (answer != 0) return answer;
  }
  return reportByteCounts(ctx);
}

int progressEnd(UpdateContext *ctx) {
  if (!isLarge(ctx)) return 0;
  return reportEvent(ctx, VLM_EVENT_TRANSFER_END, progressText(ctx).c_str());
}

std::string progressText(const UpdateContext *ctx) {
  std::uint32_t total = ctx->progressTotal;
  std::uint32_t done = ctx->progressDone;
  char size[32];
  if (total == kLargeSpan) {
    std::snprintf(size, sizeof size, "%.1fKb", ((total * 10) >> 10) * 0.1);
  } else if (total <= kMegabyte) {
    std::snprintf(size, sizeof size, "%dKb", static_cast<int>(total >> 10));
  } else if (total <= 2 * kMegabyte) {
    // The integer division cuts to tenths before scaling: 1500000 / 102400 is 14, shown as
    // "1.4Mb".
    std::snprintf(size, sizeof size, "%.1fMb", (total / 102400) * 0.1);
  } else {
    std::snprintf(size, sizeof size, "%dMb", static_cast<int>(total / kMegabyte));
  }
  // An empty transfer counts as complete, which also avoids dividing by zero.
  int percent = total == 0 ? 100 : static_cast<int>(static_cast<double>(done) / total * 100);
  char text[64];
  std::snprintf(text, sizeof text, "%d%% of %s", percent, size);
  return text;
}

std::string byteCountsText(const UpdateContext *ctx) {
  char text[32];
  std::snprintf(text, sizeof text, "%d/%d", static_cast<int>(ctx->progressDone),
                static_cast<int>(ctx->progressTotal));
  return text;
}

// Gives fetched, total and the share saved: 25 of 100 becomes "25/100/75%", and 150 of 100 becomes
// "150/100/0%".
std::string savingsText(std::int64_t fetched, std::int64_t total) {
  if (total <= 0) return "0/0/100%";
  // More fetched than the contents hold saved nothing; the unsigned
  // difference would give a meaningless share.
  std::int64_t saved = fetched > total ? 0 : total - std::max<std::int64_t>(fetched, 0);
  // The counts are 32-bit fields of the text: larger ones show their
  // maximum, while the share comes from the whole counts.
  auto field = [](std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, 0, INT32_MAX));
  };
  char text[48];
  std::snprintf(text, sizeof text, "%d/%d/%d%%", field(fetched), field(total),
                static_cast<int>(static_cast<double>(saved) / static_cast<double>(total) * 100));
  return text;
}

// Returns 0 once all bytes are written, else -1. A cancelled send sets the interrupted code on the
// handle; a failed write sets no code here.
int sendRequestBody(UpdateContext *ctx, IoHandle *handle, const void *bytes,
                    int length) {
  if (progressStart(ctx, static_cast<std::uint32_t>(length)) != 0) {
    ioSetError(handle, kInterruptedCode);
    return -1;
  }
  const auto *data = static_cast<const unsigned char *>(bytes);
  int sent = 0;
  std::int64_t last = 0;
  while (sent < length) {
    int chunk = std::min(length - sent, kPieceSize);
    // With a limit of 1000, a body of 2500 bytes goes out as 1000, 1000 and 500, the pieces
    // starting at least a second apart. The first one does not wait.
    if (ctx->maxTransmitRate > 0) {
      std::int64_t now = nowMillis();
      if (sent > 0 && now < last + 1000) {
        platform::sleepMillis(static_cast<int>(last + 1000 - now));
      }
      // The next piece waits a second from when this one starts.
      last = nowMillis();
      chunk = std::min(chunk, ctx->maxTransmitRate);
    }
    int written = ioWrite(handle, data + sent, chunk);
    // A write that takes nothing would never end the loop.
    if (written <= 0) return -1;
    ioCommit(handle);
    // A short write is no error: the next round goes on from the first byte not yet taken.
    sent += written;
    if (progressAdvance(ctx, static_cast<std::uint32_t>(written)) != 0) {
      ioSetError(handle, kInterruptedCode);
      return -1;
    }
  }
  // The answer is ignored, because the whole body has been written and there is nothing left to
  // cancel.
  progressEnd(ctx);
  return 0;
}

}  // namespace vz
