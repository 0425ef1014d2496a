// The export that queues a record of the application's for the next update
// request.
#include <utility>

#include "interface/export_guard.h"
#include "io/io_handle.h"
#include "protocol/log_records.h"
#include "protocol/update_context.h"

using namespace vz;

extern "C" int vlmAppendLog(UpdateContext *ctx, int time, const void *data,
                            int length) {
  return vz::guarded(-1, [&]() -> int {
    // The record keeps its length in 16 bits; a longer one would go out cut.
    if (ctx == nullptr || length < 0 || length > 0xFFFF ||
        (data == nullptr && length > 0)) {
      return -1;
    }
    LogRecord record;
    record.time = time == -1 ? nowMillis() : std::int64_t{time} * 1000;
    const auto *bytes = static_cast<const unsigned char *>(data);
    if (length > 0) record.data.assign(bytes, bytes + length);
    ctx->logQueue.append(std::move(record));
    return 0;
  });
}
