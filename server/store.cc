// The content store's layout and what reads it: the paths of contents and
// versions, channel names, and a version's tree and properties. Publishing,
// mirroring and pruning are in store_publish.cc, store_mirror.cc and
// store_prune.cc.
#include "server/store.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "io/io_handle.h"
#include "server/store_internal.h"
#include "store/file_utils.h"
#include "store/index_file.h"
#include "util/checksum.h"
#include "util/text.h"

namespace vz::server {

namespace {

bool readText(const std::string &path, std::string *text) {
  std::optional<std::string> bytes = readWholeFile(path.c_str());
  if (!bytes) return false;
  *text = std::move(*bytes);
  return true;
}

// Takes digits only, without sign or blanks. At most 18 of them keep the value below 10^18, so the
// uint64_t cannot overflow. *value is untouched on false.
bool parseNumber(const std::string &text, std::uint64_t *value) {
  if (text.empty() || text.size() > 18) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  *value = v;
  return true;
}

// Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". Lines without '=' are passed
// over, a repeated key keeps its last value, and the final line needs no newline.
void parseProperties(const std::string &text, Properties *properties) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    std::size_t eq = line.find('=');
    if (eq != std::string::npos) (*properties)[line.substr(0, eq)] = line.substr(eq + 1);
    start = end + 1;
  }
}

// Gives files the only two modes version 12 knows and clears the directory checksums, which were
// computed over the old modes. The caller must run treeRefreshChecksums afterwards, as
// versionTwelveView does.
void resetForTwelve(IndexNode *node) {
  if (!treeIsDirectory(node)) {
    node->mode = (node->mode & kNodeExcluded) ? 0x23 : 3;
    return;
  }
  node->checksum = Checksum{0, 0};
  for (int i = 0; i < node->childCount; i++) resetForTwelve(node->children[i]);
}

}  // namespace

// Appends to *names and then sorts the whole vector. When the directory cannot be listed it
// returns false and leaves *names as it was.
bool sortedNames(const std::string &dir, std::vector<std::string> *names) {
  std::optional<std::vector<std::string>> listed = listDirectory(dir.c_str());
  if (!listed) return false;
  for (std::string &name : *listed) names->push_back(std::move(name));
  std::sort(names->begin(), names->end());
  return true;
}

// Null when the file cannot be opened or read as an index.
Tree readIndex(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  IoHandle *in = ioOpenFile(fd);
  Tree tree(in != nullptr ? indexRead(in) : nullptr);
  ioClose(in);
  if (tree) treeRefreshChecksums(tree.get());
  return tree;
}

// Adds to *hexes without clearing it, so several trees can be gathered into one set; a content
// used by more than one file appears once.
void collectContents(const IndexNode *node, std::set<std::string> *hexes) {
  if (!treeIsDirectory(node)) {
    hexes->insert(hexText(node->checksum));
    return;
  }
  for (int i = 0; i < node->childCount; i++) collectContents(node->children[i], hexes);
}

Store::Store(std::string root) : root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

// A checksum whose hex begins with "ab" lies in contents/ab/ under its full 32 digits.
std::string Store::contentPath(const Checksum &checksum) const {
  std::string hex = hexText(checksum);
  return root_ + "/contents/" + hex.substr(0, 2) + "/" + hex;
}

