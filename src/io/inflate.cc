// The inflater. Streams are raw deflate (window bits -15);
// the output goes where the caller says, so a reader can inflate straight
// into its caller's block.
#include "io/inflate.h"

#include <cstdlib>

namespace {

constexpr int kRawDeflateWindowBits = -15;
// The zlib interface this library was made against; zlib checks only that
// the major version matches.
constexpr const char *kZlibInterfaceVersion = "1.0.4";

const unsigned char kNoInput[1] = {0};

// zlib's totals are unsigned long; callers see them as 32-bit counts.
std::int32_t asCount(uLong total) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(total));
}

}  // namespace

namespace vz {

InflateContext *inflaterNew(void) {
  auto *ctx = static_cast<InflateContext *>(std::calloc(1, sizeof(InflateContext)));
  if (ctx == nullptr) return nullptr;
  ctx->inputBase = kNoInput;
  if (inflateInit2_(&ctx->stream, kRawDeflateWindowBits, kZlibInterfaceVersion,
                    static_cast<int>(sizeof(z_stream))) != Z_OK) {
    std::free(ctx);
    return nullptr;
  }
  return ctx;
}

void inflaterFree(InflateContext *ctx) {
  if (ctx == nullptr) return;
  inflateEnd(&ctx->stream);
  std::free(ctx);
}

int inflaterRun(InflateContext *ctx, void *out, int offset, int length) {
  if (ctx == nullptr || out == nullptr || offset < 0 || length < 0) return -1;
  z_stream &stream = ctx->stream;
  stream.next_in = const_cast<Bytef *>(ctx->inputBase + ctx->inputOffset);
  stream.avail_in = static_cast<uInt>(ctx->inputRemaining);
  stream.next_out = static_cast<Bytef *>(out) + offset;
  stream.avail_out = static_cast<uInt>(length);
  switch (inflate(&stream, Z_PARTIAL_FLUSH)) {
    case Z_OK:
      break;
    case Z_STREAM_END:
      ctx->finished = 1;
      break;
    case Z_BUF_ERROR:  // no progress possible: nothing was consumed
      return 0;
    default:
      return -1;
  }
  auto left = static_cast<std::int32_t>(stream.avail_in);
  ctx->inputOffset += ctx->inputRemaining - left;
  ctx->inputRemaining = left;
  return length - static_cast<int>(stream.avail_out);
}

int inflaterTotalIn(InflateContext *ctx) {
  return ctx == nullptr ? 0 : asCount(ctx->stream.total_in);
}

int inflaterTotalOut(InflateContext *ctx) {
  return ctx == nullptr ? 0 : asCount(ctx->stream.total_out);
}

int inflaterRemaining(InflateContext *ctx) {
  return ctx == nullptr ? 0 : ctx->inputRemaining;
}

int inflaterNeedsInput(InflateContext *ctx) {
  return ctx == nullptr || ctx->inputRemaining < 1 ? 1 : 0;
}

void inflaterSetInput(InflateContext *ctx, const void *input, int offset,
                                    int length) {
  if (ctx == nullptr) return;
  if (input == nullptr || offset < 0 || length < 0) {
    // Nonsense input is no input, never a pointer zlib would read through.
    ctx->inputBase = kNoInput;
    ctx->inputOffset = 0;
    ctx->inputRemaining = 0;
    return;
  }
  ctx->inputBase = static_cast<const unsigned char *>(input);
  ctx->inputOffset = offset;
  ctx->inputRemaining = length;
}

int inflaterReset(InflateContext *ctx) {
  if (ctx == nullptr) return -1;
  ctx->inputBase = kNoInput;  // the old block may be gone by the next input
  ctx->inputOffset = 0;
  ctx->inputRemaining = 0;
  ctx->finished = 0;
  return inflateReset(&ctx->stream) == Z_OK ? 0 : -1;
}

int inflaterFinished(InflateContext *ctx) {
  return ctx == nullptr ? 0 : ctx->finished;
}

}  // namespace vz
