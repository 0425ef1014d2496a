/*
 * Takes the lock file of a metadata directory and shares it among nested scopes through a depth
 * count in the context. The first scope takes the file and sets the depth to 1, inner ones only
 * raise it, and the destructor that brings it back to 0 lets the file go.
 */
#include "interface/channel_lock.h"

#include <new>

#include "platform/file_lock.h"
#include "platform/files.h"
#include "protocol/update_context.h"

namespace vz {

std::string channelLockPath(const UpdateContext *ctx) {
  return ctx->metaDir + platform::pathSeparator() + kChannelLockName;
}

ChannelLockScope::ChannelLockScope(UpdateContext *ctx, WhenBusy whenBusy) : ctx_(ctx) {
  if (ctx->channelLockDepth > 0) {
    ++ctx->channelLockDepth;
    held_ = true;
    return;
  }
  std::string path;
  try {
    path = channelLockPath(ctx);
  } catch (const std::bad_alloc &) {
    return;  // as when no lock can be had: the operation goes on
  }
  platform::FileLock *lock = nullptr;
  switch (platform::fileLockTake(path.c_str(), &lock)) {
    case platform::FileLockResult::kHeld:
      ctx->channelLock.reset(lock);
      ctx->channelLockDepth = 1;
      held_ = true;
      break;
    case platform::FileLockResult::kBusy:
      busy_ = true;
      if (whenBusy == WhenBusy::kReport) reportEvent(ctx, VLM_ERROR_OPEN, path.c_str());
      break;
    case platform::FileLockResult::kUnavailable:
      break;
  }
}

ChannelLockScope::~ChannelLockScope() {
  // A scope that was busy or got no lock never raised the depth, so held_ must be tested before
  // the count is lowered.
  if (!held_ || --ctx_->channelLockDepth > 0) return;
  ctx_->channelLock.reset();
}

}  // namespace vz
