// Progress of long transfers through the event callback, the savings text
// of a finished listing, and the pacing of request bodies.
#ifndef VEZURU_PROTOCOL_PROGRESS_H
#define VEZURU_PROTOCOL_PROGRESS_H

#include <cstdint>
#include <string>

struct UpdateContext;

namespace vz {

struct IoHandle;

// A span of 2048 bytes or more reports 5009, 5011 and 5012.
constexpr std::uint32_t kLargeSpan = 2048;

// Each returns the answer that stops the run, or 0.
int progressStart(UpdateContext *ctx, std::uint32_t total);
int progressAdvance(UpdateContext *ctx, std::uint32_t n);
int progressEnd(UpdateContext *ctx);

// "%d%% of %s": "42% of 3Mb". A megabyte is 1024000 bytes.
std::string progressText(const UpdateContext *ctx);
// "%d/%d" of progressDone and progressTotal.
std::string byteCountsText(const UpdateContext *ctx);
// "fetched/total/saved%"; "0/0/100%" when total is 0. Counts beyond the
// 32-bit fields of the text show as 2147483647.
std::string savingsText(std::int64_t fetched, std::int64_t total);

// Writes the body in pieces of at most 4096 bytes, each committed, paced to
// maxTransmitRate (at most one write a second), with progress events. 0, or
// -1 on a write failure or a stop (the handle then reports itself
// interrupted).
int sendRequestBody(UpdateContext *ctx, IoHandle *handle, const void *bytes,
                    int length);

}  // namespace vz

#endif
