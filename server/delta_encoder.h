// The delta from an old content to a new one, in the copy/data opcode
// stream the client applies: the old content is cut into blocks whose weak
// (rolling) and strong sums are kept, and the new content is scanned byte by
// byte with the rolling sum, as rsync does, so that memory stays at a few
// megabytes whatever the sizes and the work is one pass over each file.
#ifndef VEZURU_SERVER_DELTA_ENCODER_H
#define VEZURU_SERVER_DELTA_ENCODER_H

#include <cstdint>
#include <string>

namespace vz::server {

struct DeltaStats {
  std::uint64_t copied = 0;   // bytes taken from the old content
  std::uint64_t literal = 0;  // bytes carried in the delta
  std::uint64_t size = 0;     // bytes of the delta
};

// The block length used against an old content of oldSize bytes.
std::uint32_t deltaBlockSize(std::uint64_t oldSize);

// Writes the delta that turns the file oldPath into the file newPath to the
// descriptor out (the caller's; written from its position). true, or false
// with *error when a file cannot be read or out written. Both files must be
// below 4 GiB (the opcodes' offsets are 32 bits).
bool writeDelta(const std::string &oldPath, const std::string &newPath, int out,
                DeltaStats *stats, std::string *error);

}  // namespace vz::server

#endif
