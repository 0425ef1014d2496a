// Records of the application's own that travel with the next update
// request and are dropped once a run has succeeded.
#ifndef VEZURU_PROTOCOL_LOG_RECORDS_H
#define VEZURU_PROTOCOL_LOG_RECORDS_H

#include <cstdint>
#include <memory>

namespace vz {

struct LogRecord {
  std::int64_t time;  // milliseconds since 1970
  std::uint16_t length;
  std::unique_ptr<unsigned char[]> data;
};

// The release function of the context's logQueue.
void releaseLogRecord(void *record);

}  // namespace vz

#endif
