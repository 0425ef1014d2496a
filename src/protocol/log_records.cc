#include "protocol/log_records.h"

namespace vz {

void releaseLogRecord(void *record) { delete static_cast<LogRecord *>(record); }

}  // namespace vz
