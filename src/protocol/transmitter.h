// Where the transmitter is, which host a run connects to, under which names
// the channel is asked for, and who the client is.
#ifndef VEZURU_PROTOCOL_TRANSMITTER_H
#define VEZURU_PROTOCOL_TRANSMITTER_H

#include <cstdint>
#include <string>

struct UpdateContext;

namespace vz {

// Fills transmitter, transmitterHost/Port, channelPath/Name/UrlPath,
// connectHost/Port, usingRepeater and clientId from the properties (making
// and storing a client identity when there is none). 0, or -1 after
// reporting 1025, 1004, 1026 or 1001; fields already set then stay.
int resolveTransmitter(UpdateContext *ctx);

// A new client identity, not negative, mixed from chance, the user, the
// system and metaDir.
std::int64_t makeClientId(const std::string &metaDir);

// Every byte other than A-Z, a-z, 0-9 and '_' replaced by '_'.
std::string channelNameOf(const std::string &path);
// A-Z, a-z, 0-9, '-', '_', '.', '*' stay; a space becomes '+'; every other
// byte becomes '%' and two lower-case hexadecimal digits.
std::string formEncode(const std::string &text);
// The channel path with each '/'-separated segment form-encoded.
std::string channelUrlPathOf(const std::string &path);

}  // namespace vz

#endif
