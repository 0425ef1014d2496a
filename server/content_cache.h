// The cache beside a store: deltas between stored contents and deflated
// contents, each made once and kept as a file named by its checksums, so
// that every transmitter on a store (and publish, ahead of time, for the
// deltas) finds the same one.
//
//   CACHE/delta/<old hex>-<new hex>   the delta from one content to another
//   CACHE/deflate/<hex>               the raw deflate of a content
//   CACHE/tmp/                        staging; a file is renamed in whole
#ifndef VEZURU_SERVER_CONTENT_CACHE_H
#define VEZURU_SERVER_CONTENT_CACHE_H

#include <string>

#include "server/store.h"

namespace vz::server {

// The cache directory a transmitter uses when given none.
std::string defaultCacheDir(const Store &store);

// Makes cacheDir (and any missing parent) with its folders: false, with
// errno set, when one cannot be made.
bool makeCacheDirs(const std::string &cacheDir);

// The file holding the delta from old to now under cacheDir/delta/, made
// now (through cacheDir/tmp/ and a rename) when it is not there yet; ""
// when it cannot be made. *made (may be null) tells whether it was.
std::string cachedDelta(const Store &store, const std::string &cacheDir, const Checksum &old,
                        const Checksum &now, bool *made);

// The file holding the deflated content under cacheDir/deflate/, made now
// when it is not there yet (the folders must be there); "" when it cannot
// be made.
std::string cachedDeflate(const Store &store, const std::string &cacheDir,
                          const Checksum &checksum);

// Makes the deltas from the files of version `from` to the files at the
// same paths in version `to` that changed and are at least minSize bytes.
// The count made; -1 when a version cannot be read.
int makeDeltasBetween(const Store &store, const std::string &channel, std::uint64_t from,
                      std::uint64_t to, std::int64_t minSize);

}  // namespace vz::server

#endif
