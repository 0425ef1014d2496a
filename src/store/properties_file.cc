// The "properties.txt" format: one key=value entry per line, values escaped
// so that any byte survives, entries in ascending key order, CR LF ends.
//
// Reader rules in brief: LF and CR break lines; empty and blank-only lines
// are skipped; a line starting with '#' is a comment; the key runs to the
// first space, tab or '=' (a line break does not end it); a run of those
// separates; the value runs to an unescaped line break, with \n \r \t, \uXXXX
// (low byte kept, 0 adds nothing), backslash-newline continuations and
// backslash-anything standing for the byte itself. NUL bytes are dropped. Empty values are not
// stored; later keys win. Keys and values of any length are kept whole.
//
// Keys are written as they are, except that a backslash goes before each
// '=', space and TAB, before a line break that begins the key, and before
// a backslash that is last or comes before one of these or a backslash;
// the reader takes a backslash before one of them as that byte and any
// other backslash as itself. So every key reads back, and a file whose
// keys hold no such pair (every key the library itself makes) reads as it
// did when keys had no escapes.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/files.h"
#include "store/file_utils.h"
#include "store/properties.h"
#include "util/text.h"

namespace vz {

namespace {

constexpr int kEnd = -1;    // no more bytes
constexpr int kError = -2;  // the file could not be read

bool isBlank(int c) { return c == ' ' || c == '\t'; }
bool isLineBreak(int c) { return c == '\n' || c == '\r'; }
// The bytes a backslash escapes in a key.
bool isKeyEscaped(int c) { return c == '=' || c == '\\' || isBlank(c) || isLineBreak(c); }

// Bytes from memory.
class MemorySource {
 public:
  MemorySource(const unsigned char *bytes, std::size_t length)
      : bytes_(bytes), length_(length) {}
  int next() { return position_ < length_ ? bytes_[position_++] : kEnd; }

 private:
  const unsigned char *bytes_;
  std::size_t length_;
  std::size_t position_ = 0;
};

// Bytes from a descriptor, read in blocks.
class DescriptorSource {
 public:
  explicit DescriptorSource(int fd) : fd_(fd) {}
  int next() {
    if (position_ == filled_) {
      if (failed_) return kError;
      int count = platform::readDescriptor(fd_, block_, sizeof block_);
      if (count < 0) failed_ = true;
      if (count <= 0) return count < 0 ? kError : kEnd;
      filled_ = static_cast<std::size_t>(count);
      position_ = 0;
    }
    return block_[position_++];
  }

 private:
  int fd_;
  unsigned char block_[4096];
  std::size_t filled_ = 0;
  std::size_t position_ = 0;
  bool failed_ = false;
};

// The parser over a source, with one byte of look-back for the byte that
// ends a \u code.
template <typename Source>
class Parser {
 public:
  Parser(Source *source, HashTable *table) : source_(source), table_(table) {}

  // 0 at the end of the input, -1 when it could not be read.
  int run() {
    for (;;) {
      int c = next();
      if (c == '#') {
        if (skipComment() != 0) return -1;
        continue;
      }
      // NUL bytes are dropped wherever they are, so they also count as
      // nothing here.
      while (isBlank(c) || c == 0) c = next();
      if (c == kError) return -1;
      if (c == kEnd) return 0;
      // An empty line, or one of blanks only: a key cannot start with a line
      // break, or it would hide the next line's key.
      if (isLineBreak(c)) continue;
      if (entry(c) != 0) return -1;
    }
  }

 private:
  int next() {
    if (pushedBack_ != kEnd) {
      int c = pushedBack_;
      pushedBack_ = kEnd;
      return c;
    }
    return source_->next();
  }

  int skipComment() {
    for (;;) {
      int c = next();
      if (c == kError) return -1;
      if (c == kEnd || isLineBreak(c)) return 0;
    }
  }

  // One entry whose key starts with c.
  int entry(int c) {
    std::string key;
    while (c >= 0 && !isBlank(c) && c != '=') {
      if (c == '\\') {
        int d = next();
        if (isKeyEscaped(d)) {
          append(&key, d);
          c = next();
          continue;
        }
        append(&key, c);
        c = d;
        continue;
      }
      append(&key, c);
      c = next();
    }
    while (isBlank(c) || c == '=') c = next();
    std::string value;
    int result = readValue(c, &value);
    if (result != 0) return result;
    if (!value.empty()) hashPutText(table_, key.c_str(), value.c_str());
    return 0;
  }

  // The value starting with c, up to an unescaped line break or the end.
  int readValue(int c, std::string *value) {
    for (;; c = next()) {
      if (c == kError) return -1;
      if (c == kEnd || isLineBreak(c)) return 0;
      if (c != '\\') {
        append(value, c);
        continue;
      }
      c = next();
      switch (c) {
        case kError: return -1;
        case kEnd: return 0;  // a final backslash is dropped
        case 'n': append(value, '\n'); break;
        case 'r': append(value, '\r'); break;
        case 't': append(value, '\t'); break;
        case 'u':
          if (readCode(value) != 0) return -1;
          break;
        case '\r':
        case '\n':
          if (continueLine(c) != 0) return -1;
          break;
        default: append(value, c); break;
      }
    }
  }

