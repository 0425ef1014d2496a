// The properties file format, byte for byte, as written and as read.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/testing/fault_file_system.h"
#include "store/file_utils.h"
#include "store/properties.h"
#include "temp_dir.h"
#include "util/hash_table.h"

namespace vz {
namespace {

using test::TempDir;

using Entries = std::map<std::string, std::string>;

// Copies the table into a sorted map that owns its strings, so comparisons do not depend on the
// table's iteration order and the result outlives later changes to the table.
Entries entriesOf(HashTable *table) {
  Entries entries;
  HashCursor cursor;
  hashIterBegin(&cursor, table);
  while (void *key = hashIterNext(&cursor)) {
    const char *text = static_cast<const char *>(key);
    entries[text] = hashGetText(table, text);
  }
  return entries;
}

class PropertiesFile : public testing::Test {
 protected:
  ~PropertiesFile() override { hashDestroy(table); }

  // Adds to whatever the table already holds and then writes all of it. A test that calls this
  // more than once must clear the table in between, or earlier entries appear in the text.
  std::string written(const Entries &entries) {
    for (const auto &[key, value] : entries) propSet(table, key.c_str(), value.c_str());
    std::string path = dir.file("p.txt");
    EXPECT_EQ(writePropertiesFile(table, path.c_str()), 0);
    return test::readFile(path);
  }

  // Overwrites the same p.txt that written() uses. No clearing is needed before it, because a
  // successful readPropertiesFile replaces the table's contents.
  Entries read(const std::string &bytes) {
    std::string path = dir.file("p.txt");
    test::writeFile(path, bytes);
    EXPECT_EQ(readPropertiesFile(table, path.c_str()), 0);
    return entriesOf(table);
  }

