// A second process on a channel, for the tests of what two processes do at
// once:   channel_user EVENTS DIRECTORY URL
// opens a context on DIRECTORY for URL and runs an update. Every event is
// appended to the file EVENTS as a line "code message" as it comes, so that
// a test can tell how far the run has got. Exit status: the update's
// result made positive (0, 1 or 2); 3 when the context cannot be opened.
#include <cstdio>

#include "vezuru.h"

namespace {

int VEZURU_CALL appendEvent(int code, const char *message, void *data) {
  auto *events = static_cast<std::FILE *>(data);
  std::fprintf(events, "%d %s\n", code, message != nullptr ? message : "");
  std::fflush(events);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) return 3;
  std::FILE *events = std::fopen(argv[1], "a");
  if (events == nullptr) return 3;
  UpdateParams params{};
  params.directory = argv[2];
  params.callback = appendEvent;
  params.userData = events;
  params.url = argv[3];
  UpdateContext *ctx = vlmInitUpdate(&params);
  if (ctx == nullptr) return 3;
  int result = vezUruate(ctx, nullptr, 0);
  vlmTermUpdate(ctx);
  std::fclose(events);
  return -result;
}
