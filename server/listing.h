// Update listings: the changes that turn a client's tree into a version's,
// encoded as the client reads them after reply command 2.
#ifndef VEZURU_SERVER_LISTING_H
#define VEZURU_SERVER_LISTING_H

#include <cstdint>
#include <string>

#include "server/store.h"

namespace vz::server {

struct ListingOptions {
  // Files of at most this many bytes go inline; -1: none.
  std::int64_t inlineMax = -1;
  // Inline bytes one listing carries at most; later files are fetched.
  std::uint64_t inlineBudget = 4u << 20;
};

struct ListingSummary {
  std::uint32_t entries = 0;   // counted entries (prefixes not included)
  std::uint32_t inlined = 0;
  std::uint64_t contentBytes = 0;
};

// The listing body (everything after the command byte) that turns client
// (null: a client that has nothing) into server, for a client of the given
// protocol version; server is already in that version's view. Contents to
// inline are read from the store. false with *error when one cannot be.
bool encodeListing(const IndexNode *client, const IndexNode *server, int version,
                   const Store &store, const ListingOptions &options, std::string *body,
                   ListingSummary *summary, std::string *error);

// True when the two trees list the same files with the same checksums and
// modes (a client that needs nothing).
bool sameTrees(const IndexNode *a, const IndexNode *b);

}  // namespace vz::server

#endif