bool Store::validChannel(const std::string &channel) {
  if (channel.empty() || channel.size() > static_cast<std::size_t>(kMaxChannelPath) ||
      channel.find('\0') != std::string::npos)
    return false;
  // Looks at one component per round. A leading, doubled or trailing '/' produces an empty part
  // and is refused, so "a/" fails on its second round.
  std::size_t start = 0;
  while (true) {
    std::size_t end = channel.find('/', start);
    std::string part = channel.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

std::string Store::channelDir(const std::string &channel) const {
  return root_ + "/channels/" + encodeChannelName(channel);
}
std::string Store::currentPath(const std::string &channel) const {
  return channelDir(channel) + "/current";
}
std::string Store::versionDir(const std::string &channel, std::uint64_t version) const {
  return channelDir(channel) + "/versions/" + std::to_string(version);
}

// Directories whose name does not decode, or that have no readable current version, are left out.
// A missing channels directory gives an empty list.
std::vector<std::string> Store::channels() const {
  std::vector<std::string> names, out;
  sortedNames(root_ + "/channels", &names);
  for (const std::string &name : names) {
    std::string channel;
    std::uint64_t v;
    if (decodeChannelName(name, &channel) && current(channel, &v)) out.push_back(channel);
  }
  // Sorting by encoded name is not sorting by path: "a%2Fb" comes before "a-b", but "a/b" comes
  // after it.
  std::sort(out.begin(), out.end());
  return out;
}

// Names that are not plain numbers are ignored.
std::vector<std::uint64_t> Store::versions(const std::string &channel) const {
  std::vector<std::string> names;
  std::vector<std::uint64_t> out;
  sortedNames(channelDir(channel) + "/versions", &names);
  for (const std::string &name : names) {
    std::uint64_t v;
    if (parseNumber(name, &v)) out.push_back(v);
  }
  // The names came in text order, with "10" before "9"; this puts the numbers in ascending order.
  std::sort(out.begin(), out.end());
  return out;
}

// Only line ends at the end of the text are tolerated. An empty file or any other character makes
// parseNumber fail, and the channel then counts as having no current version.
bool Store::current(const std::string &channel, std::uint64_t *version) const {
  std::string text;
  if (!readText(currentPath(channel), &text)) return false;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return parseNumber(text, version);
}

Tree Store::loadTree(const std::string &channel, std::uint64_t version) const {
  return readIndex(versionDir(channel, version) + "/index.vlm");
}

// Entries are merged into *properties: keys already there stay unless the file has them too.
bool Store::loadProperties(const std::string &channel, std::uint64_t version,
                           Properties *properties) const {
  std::string text;
  if (!readText(versionDir(channel, version) + "/properties.txt", &text)) return false;
  parseProperties(text, properties);
  return true;
}

// Works on a copy, so the given tree keeps its modes and checksums.
Tree versionTwelveView(const IndexNode *tree) {
  Tree copy(treeCopy(tree, 0));
  resetForTwelve(copy.get());
  treeRefreshChecksums(copy.get());
  return copy;
}

// '%' is itself escaped, as %25, which keeps the encoding reversible. "a/b c" becomes "a%2Fb%20c".
std::string encodeChannelName(const std::string &channel) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: with a signed char, bytes from 0x80 up would give negative indexes
  // into kHex.
  for (unsigned char c : channel) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Accepts a name only if every '%' has two hex digits after it and the result is a valid channel
// path. On false, *channel may hold part of the name.
bool decodeChannelName(const std::string &name, std::string *channel) {
  channel->clear();
  for (std::size_t i = 0; i < name.size(); i++) {
    if (name[i] != '%') {
      channel->push_back(name[i]);
      continue;
    }
    if (i + 2 >= name.size()) return false;
    int high = hexDigitValue(name[i + 1]), low = hexDigitValue(name[i + 2]);
    if (high < 0 || low < 0) return false;
    channel->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return Store::validChannel(*channel);
}

// Each pair of digits makes one byte, so "1f" gives 1 * 16 + 15 = 31. The digest is built locally,
// and *checksum changes only when every digit was good.
bool checksumFromHex(const std::string &hex, Checksum *checksum) {
  if (hex.size() != 2 * kMd5DigestSize) return false;
  unsigned char digest[kMd5DigestSize];
  for (std::size_t i = 0; i < kMd5DigestSize; i++) {
    int high = hexDigitValue(hex[2 * i]), low = hexDigitValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  *checksum = checksumOfDigest(digest);
  return true;
}

}  // namespace vz::server
