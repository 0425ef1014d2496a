/*
 * Hands an event to the application's callback, with its message kept in the sink meanwhile.
 */
#include "store/channel.h"

namespace vz {

int reportEvent(EventSink *sink, int code, const char *message) {
  if (sink->callback == nullptr) return 0;
  sink->currentMessage = message;
  int answer = sink->callback(code, message, sink->userData);
  sink->currentMessage = nullptr;
  return answer;
}

}  // namespace vz
