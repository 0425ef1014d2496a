// Getfiles answers: one record per content asked for, whole, resumed from
// an offset, as a delta from the content the client has, or deflated;
// check-only requests get the byte counts alone.
#include <sys/stat.h>

#include "protocol/reply_commands.h"
#include "server/answerer.h"
#include "server/content_cache.h"

namespace vz::server {

namespace {

constexpr std::uint32_t kErrorUnknownContent = 3;
constexpr std::uint64_t kMaxFileData = 1u << 30;

// Byte totals travel in 32 bits and the client reads them as an int: a
// channel of 2 GiB or more is told as the largest int instead of a
// wrapped number (a wrap to 0 would say there is nothing to fetch).
std::uint32_t clientCount(std::uint64_t bytes) {
  return bytes > 0x7fffffffu ? 0x7fffffffu : static_cast<std::uint32_t>(bytes);
}

}  // namespace

std::string Answerer::deltaPath(const Checksum &old, const Checksum &now) {
  bool made = false;
  std::string path = cachedDelta(t.store_, t.config_.cache, old, now, &made);
  if (made) t.counters_.deltasMade++;
  return path;
}

void Answerer::getfiles(const std::string &channel) {
  t.counters_.getfiles++;
  ChannelInfo info;
  if (!channelInfo(channel, &info)) return;
  if (request.checkOnly()) {
    std::uint64_t bring = 0;
    for (const GetfilesEntry &e : request.entries) {
      struct stat st;
      if (stat(t.store_.contentPath(e.checksum).c_str(), &st) == 0 && st.st_size > e.offset)
        bring += static_cast<std::uint64_t>(st.st_size) - e.offset;
    }
    velmora(reply::kCheckResult, Wire().u32(clientCount(info.head->bytes)).u32(clientCount(bring)).take(),
            "check-only");
    return;
  }
  Reply records;
  std::uint64_t total = 0;
  unsigned whole = 0, resumed = 0, deltas = 0, compressed = 0;
  std::uint32_t included = 0;
  for (const GetfilesEntry &e : request.entries) {
    // The client asks again for what a reply leaves out, so one reply
    // stays below what a 32-bit client counts comfortably.
    if (included > 0 && records.length >= kMaxFileData) break;
    included++;
    std::uint64_t size = 0;
    std::string content = t.store_.contentPath(e.checksum);
    if (!regularFileSize(content, &size)) {
      char urn[kUrnTextSize];
      urnTextInto(e.checksum, urn);
      velmora(reply::kError,
              Wire().u32(kErrorUnknownContent).string(std::string("unknown content ") + urn).take(),
              "unknown content");
      return;
    }
    std::uint64_t offset = e.offset < size ? e.offset : size;
    if (e.kind == 2 && t.config_.deltas && size > 0) {
      std::uint64_t oldSize = 0;
      std::string path = regularFileSize(t.store_.contentPath(e.old), &oldSize)
                             ? deltaPath(e.old, e.checksum) : "";
      std::uint64_t deltaSize = 0;
      // A delta that saves little is not worth the client's work.
      if (!path.empty() && regularFileSize(path, &deltaSize) && deltaSize < size - size / 8) {
        records.add(Wire().u8(reply::kDeltaRecord).u16(0).checksum(e.checksum)
                        .checksum(e.old).u32(static_cast<std::uint32_t>(deltaSize)).take());
        records.add(path, 0, deltaSize);
        total += size;
        deltas++;
        continue;
      }
    }
    // A resumed delta goes as the rest of the content: the client has
    // its beginning already.
    if (offset == 0 && t.config_.compressMin >= 0 &&
        size >= static_cast<std::uint64_t>(t.config_.compressMin)) {
      std::string path = cachedDeflate(t.store_, t.config_.cache, e.checksum);
      std::uint64_t packedSize = 0;
      if (!path.empty() && regularFileSize(path, &packedSize) && packedSize < size - size / 10) {
        records.add(Wire().u8(reply::kContentRecord).u16(reply::kCompressedRecord)
                        .checksum(e.checksum).u32(0)
                        .u32(static_cast<std::uint32_t>(packedSize)).take());
        records.add(path, 0, packedSize);
        total += size;
        compressed++;
        continue;
      }
    }
    records.add(Wire().u8(reply::kContentRecord).u16(0).checksum(e.checksum)
                    .u32(static_cast<std::uint32_t>(offset))
                    .u32(static_cast<std::uint32_t>(size - offset)).take());
    records.add(content, offset, size - offset);
    total += size - offset;
    (offset > 0 ? resumed : whole)++;
  }
  t.counters_.recordsWhole += whole;
  t.counters_.recordsResumed += resumed;
  t.counters_.recordsDelta += deltas;
  t.counters_.recordsCompressed += compressed;
  velmora(reply::kFileData, Wire().u32(included).u32(clientCount(total)).take(),
          "records=" + std::to_string(included) + " whole=" + std::to_string(whole) +
              " resumed=" + std::to_string(resumed) + " delta=" + std::to_string(deltas) +
              " compressed=" + std::to_string(compressed));
  for (BodyPart &part : records.body) {
    if (!part.file.empty()) reply.add(part.file, part.offset, part.length);
    else reply.add(std::move(part.bytes));
  }
}

}  // namespace vz::server
