// Request bodies as the client sends them (update, getfiles, redirect),
// decoded with the core's ReadBuffer. Everything here is outside input:
// lengths and counts are checked against what the body holds, names
// against what a channel path can be, and a malformed body is refused
// whole with a short reason.
#ifndef VEZURU_SERVER_REQUESTS_H
#define VEZURU_SERVER_REQUESTS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "server/store.h"
#include "util/checksum.h"

namespace vz::server {

// Request kinds (the head's last byte).
constexpr std::uint8_t kKindUpdateIndex = 1;
constexpr std::uint8_t kKindUpdateRoot = 2;
constexpr std::uint8_t kKindGetfiles = 4;
constexpr std::uint8_t kKindRedirect = 5;
constexpr std::uint8_t kKindUpdateFixed = 6;

constexpr std::uint32_t kRequestMagic = 0xCAFEBEEFu;
// The options bit of a check-only getfiles.
constexpr std::uint16_t kOptionCheckOnly = 4;

struct GetfilesEntry {
  std::uint8_t kind = 0;  // 1 whole (from offset), 2 delta, 3 delta from offset
  Checksum checksum{0, 0};
  Checksum old{0, 0};     // kinds 2 and 3
  std::uint32_t offset = 0;  // kinds 1 and 3
};

struct Request {
  std::uint16_t version = 0;
  std::uint64_t client = 0;
  std::string transmitterHost;
  std::uint32_t transmitterPort = 0;
  std::uint16_t options = 0;
  std::vector<std::pair<std::string, std::string>> parameters;
  std::uint8_t kind = 0;
  std::string channel;  // the channel field as sent (name or url path)

  // Update, kind 2.
  Checksum root{0, 0};
  // Update, kinds 1 and 6: the client's index (files without sizes).
  Tree index;
  // Getfiles.
  std::vector<GetfilesEntry> entries;
  // Redirect: the repeaters that failed the client.
  std::vector<std::pair<std::string, std::uint16_t>> triedHosts;

  bool checkOnly() const { return (options & kOptionCheckOnly) != 0; }
  // The value of a request parameter, or null.
  const std::string *parameter(const std::string &name) const;
};

// Decodes body into *request: true, or false with *error set.
bool decodeRequest(const std::string &body, Request *request, std::string *error);

// The inverse of the client's six-bit body encoding (characters 0x20 to
// 0x5F, six bits each, most significant first); false for any other byte.
bool sixBitDecode(const std::string &text, std::string *bytes);

}  // namespace vz::server

#endif
