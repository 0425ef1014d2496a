// The message of the event being delivered.
#include <cstring>

#include "interface/export_guard.h"
#include "protocol/update_context.h"

// Copies the context's current message into the caller's buffer, cut to size - 1 bytes and
// terminated, yet returns its full length: "hello" with size 4 leaves "hel" and returns 5, so a
// result of size or more means a cut.
extern "C" int vlmGetMessageText(UpdateContext *ctx, char *buffer, int size) {
  return vz::guarded(0, [&]() -> int {
    if (ctx == nullptr || buffer == nullptr || size < 1) return 0;
    if (ctx->currentMessage == nullptr) {
      buffer[0] = '\0';
      return 0;
    }
    std::size_t length = std::strlen(ctx->currentMessage);
    std::size_t copied = length < static_cast<std::size_t>(size)
                             ? length
                             : static_cast<std::size_t>(size) - 1;
    std::memcpy(buffer, ctx->currentMessage, copied);
    buffer[copied] = '\0';
    return static_cast<int>(length);
  });
}
