/*
 * Judges channel paths one component at a time. listingPathIsSafe and pathCollidesInCase share the
 * walk in eachComponent, whose visitor returns false to stop it; the first looks at the text
 * alone, while the second and findCaseCollision compare names with an index tree. Short names and
 * case folding are asked of the platform, so the same path can pass on one system and fail on
 * another. No state is kept between calls.
 */
#include "protocol/listing_names.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/name_case.h"
#include "store/index_tree.h"
#include "util/text.h"

namespace vz {

namespace {

// The unsigned type matters: as a signed char, a byte from 0x80 up would be negative and count as
// a control byte. The 0x20 test comes first because strchr would find a zero byte at the end of
// its string.
bool isForbiddenByte(unsigned char c) {
  return c < 0x20 || std::strchr("\\:*?\"<>|", c) != nullptr;
}

// COM and LPT take a digit or, in the Windows code page, a superscript
// one, two or three.
bool isPortSuffix(unsigned char c) {
  return (c >= '0' && c <= '9') || c == 0xB9 || c == 0xB2 || c == 0xB3;
}

// Windows opens a device for these names whatever the directory and
// extension: "nul.txt" and "con .txt" are the null device and the console
// too.
bool isDeviceName(std::string_view component) {
  // Cutting at the first dot, not the last, reduces "nul.tar.gz" to "nul"; blanks left before the
  // dot go next, so "con .txt" ends as "con".
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.remove_suffix(1);
  static const char *const kDevices[] = {"CON",    "PRN",    "AUX",    "NUL",
                                         "CLOCK$", "CONIN$", "CONOUT$"};
  for (const char *device : kDevices) {
    if (textEqualsNoCase(base, device)) return true;
  }
  // The size must be exactly 4, so "COM1" matches while "COM" and "COM10" stay ordinary names.
  if (base.size() == 4 && isPortSuffix(static_cast<unsigned char>(base[3]))) {
    std::string_view stem = base.substr(0, 3);
    return textEqualsNoCase(stem, "COM") || textEqualsNoCase(stem, "LPT");
  }
  return false;
}

bool isShortNameByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The component must not be empty, since back() is read without a test; eachComponent skips empty
// ones before it calls the visitor.
bool isSafeComponent(std::string_view component) {
  if (component == "." || component == "..") return false;
  // Windows drops trailing dots and blanks: "a." would be "a", "..." the
  // directory itself.
  if (component.back() == '.' || component.back() == ' ') return false;
  for (char c : component) {
    if (isForbiddenByte(static_cast<unsigned char>(c))) return false;
  }
  if (isDeviceName(component) || isMetadataName(component)) return false;
  return !(platform::fileNamesHaveShortAliases() && looksLikeShortName(component));
}

// Calls visit(component) for every non-empty component of path until it
// returns false; false then.
template <typename Visit>
bool eachComponent(std::string_view path, Visit visit) {
  while (!path.empty()) {
    // For "a//b/" the visitor gets "a" and "b": the empty piece between the slashes is skipped,
    // and after the last slash the rest is empty, which ends the loop. Without a slash, substr
    // takes all that is left.
    std::size_t slash = path.find('/');
    std::string_view component = path.substr(0, slash);
    if (!component.empty() && !visit(component)) return false;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

}  // namespace

bool isMetadataName(std::string_view component) {
  while (!component.empty() && (component.back() == '.' || component.back() == ' ')) {
    component.remove_suffix(1);
  }
  constexpr std::string_view kRoot = ".tidewell";
  if (component.size() < kRoot.size() ||
      !textEqualsNoCase(component.substr(0, kRoot.size()), kRoot)) {
    return false;
  }
  // The byte after the root decides: ".Tidewell.old" is metadata, ".tidewell-old" is not. The size
  // is compared first, so the index stays inside the component.
  return component.size() == kRoot.size() || component[kRoot.size()] == '.';
}

bool looksLikeShortName(std::string_view component) {
  std::size_t dot = component.find('.');
  std::string_view base = component.substr(0, dot);
  // A second dot rules the form out even when the length fits: "a~1.b.c" has the three-byte
  // extension "b.c" and is refused here. A name without a dot has no extension to check.
  if (dot != std::string_view::npos) {
    std::string_view extension = component.substr(dot + 1);
    if (extension.empty() || extension.size() > 3 ||
        extension.find('.') != std::string_view::npos) {
      return false;
    }
  }
  if (base.size() < 3 || base.size() > 8) return false;
  // The last '~' counts, so "a~b~1" is read as "a~b" with the number 1. A '~' in first place
  // leaves no stem and does not match.
  std::size_t tilde = base.rfind('~');
  if (tilde == std::string_view::npos || tilde == 0) return false;
  std::string_view tail = base.substr(tilde + 1);
  // Windows numbers its short names ("~1" to "~999999"); Wine names them by
  // a hash of three letters or digits.
  bool numbered = !tail.empty() && tail[0] != '0' &&
                  tail.find_first_not_of("0123456789") == std::string_view::npos;
  // The loop can only clear the flag that the length set. "ab~012" is no number because of its
  // leading zero, yet still matches as three letters or digits.
  bool hashed = tail.size() == 3;
  for (char c : tail) hashed = hashed && isShortNameByte(static_cast<unsigned char>(c));
  return numbered || hashed;
}

bool listingPathIsSafe(std::string_view path) {
  if (path.empty() || path.size() > kMaxListingPath || path.front() == '/') return false;
  bool anyComponent = false;
  bool safe = eachComponent(path, [&](std::string_view component) {
    anyComponent = true;
    return isSafeComponent(component);
  });
  return safe && anyComponent;
}

// Walks the tree with a stack of directories instead of recursion. In each one the folded names
// are sorted, which puts equal ones side by side, so comparing neighbours is enough. The search
// ends at the first pair; first and second are written only then.
bool findCaseCollision(const IndexNode *tree, std::string *first, std::string *second) {
  if (tree == nullptr || !platform::fileNamesIgnoreCase()) return false;
  std::vector<const IndexNode *> pending{tree};
  std::vector<std::pair<std::string, int>> folded;
  while (!pending.empty()) {
    const IndexNode *directory = pending.back();
    pending.pop_back();
    folded.clear();
    for (int i = 0; i < directory->childCount; ++i) {
      const IndexNode *child = directory->children[i];
      if (treeIsDirectory(child)) pending.push_back(child);
      // The child's index travels with its folded name, because sorting loses the order of the
      // children and the paths are built from the nodes.
      folded.emplace_back(platform::foldedFileName(child->name != nullptr ? child->name : ""), i);
    }
    std::sort(folded.begin(), folded.end());
    for (std::size_t i = 1; i < folded.size(); ++i) {
      if (folded[i].first != folded[i - 1].first) continue;
      *first = treePath(directory->children[folded[i - 1].second]);
      *second = treePath(directory->children[folded[i].second]);
      return true;
    }
  }
  return false;
}

// Follows path down the tree by exact names. With "Data" in the tree, "data/x" collides at its
// first component, while "Data/x" goes on to compare "x" with the children of "Data".
bool pathCollidesInCase(const IndexNode *tree, std::string_view path) {
  if (tree == nullptr || !platform::fileNamesIgnoreCase()) return false;
  const IndexNode *directory = tree;
  return !eachComponent(path, [&](std::string_view component) {
    // Below a component that the tree lacks, or under a file, there are no siblings to collide
    // with, so the remaining components pass.
    if (directory == nullptr || !treeIsDirectory(directory)) return true;
    std::string name(component);
    std::string folded = platform::foldedFileName(name);
    const IndexNode *same = nullptr;
    for (int i = 0; i < directory->childCount; ++i) {
      const IndexNode *child = directory->children[i];
      if (std::strcmp(child->name, name.c_str()) == 0) {
        same = child;
      } else if (platform::foldedFileName(child->name) == folded) {
        // Returning false stops the walk, which the negation outside turns into a collision. This
        // holds even if another child matches the name exactly.
        return false;
      }
    }
    directory = same;
    return true;
  });
}

}  // namespace vz
