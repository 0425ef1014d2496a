// The events a test's callback received, and a callback that records them.
#ifndef VEZURU_TESTS_EVENT_LOG_H
#define VEZURU_TESTS_EVENT_LOG_H

#include <ostream>
#include <string>
#include <vector>

#include "vezuru.h"

namespace vz::test {

struct Event {
  int code;
  std::string message;  // "" for a null message
  bool operator==(const Event &other) const {
    return code == other.code && message == other.message;
  }
};

inline std::ostream &operator<<(std::ostream &out, const Event &event) {
  return out << event.code << " \"" << event.message << "\"";
}

// An event callback whose userData is a std::vector<Event>; it answers 0.
inline int VEZURU_CALL recordEvents(int code, const char *message, void *data) {
  static_cast<std::vector<Event> *>(data)->push_back({code, message != nullptr ? message : ""});
  return 0;
}

}  // namespace vz::test

#endif
