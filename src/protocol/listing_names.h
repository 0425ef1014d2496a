// The channel paths of an update listing are outside input that decides
// where files are written, moved and deleted: only paths that stay inside
// the channel directory, out of its metadata, on every platform, are taken.
// The same rules guard the paths that an application adds to the index.
#ifndef VEZURU_PROTOCOL_LISTING_NAMES_H
#define VEZURU_PROTOCOL_LISTING_NAMES_H

#include <string>
#include <string_view>

namespace vz {

struct IndexNode;

// The longest channel path of a listing entry (prefix and name).
constexpr std::size_t kMaxListingPath = 259;

// True when path (prefix + name, '/' between components) is a relative
// channel path of at most kMaxListingPath bytes with at least one component,
// none of which
//  - is "." or "..", ends in '.' or a blank (Windows drops them), or holds a
//    byte that a Windows name cannot hold (control bytes, '\\', ':', '*',
//    '?', '"', '<', '>', '|');
//  - is a Windows device name (CON, PRN, AUX, NUL, CLOCK$, CONIN$, CONOUT$,
//    COM and LPT with a digit or a superscript 1, 2 or 3), with or without
//    an extension;
//  - names a metadata directory (isMetadataName);
//  - where the file system has 8.3 short names, has the form of one
//    (looksLikeShortName): such a name may reach another entry, or the
//    metadata, under its long name.
// Empty components (a doubled or trailing '/') are allowed: the tree skips
// them.
bool listingPathIsSafe(std::string_view path);

// True when component is ".tidewell" or begins with ".tidewell." (the
// metadata directory of a suffix), in any letter case, trailing dots and
// blanks aside: the names that a channel's own scan always leaves out.
bool isMetadataName(std::string_view component);

// True when component has the form of a generated 8.3 short name: a base of
// 3 to 8 bytes ending, after its first byte, in '~' and a number ("TIDEWE~1",
// as Windows makes them) or '~' and three letters or digits ("_TID~AKD", as
// Wine does), and an extension of at most 3 bytes.
bool looksLikeShortName(std::string_view component);

// Where the file system ignores case: true when two siblings of tree have
// names that differ only in letter case (one entry on disk for two of the
// index), with their channel paths in *first and *second. Always false
// where names differing in case are different entries.
bool findCaseCollision(const IndexNode *tree, std::string *first, std::string *second);

// Where the file system ignores case: true when a component of path
// (a channel path, '/' between components) differs only in case from an
// entry that tree already has in that directory.
bool pathCollidesInCase(const IndexNode *tree, std::string_view path);

}  // namespace vz

#endif
