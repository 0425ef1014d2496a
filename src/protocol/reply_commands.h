// The command byte of an update, getfiles or redirect reply, and the kinds
// and flags of a getfiles reply's file records: written by the transmitter,
// read by the update, the file transfer and the redirect.
#ifndef VEZURU_PROTOCOL_REPLY_COMMANDS_H
#define VEZURU_PROTOCOL_REPLY_COMMANDS_H

#include <cstdint>

namespace vz::reply {

// Reply commands, with the fields that follow them.
constexpr std::uint8_t kSwitchVersion = 1;   // u16 version
constexpr std::uint8_t kListing = 2;         // an update listing
constexpr std::uint8_t kUpToDate = 3;
constexpr std::uint8_t kNoChannel = 4;
constexpr std::uint8_t kSendIndex = 5;       // the transmitter needs the whole index
constexpr std::uint8_t kNoChannelCode = 6;   // u16 code
constexpr std::uint8_t kRepeaters = 7;       // a repeater list
constexpr std::uint8_t kFileData = 9;        // file records
constexpr std::uint8_t kError = 10;          // u32 code, string text
constexpr std::uint8_t kCheckResult = 11;    // u32, u32; file records outside a check
constexpr std::uint8_t kCommandTwelve = 12;  // only reported, with the channel path

// The kind byte of a file record: the content from an offset, a delta
// against an old version, or a delta whose output starts at an offset.
constexpr std::uint8_t kContentRecord = 1;
constexpr std::uint8_t kDeltaRecord = 2;
constexpr std::uint8_t kDeltaFromOffsetRecord = 3;

// A file record's flag: its data is a raw deflate stream.
constexpr std::uint16_t kCompressedRecord = 0x0001;

}  // namespace vz::reply

#endif