  // After "\u": further u's, then up to four hex digits.
  int readCode(std::string *value) {
    int c = next();
    while (c == 'u') c = next();
    unsigned code = 0;
    for (int digits = 0; digits < 4; ++digits) {
      int digit = hexDigitValue(c);
      if (digit < 0) break;
      code = code * 16 + static_cast<unsigned>(digit);
      c = digits < 3 ? next() : kEnd;
    }
    if (c == kError) return -1;
    pushedBack_ = c;
    if ((code & 0xFF) != 0) append(value, static_cast<int>(code & 0xFF));
    return 0;
  }

  // After a backslash and the line break c: skips the LF of CR LF and the
  // blanks that begin the next line.
  int continueLine(int c) {
    int d = next();
    if (c == '\r' && d == '\n') d = next();
    while (isBlank(d)) d = next();
    if (d == kError) return -1;
    pushedBack_ = d;
    return 0;
  }

  // Texts hold no NUL: a NUL byte in the file adds nothing, as \u0000 does.
  static void append(std::string *text, int c) {
    if (c != 0) text->push_back(static_cast<char>(c));
  }

  Source *source_;
  HashTable *table_;
  int pushedBack_ = kEnd;
};

// The key as written: escaped only where the reader would otherwise end
// it, skip it or take a backslash for an escape.
void appendEscapedKey(std::string *out, const std::string &key) {
  for (std::size_t i = 0; i < key.size(); ++i) {
    char byte = key[i];
    bool escaped = byte == '=' || isBlank(byte) || (i == 0 && isLineBreak(byte)) ||
                   (byte == '\\' && (i + 1 == key.size() || isKeyEscaped(key[i + 1])));
    if (escaped) out->push_back('\\');
    out->push_back(byte);
  }
}

// The escaped form of value.
void appendEscaped(std::string *out, const char *value) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const char *p = value; *p != '\0'; ++p) {
    unsigned char byte = static_cast<unsigned char>(*p);
    switch (byte) {
      case '\t': *out += "\\t"; continue;
      case '\n': *out += "\\n"; continue;
      case '\r': *out += "\\r"; continue;
      case '\\': *out += "\\\\"; continue;
      default: break;
    }
    // A leading space or '=' would read as part of the separator.
    bool leadingSeparator = p == value && (byte == ' ' || byte == '=');
    if (byte < 0x20 || byte >= 0x7F || leadingSeparator) {
      // The byte as a signed 8-bit number widened to 16 bits.
      unsigned code = static_cast<std::uint16_t>(
          static_cast<std::int16_t>(static_cast<signed char>(byte)));
      *out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) {
        out->push_back(kHex[(code >> shift) & 0xF]);
      }
      continue;
    }
    out->push_back(static_cast<char>(byte));
  }
}

}  // namespace

void parseProperties(HashTable *table, const unsigned char *bytes,
                     std::size_t length) {
  MemorySource source(bytes, length);
  try {
    Parser<MemorySource>(&source, table).run();
  } catch (const std::bad_alloc &) {
    // Out of memory: the entries read so far stay.
  }
}

int readPropertiesFile(HashTable *table, const char *path) {
  int fd = platform::openDescriptor(path, platform::OpenMode::kRead);
  if (fd < 0) return -1;
  hashClear(table);
  DescriptorSource source(fd);
  int result;
  try {
    result = Parser<DescriptorSource>(&source, table).run();
  } catch (const std::bad_alloc &) {
    result = -1;
  }
  platform::closeDescriptor(fd);
  return result;
}

namespace {

// Writes text beside path and renames it over path once it is on disk, so
// that a crash leaves the old file or the new one, never a part of either.
int writeText(const std::string &text, const char *path) {
  std::string temporary = temporaryPathFor(path);
  int fd = openWrite(temporary.c_str());
  if (fd < 0) return -1;
  bool written = true;
  std::size_t done = 0;
  while (written && done < text.size()) {
    std::size_t chunk = std::min<std::size_t>(text.size() - done, 1 << 20);
    int count = platform::writeDescriptor(fd, text.data() + done,
                                          static_cast<int>(chunk));
    if (count <= 0) written = false;
    else done += static_cast<std::size_t>(count);
  }
  // A file that did not reach the disk whole is a failed write.
  if (platform::commitDescriptor(fd) != 0) written = false;
  if (platform::closeDescriptor(fd) != 0) written = false;
  if (!written || replaceFile(temporary.c_str(), path) != 0) {
    platform::removeFile(temporary.c_str());
    return -1;
  }
  return 0;
}

}  // namespace

std::string formatProperties(HashTable *table) {
  std::vector<std::string> keys;
  HashCursor cursor;
  hashIterBegin(&cursor, table);
  while (void *key = hashIterNext(&cursor)) {
    keys.emplace_back(static_cast<const char *>(key));
  }
  // Ascending byte order, as strcmp orders.
  std::sort(keys.begin(), keys.end(), [](const std::string &a, const std::string &b) {
    return std::strcmp(a.c_str(), b.c_str()) < 0;
  });
  std::string text;
  for (const std::string &key : keys) {
    const char *value = hashGetText(table, key.c_str());
    if (value == nullptr) continue;
    // A key that begins with '#' gets one leading blank, which the reader
    // skips, so the line does not read as a comment.
    if (key[0] == '#') text.push_back(' ');
    appendEscapedKey(&text, key);
    text.push_back('=');
    appendEscaped(&text, value);
    text += "\r\n";
  }
  return text;
}

int writePropertiesFile(HashTable *table, const char *path) {
  std::string text;
  try {
    text = formatProperties(table);
  } catch (const std::bad_alloc &) {
    return -1;
  }
  return writeText(text, path);
}

}  // namespace vz