  TempDir dir;
  HashTable *table = hashCreateText();
};

TEST_F(PropertiesFile, WritesSortedEntriesWithEscapesAndCrLf) {
  EXPECT_EQ(written({{"b", "x y"}, {"a", " lead"}}),
            "a=\\u0020lead\r\nb=x y\r\n");
}

// Bytes from 0x80 up are written as a signed char widened to 16 bits: 0xE9 is -23, which gives
// FFE9. The reader uses only the low byte of a code, so the value comes back as 0xE9.
TEST_F(PropertiesFile, WritesEachKindOfByteAsDocumented) {
  struct Case {
    std::string value;
    std::string text;
  } cases[] = {
      {"\t\n\r\\", "\\t\\n\\r\\\\"},
      {"\x01\x1f", "\\u0001\\u001F"},
      {"\x7f", "\\u007F"},
      {"\xe9", "\\uFFE9"},
      {"\x80\xff", "\\uFF80\\uFFFF"},
      {"a b ", "a b "},  // only a leading space is escaped
      {" ", "\\u0020"},
      {"#!~=", "#!~="},
      {"=x=", "\\u003Dx="},  // a leading '=' would be read as a separator
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Without this the table would carry over between cases; here the key is the same each time,
    // but the text must come from this case alone.
    hashClear(table);
    EXPECT_EQ(written({{"k", c.value}}), "k=" + c.text + "\r\n");
  }
}

// The empty key sorts first and is written as a bare "=4". The blank in "A b" gets a backslash
// because a plain blank ends a key when read.
TEST_F(PropertiesFile, KeysAreWrittenInByteOrder) {
  // 0xE9 sorts after 'z' as an unsigned byte.
  EXPECT_EQ(written({{"\xe9", "1"}, {"z", "2"}, {"A b", "3"}, {"", "4"}}),
            "=4\r\nA\\ b=3\r\nz=2\r\n\xe9=1\r\n");
}

// A key holding a separator byte was cut there: "reloc.a=b" came back as
// "reloc.a" with the value "b=...".
TEST_F(PropertiesFile, EveryKeyReadsBack) {
  // A backslash is doubled only where the reader would take it as an escape: before a separator, a
  // line break, another backslash or the end of the key. In two\\b the first backslash is doubled
  // and the second, before b, is not, giving three. In a\= the backslash is doubled and the '='
  // gets its own, also giving three. A line break needs escaping only at the start of a key, where
  // the reader would skip it.
  struct Case {
    std::string key;
    std::string text;  // the key as written
  } cases[] = {
      {"reloc.docs|a=b.txt", "reloc.docs|a\\=b.txt"},
      {"t\tab", "t\\\tab"},
      {" lead", "\\ lead"},
      {"C:\\dir\\temp", "C:\\dir\\temp"},  // a lone backslash stays as it is
      {"ends\\", "ends\\\\"},
      {"two\\\\b", "two\\\\\\b"},
      {"a\\=", "a\\\\\\="},
      {"\nline", "\\\nline"},
      {"in\nside", "in\nside"},
      {"==", "\\=\\="},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    hashClear(table);
    std::string text = written({{c.key, "v"}});
    EXPECT_EQ(text, c.text + "=v\r\n");
    hashClear(table);
    EXPECT_EQ(read(text), (Entries{{c.key, "v"}}));
  }
}

// Files written when keys had no escapes read as they did, for every key
// without a backslash before a separator, a line break or a backslash.
TEST_F(PropertiesFile, KeysOfOlderFilesReadAsBefore) {
  EXPECT_EQ(read("C:\\temp\\new=1\r\nreloc.docs|read?me.txt=C:\\\\x\r\n\\u0041=2\r\n"),
            (Entries{{"C:\\temp\\new", "1"}, {"reloc.docs|read?me.txt", "C:\\x"}, {"\\u0041", "2"}}));
}

TEST_F(PropertiesFile, AKeyThatBeginsWithHashIsNotWrittenAsAComment) {
  Entries entries = {{"#x", "1"}, {"y", "2"}};
  std::string text = written(entries);
  // The leading blank keeps '#' from being the first character of the line, which is what makes a
  // comment. The reader skips blanks before a key, so the key returns as "#x".
  EXPECT_EQ(text, " #x=1\r\ny=2\r\n");
  hashClear(table);
  EXPECT_EQ(read(text), entries);
}

TEST_F(PropertiesFile, EveryByteOfAValueReadsBack) {
  std::string all;
  // Starts at 1 because values pass through propSet as C strings, which a zero byte would end.
  for (int byte = 1; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  Entries entries = {{"all", all},
                     {"space", " \t lead and trail \t "},
                     {"equals", "==x"}};
  std::string text = written(entries);
  hashClear(table);
  EXPECT_EQ(read(text), entries);
}

TEST_F(PropertiesFile, ReadsTheDocumentedSyntax) {
  struct Case {
    const char *name;
    // A std::string and not a C string, because some cases hold zero bytes and give their length
    // explicitly. In the 11-byte case the first value is a lone NUL; once dropped the value is
    // empty, so only z=ab is stored.
    std::string text;
    Entries entries;
  } cases[] = {
      {"escapes", "k=a\\tb\\nc\\rd\\\\e\\=f\\qg", {{"k", "a\tb\nc\rd\\e=fqg"}}},
      {"codes", "a=\\uFFE9\nb=\\u00e9\nc=\\uuu00E9\n", {{"a", "\xe9"}, {"b", "\xe9"}, {"c", "\xe9"}}},
      {"short code ends at a non-digit", "k=\\u41G\\u9", {{"k", "AG\t"}}},
      {"a code of five digits keeps the fifth", "k=\\u00411", {{"k", "A1"}}},
      {"a zero low byte adds nothing", "k=a\\u0000b\\u100xc\\u", {{"k", "abxc"}}},
      {"a code is cut by a line break", "a=x\\u4\nb=y", {{"a", "x\x04"}, {"b", "y"}}},
      {"continuation", "key=abc\\\n   def\n", {{"key", "abcdef"}}},
      {"continuation after CR LF and CR", "k=a\\\r\n\tb\\\r  c\r\n", {{"k", "abc"}}},
      {"separators", "key  =  = value\nk2 v2\nk3\t=\tv3", {{"key", "value"}, {"k2", "v2"}, {"k3", "v3"}}},
      {"comment", "#x=1\n #x=1\n", {{"#x", "1"}}},
      {"comment runs to CR", "#c\rk=v", {{"k", "v"}}},
      {"empty values are not stored", "key=\nk2 = \t\nk3", {}},
      {"a later key wins", "key=1\r\nkey=2\r\n", {{"key", "2"}}},
      {"no final line break", "k=v", {{"k", "v"}}},
      {"empty file", "", {}},
      {"final backslash dropped", "k=ab\\", {{"k", "ab"}}},
      {"leading blanks", "  \t k=v", {{"k", "v"}}},
      {"blank-only lines are empty lines", "a=1\n   \nb=2\n\t\r\n", {{"a", "1"}, {"b", "2"}}},
      {"a key runs into the next line", "key\nmore=v", {{"key\nmore", "v"}}},
      {"empty key", "=v", {{"", "v"}}},
      {"value keeps inner and trailing blanks", "k=a b \t", {{"k", "a b \t"}}},
      {"bytes above 0x7F pass", "k\xe9=\xff\xfe", {{"k\xe9", "\xff\xfe"}}},
      {"NUL bytes are dropped", std::string("k\0e=\0\nz=a\0b", 11), {{"z", "ab"}}},
      {"a NUL in a key", std::string("k\0e=1", 6), {{"ke", "1"}}},
      {"a NUL cannot start a key", std::string("\0\r\n v=1", 7), {{"v", "1"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.text), c.entries);
  }
}

// A key or value cut to a fixed buffer shorter than these lengths would fail the comparison.
TEST_F(PropertiesFile, LongKeysAndValuesAreKeptWhole) {
  std::string key(500, 'k');
  std::string value(10000, 'v');
  Entries entries = {{key, value}};
  EXPECT_EQ(read(written(entries)), entries);
}

TEST_F(PropertiesFile, ReadEmptiesTheTableOnlyOnceTheFileIsOpen) {
  propSet(table, "old", "1");
  // A file that cannot be opened leaves "old" in the table, so a caller keeps its previous
  // properties after the -1. The next read succeeds and drops "old".
  EXPECT_EQ(readPropertiesFile(table, dir.file("missing.txt").c_str()), -1);
  EXPECT_EQ(entriesOf(table), (Entries{{"old", "1"}}));
  EXPECT_EQ(read("new=2"), (Entries{{"new", "2"}}));
}

TEST_F(PropertiesFile, FailsWhenTheFileCannotBeReadOrCreated) {
  // A directory: it cannot be opened as a file (Windows) or read (POSIX).
  EXPECT_EQ(readPropertiesFile(table, dir.path().c_str()), -1);
  propSet(table, "k", "v");
  EXPECT_EQ(writePropertiesFile(table, dir.path().c_str()), -1);
  // The writer does not create missing parent directories.
  EXPECT_EQ(writePropertiesFile(table, dir.file("no/such/p.txt").c_str()), -1);
}

TEST_F(PropertiesFile, WritingTruncatesAnOlderLongerFile) {
  std::string path = dir.file("p.txt");
  test::writeFile(path, std::string(100, 'x'));
  propSet(table, "k", "v");
  ASSERT_EQ(writePropertiesFile(table, path.c_str()), 0);
  // Five bytes replace a hundred; any leftover 'x' after the line break would show here.
  EXPECT_EQ(test::readFile(path), "k=v\r\n");
}

// The file is written beside its place and renamed over it: a write that
// fails at either change leaves the old file whole, and a leftover of a
// crash is neither read nor in the way.
TEST_F(PropertiesFile, ASaveReplacesTheFileWholeOrNotAtAll) {
  std::string path = dir.file("properties.txt");
  test::writeFile(path, "id=42\r\n");
  std::string temporary = temporaryPathFor(path.c_str());
  // The temporary name swaps the extension and stays in the same directory, so the final rename
  // does not have to cross file systems.
  EXPECT_EQ(temporary, dir.file("properties.tmp"));
  propSet(table, "id", "43");
  for (int failAt : {1, 2}) {
    SCOPED_TRACE(failAt);
    {
      // Lives only for this one save. The checks below and the successful write at the end run
      // after it is gone.
      platform::FaultFileSystem faults;
      faults.failAt(failAt);
      EXPECT_EQ(writePropertiesFile(table, path.c_str()), -1);
    }
    EXPECT_EQ(test::readFile(path), "id=42\r\n");
    EXPECT_FALSE(test::exists(temporary));
  }
  // A cut-off leftover: if the reader took it, id would be 4 and not 42. The next save overwrites
  // it and renames it away.
  test::writeFile(temporary, "id=4");
  EXPECT_EQ(readPropertiesFile(table, path.c_str()), 0);
  EXPECT_EQ(entriesOf(table), (Entries{{"id", "42"}}));
  propSet(table, "id", "44");
  ASSERT_EQ(writePropertiesFile(table, path.c_str()), 0);
  EXPECT_EQ(test::readFile(path), "id=44\r\n");
  EXPECT_FALSE(test::exists(temporary));
}

// Parsing stops at the first character that is not part of the number, so "-42abc" gives -42. The
// fallback is used when no number leads the value or the key is absent.
TEST(PropertyTable, GetInt64ReadsTheLeadingNumber) {
  HashTable *table = hashCreateText();
  struct Case {
    const char *value;
    std::int64_t expected;
  } cases[] = {
      {"1766419200123", 1766419200123LL},
      {"-42abc", -42},
      {"9223372036854775807", INT64_MAX},
      {"x1", 7},  // no number: the fallback
      {"", 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    hashPutText(table, "k", c.value);
    EXPECT_EQ(propGetInt64(table, "k", 7), c.expected);
  }
  EXPECT_EQ(propGetInt64(table, "absent", -5), -5);
  hashDestroy(table);
}

TEST(PropertyTable, TimeStampIsMillisecondsWithThreeDigitsOfThem) {
  std::string stamp = timeStampText();
  // A present-day count of milliseconds since 1970 has thirteen digits, while one of seconds has
  // ten, so a stamp in the wrong unit fails here.
  ASSERT_GE(stamp.size(), 13u);
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
  std::int64_t value = std::stoll(stamp);
  EXPECT_GT(value, 1700000000000LL);  // after 2023
}

}  // namespace
}  // namespace vz
