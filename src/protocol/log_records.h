// Records of the application's own that travel with the next update
// request and are dropped once a run has succeeded.
#ifndef VEZURU_PROTOCOL_LOG_RECORDS_H
#define VEZURU_PROTOCOL_LOG_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace vz {

struct LogRecord {
  std::int64_t time;  // milliseconds since 1970
  std::vector<unsigned char> data;  // at most 0xFFFF bytes: the length is 16 bits
};

// The context's queue of records. The application appends from any thread
// while a run reads it, so every call takes the queue's lock.
class LogQueue {
 public:
  void append(LogRecord record);
  std::size_t size() const;
  // A copy of the record at index, which must be below size().
  LogRecord at(std::size_t index) const;
  // Calls read(const std::deque<LogRecord> &) with the records, first to
  // last, holding the lock throughout, and returns what it returns.
  template <typename Read>
  auto read(Read read) const {
    std::lock_guard<std::mutex> guard(lock_);
    return read(records_);
  }
  // Drops the first count records (all of them when there are fewer).
  void dropFirst(std::size_t count);

 private:
  mutable std::mutex lock_;
  std::deque<LogRecord> records_;
};

}  // namespace vz

#endif
