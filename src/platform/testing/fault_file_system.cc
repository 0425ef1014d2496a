/*
 * Counts the changes tried through beginChange(), refuses the chosen ones or ends the process
 * before one, and lets the rest go on to the file system it wraps.
 */
#include "platform/testing/fault_file_system.h"

#include "platform/system.h"

namespace vz::platform {

// inner_ is taken before the replacement; afterwards fileSystem() would give this object itself.
FaultFileSystem::FaultFileSystem() : inner_(fileSystem()) { replaceFileSystem(this); }

FaultFileSystem::~FaultFileSystem() { replaceFileSystem(&inner_); }

void FaultFileSystem::failAt(long n, bool fromThenOn) {
  count_ = 0;
  failing_ = n > 0 ? n : 0;
  fromThenOn_ = fromThenOn;
  dying_ = 0;
}

void FaultFileSystem::dieAt(long n) {
  // Restarts the count and drops any planned failure.
  failAt(0);
  dying_ = n > 0 ? n : 0;
}

FileError FaultFileSystem::beginChange() {
  long number = ++count_;
  if (number == dying_.load()) killThisProcess();
  long failing = failing_.load();
  // failAt(3) refuses number 3 alone, or 3, 4, 5 and so on with fromThenOn.
  if (failing != 0 && (number == failing || (fromThenOn_ && number > failing))) {
    return FileError::kRefused;
  }
  return inner_.beginChange();
}

}  // namespace vz::platform
