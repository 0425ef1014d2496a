// Digests of whole files and of a file's first bytes, read through a
// DigestStream.
#ifndef VEZURU_STORE_FILE_DIGEST_H
#define VEZURU_STORE_FILE_DIGEST_H

#include <cstdint>

#include "util/checksum.h"
#include "util/md5.h"

namespace vz {

// The checksum of the file's content in *checksum: 0, or -1 when the file
// cannot be opened or read.
int md5File(const char *path, Checksum *checksum);
// The MD5 state after the first n bytes of the file in *state: 0, or -1
// when the file cannot be opened or has fewer bytes. REQUIRES: n is a
// multiple of 64 (else -1).
int digestPrefix(const char *path, std::int32_t n, Md5State *state);

}  // namespace vz

#endif
