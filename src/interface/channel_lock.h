// The lock on a channel's metadata: one operation that reads or changes the
// store (an update run, repair, undo, verify, clean, prepare) at a time per
// metadata directory, across contexts and processes. It is held through the
// file "lock" in metaDir, which prepare keeps while it empties the rest.
#ifndef VEZURU_INTERFACE_CHANNEL_LOCK_H
#define VEZURU_INTERFACE_CHANNEL_LOCK_H

#include <string>

struct UpdateContext;

namespace vz {

// The name of the lock's file in metaDir.
constexpr const char *kChannelLockName = "lock";

std::string channelLockPath(const UpdateContext *ctx);

// Holds the lock for one exported operation. A context that holds it
// already (a repair inside a run, a run inside prepare) holds it once more.
// When another caller holds it, busy() is true and, unless quiet, 1024 with
// the lock file's path has been reported: the operation then fails at once.
// When no lock can be had at all (no metadata directory yet, a read-only
// medium) the operation goes on without one: it can change nothing there.
class ChannelLockScope {
 public:
  enum class WhenBusy { kReport, kQuiet };
  explicit ChannelLockScope(UpdateContext *ctx, WhenBusy whenBusy = WhenBusy::kReport);
  ~ChannelLockScope();
  ChannelLockScope(const ChannelLockScope &) = delete;
  ChannelLockScope &operator=(const ChannelLockScope &) = delete;

  bool busy() const { return busy_; }

 private:
  UpdateContext *ctx_;
  bool held_ = false;
  bool busy_ = false;
};

}  // namespace vz

#endif
