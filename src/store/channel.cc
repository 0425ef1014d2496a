#include "store/channel.h"

#include "store/index_tree.h"

namespace vz {

ChannelStore::~ChannelStore() {
  treeFree(holdingIndex);
  treeFree(index);
}

int reportEvent(EventSink *sink, int code, const char *message) {
  if (sink->callback == nullptr) return 0;
  sink->currentMessage = message;
  int answer = sink->callback(code, message, sink->userData);
  sink->currentMessage = nullptr;
  return answer;
}

}  // namespace vz
