// The update listing: the changes that the transmitter lists in reply
// command 2, read into a plan (a new index tree and the contents to fetch).
#ifndef VEZURU_PROTOCOL_UPDATE_LISTING_H
#define VEZURU_PROTOCOL_UPDATE_LISTING_H

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/fetch_list.h"
#include "store/index_tree.h"

struct UpdateContext;

namespace vz {

struct IndexNode;
struct ProtocolDescriptor;
struct ReadBuffer;

// The most entries that one listing may count, and the most nodes that the
// new tree it builds may hold (the current index's included). A tree of that
// size is written and read back by the index file (at most 32767 children
// to a directory, which a listing is also held to) and fits a 32-bit
// process; a listing beyond it is refused with event 1012.
constexpr std::uint32_t kMaxListingEntries = 1u << 20;
// The most prefix entries (kind 5) in a row: only the last serves the
// entries that follow, and a transmitter names at most one per level of the
// tree on its way down. More end the listing with event 1012.
constexpr int kMaxPrefixesInARow = 256;

// What a listing planned for the steps of the run after it (fetch,
// signature gate, holding-index save, install: applyPlan).
struct ListingPlan {
  // False when the listing had nothing to stage: a version-12 check got
  // its answer, or prepare mode took the listing as the index.
  bool staged = false;
  const ProtocolDescriptor *descriptor = nullptr;  // the listing's version
  std::string target;                 // the reply's target text, for events
  UniqueTree newTree;                 // until installed
  FetchList fetchList;                // contents to fetch, in listing order
  NodesByChecksum localByChecksum;    // file nodes of the current index
  // Files that fetch entries refer to and that the new tree does not hold:
  // named by their whole channel path.
  std::vector<UniqueTree> keptFiles;
  int changes = 0;                    // entries that change the channel
};

// Reads the listing behind the reply header (the reader stands behind the
// command byte) into plan: reports every change, puts inline contents and
// local copies into the holding area and lists the contents to fetch; in
// prepare mode the listing becomes the index; in a check-only run it only
// counts. 0, or -1 after reporting (a stop is event 111 with
// cancelRequested set). Listing names that could reach outside the channel
// directory or into its metadata (listing_names.h), or that would name one
// file twice where the file system ignores case, end it with event 1012
// naming the path; what the listing had put into the holding area is
// removed again. Inline contents are kept only when their MD5 is the
// listed checksum; others are fetched.
int planListing(const ProtocolDescriptor *descriptor, UpdateContext *ctx, ReadBuffer *reader,
                const char *target, ListingPlan *plan);

// planListing, then applyPlan (update_transaction.h) when the plan is
// staged: a listing applied as a run applies it. 0, or -1 after reporting.
int applyUpdateListing(const ProtocolDescriptor *descriptor, UpdateContext *ctx,
                       ReadBuffer *reader, const char *target);

// Fetches the plan's list with the fetcher below. 0, or -1 after reporting.
int fetchPlan(UpdateContext *ctx, ListingPlan *plan);

// What fetches the planned contents into the holding area, with the
// arguments of getfilesTransaction (file_transfer.h): 0, or -1 after
// reporting.
using ListingFetcher = int (*)(const ProtocolDescriptor *descriptor, UpdateContext *ctx,
                               FetchList *fetchList, const NodesByChecksum *localByChecksum,
                               int allowDelta);
// Replaces the fetcher (null: getfilesTransaction) and returns the one before.
// A seam for tests; not for use while a run goes on.
ListingFetcher setListingFetcher(ListingFetcher fetcher);

}  // namespace vz

#endif
