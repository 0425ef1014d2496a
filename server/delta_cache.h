// Deltas between stored contents, made once and kept as files named by the
// two checksums, so that every transmitter on a store (and publish, ahead
// of time) finds the same one.
#ifndef VEZURU_SERVER_DELTA_CACHE_H
#define VEZURU_SERVER_DELTA_CACHE_H

#include <string>

#include "server/store.h"

namespace vz::server {

// The cache directory a transmitter uses when given none.
std::string defaultCacheDir(const Store &store);

// The file holding the delta from old to now under cacheDir/delta/, made
// now (through cacheDir/tmp/ and a rename) when it is not there yet; ""
// when it cannot be made. *made (may be null) tells whether it was.
std::string cachedDelta(const Store &store, const std::string &cacheDir, const Checksum &old,
                        const Checksum &now, bool *made);

// Makes the deltas from the files of version `from` to the files at the
// same paths in version `to` that changed and are at least minSize bytes.
// The count made; -1 when a version cannot be read.
int makeDeltasBetween(const Store &store, const std::string &channel, std::uint64_t from,
                      std::uint64_t to, std::int64_t minSize);

}  // namespace vz::server

#endif
