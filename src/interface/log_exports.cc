// The export that queues a record of the application's for the next update
// request.
#include <cstring>
#include <new>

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
    auto *record = new (std::nothrow) LogRecord;
    if (record == nullptr) return -1;
    record->time = time == -1 ? nowMillis() : std::int64_t{time} * 1000;
    record->length = static_cast<std::uint16_t>(length);
    record->data.reset(new (std::nothrow) unsigned char[length > 0 ? length : 1]);
    if (!record->data) {
      delete record;
      return -1;
    }
    if (length > 0) std::memcpy(record->data.get(), data, static_cast<std::size_t>(length));
    vecAppend(ctx->logQueue, record);
    return 0;
  });
}
