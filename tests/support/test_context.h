// Opening an update context in a test with the options most tests need.
#ifndef VEZURU_TESTS_TEST_CONTEXT_H
#define VEZURU_TESTS_TEST_CONTEXT_H

#include <string>

#include "vezuru.h"

namespace vz::test {

inline int VEZURU_CALL ignoreEvents(int, const char *, void *) { return 0; }

// vlmInitUpdate on directory; null when it fails. The caller closes it with
// vlmTermUpdate. timeoutMs 0: reads wait without limit.
inline UpdateContext *openContext(const std::string &directory, unsigned flags = 0,
                                  VlmEventCallback callback = ignoreEvents,
                                  void *userData = nullptr, const char *url = nullptr,
                                  int timeoutMs = 0) {
  UpdateParams params{};
  params.timeoutMs = timeoutMs;
  params.directory = directory.c_str();
  params.callback = callback;
  params.userData = userData;
  params.flags = flags;
  params.url = url;
  return vlmInitUpdate(&params);
}

}  // namespace vz::test

#endif
