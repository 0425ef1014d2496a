// The bytes that name a listing's records and mark a listed file's content
// as inline: written by the transmitter, read by the update.
#ifndef VEZURU_PROTOCOL_LISTING_RECORDS_H
#define VEZURU_PROTOCOL_LISTING_RECORDS_H

#include <cstdint>

namespace vz::listing {

// The kind byte of a record.
constexpr std::uint8_t kNewFile = 1;
constexpr std::uint8_t kNewDirectory = 2;
constexpr std::uint8_t kChangedFile = 3;
constexpr std::uint8_t kRemovedPath = 4;
constexpr std::uint8_t kPrefix = 5;

// Bits of a file record's attributes: its content follows in the listing,
// as a listed file or as an excluded one.
constexpr std::uint16_t kInlineContent = 0x4000;
constexpr std::uint16_t kInlineExcluded = 0x8000;

}  // namespace vz::listing

#endif
