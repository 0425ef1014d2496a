/*
 * Guards a deque with one mutex, taken anew by each call, so a size read earlier can be outdated
 * by a dropFirst in between.
 */
#include "protocol/log_records.h"

#include <algorithm>
#include <utility>

namespace vz {

void LogQueue::append(LogRecord record) {
  std::lock_guard<std::mutex> guard(lock_);
  records_.push_back(std::move(record));
}

std::size_t LogQueue::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return records_.size();
}

LogRecord LogQueue::at(std::size_t index) const {
  std::lock_guard<std::mutex> guard(lock_);
  return records_.at(index);
}

// The clamp keeps the end iterator inside the deque when count exceeds its size.
void LogQueue::dropFirst(std::size_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  records_.erase(records_.begin(),
                 records_.begin() + static_cast<std::ptrdiff_t>(std::min(count, records_.size())));
}

}  // namespace vz
