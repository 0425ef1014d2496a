// The process that crash_points.py kills: one step of a channel's life per
// run, through the public API against the test transmitter.
//
// usage: crash_point_child MODE CHANNEL_DIR URL FLAGS [DIE_AT]
//   prepare  prepares the channel and installs the published version
//   update   runs an update; with DIE_AT > 0 the process is killed right
//            before its DIE_AT-th file-system change (counted from the
//            moment the context is open)
//   recover  updates (the run repairs first where needed), then checks the
//            index against the files
//   undo     undoes the last update, then checks the index against the
//            files
//   hold     (with a path only) makes the path with ".up" appended once it
//            runs, then waits while the file at the path exists (15 minutes
//            at most): under Wine it keeps one server for all the short runs
// Prints "key=value" lines (results, change count, the client identity);
// exits 0 when every step succeeded.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/testing/fault_file_system.h"
#include "store/file_utils.h"
#include "vezuru.h"

namespace {

int VEZURU_CALL reportFailures(int code, const char *message, void *) {
  if (code >= 1000) {
    std::fprintf(stderr, "event %d %s\n", code, message != nullptr ? message : "");
  }
  return 0;
}

int verifyChecked(UpdateContext *ctx) {
  int result = vlmVerifyEx(ctx, VERIFY_CHECK);
  std::printf("verify=%d\n", result);
  return result;
}

int run(const std::string &mode, UpdateContext *ctx) {
  if (mode == "prepare") {
    int prepared = vlmPrepare(ctx);
    int updated = prepared == 0 ? vezUruate(ctx, nullptr, 0) : -1;
    std::printf("prepare=%d\nupdate=%d\n", prepared, updated);
    return prepared == 0 && updated == 0 ? 0 : 1;
  }
  if (mode == "update") {
    int updated = vezUruate(ctx, nullptr, 0);
    std::printf("update=%d\n", updated);
    return updated == 0 ? 0 : 1;
  }
  if (mode == "recover") {
    // The run repairs an interrupted install before anything else.
    int updated = vezUruate(ctx, nullptr, 0);
    std::printf("update=%d\nrepairNeeded=%d\ncanUndo=%d\n", updated,
                vlmIsRepairNeeded(ctx), vlmCanUndo(ctx));
    return updated == 0 && verifyChecked(ctx) == 0 ? 0 : 1;
  }
  if (mode == "undo") {
    int undone = vlmUndo(ctx);
    std::printf("undo=%d\ncanUndo=%d\n", undone, vlmCanUndo(ctx));
    return undone == 0 && verifyChecked(ctx) == 0 ? 0 : 1;
  }
  std::fprintf(stderr, "crash_point_child: unknown mode %s\n", mode.c_str());
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
    std::string running = std::string(argv[2]) + ".up";
    vz::closeFile(vz::openWrite(running.c_str()));
    // Never longer than a test may run, should the driver die first.
    for (int tenths = 0; tenths < 9000 && vz::pathExists(argv[2]); ++tenths) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }
  if (argc < 5) {
    std::fprintf(stderr, "usage: crash_point_child MODE DIR URL FLAGS [DIE_AT]\n");
    return 2;
  }
  std::string mode = argv[1];
  UpdateParams params{};
  params.directory = argv[2];
  params.url = argv[3];
  params.flags = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 0));
  params.callback = reportFailures;
  params.timeoutMs = 20000;
  int dieAt = argc > 5 ? std::atoi(argv[5]) : 0;
  vz::platform::FaultFileSystem faults;
  UpdateContext *ctx = vlmInitUpdate(&params);
  if (ctx == nullptr) {
    std::printf("init=-1\n");
    return 1;
  }
  if (mode == "update") faults.dieAt(dieAt);
  int result = run(mode, ctx);
  const char *id = vlmGetProperty(ctx, "id", "");
  std::printf("id=%s\n", id);
  vlmTermUpdate(ctx);
  std::printf("changes=%ld\n", faults.changes());
  std::fflush(stdout);
  return result;
}
