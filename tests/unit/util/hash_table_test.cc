/*
 * Checks the chained hash table through its calls and, where the layout matters, by reading its
 * bucket array directly. The text tests share a fixture that creates a table before each test and
 * destroys it afterwards. The order tests use small integers dressed up as pointers, so that a
 * key's bucket can be worked out by hand. Growth steps, chain order and hash values are asserted
 * exactly, so a change to any of them fails here even when lookups still succeed.
 */
#include "util/hash_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "util/text.h"

namespace vz {
namespace {

// Stops at the first null that hashIterNext returns, so a null key would cut the list short. The
// keys must be C strings, because each is copied into a std::string.
std::vector<std::string> keysInOrder(HashTable *table) {
  std::vector<std::string> keys;
  HashCursor cursor;
  hashIterBegin(&cursor, table);
  while (void *key = hashIterNext(&cursor)) keys.emplace_back(static_cast<char *>(key));
  return keys;
}

class TextTable : public testing::Test {
 protected:
  HashTable *table = hashCreateText();
  ~TextTable() override { hashDestroy(table); }
};

TEST_F(TextTable, GrowsAtTheThresholdTo2NPlus1Buckets) {
  for (int i = 0; i < 10; i++) hashPutText(table, std::to_string(i).c_str(), "v");
  EXPECT_EQ(table->bucketCount, 10);
  EXPECT_EQ(table->threshold, 10);
  // The put that finds the count equal to the threshold makes the table grow: the 11th key takes
  // it from 10 buckets to 21, and the 22nd from 21 to 43.
  hashPutText(table, "10", "v");
  EXPECT_EQ(table->bucketCount, 21);
  EXPECT_EQ(table->threshold, 21);
  for (int i = 11; i < 22; i++) hashPutText(table, std::to_string(i).c_str(), "v");
  EXPECT_EQ(table->bucketCount, 43);
  EXPECT_EQ(hashCount(table), 22);
  for (int i = 0; i < 22; i++) {
    EXPECT_STREQ(hashGetText(table, std::to_string(i).c_str()), "v");
  }
}

TEST(HashTable, ThresholdIsTruncated) {
  HashTable *table = hashCreate(10, 0.75f, stringEquals, stringHash);
  // 10 * 0.75 is 7.5, cut down to 7.
  EXPECT_EQ(table->threshold, 7);
  hashDestroy(table);
  // A missing equality function gives no table at all, whereas a missing hash function is
  // accepted, as NullHashUsesThePointer shows.
  EXPECT_EQ(hashCreate(10, 1.0f, nullptr, stringHash), nullptr);
}

TEST_F(TextTable, ReplacingKeepsCountAndTakesTheNewKeyAndValue) {
  hashPutText(table, "key", "old");
  char *newKey = textCopy("key");
  char *newValue = textCopy("new");
  // The 1 after each pointer goes with a fresh copy that this test does not free; the other tests
  // pass 0 for stack, static or made-up pointers. The checks below compare addresses, so the table
  // must hold these very pointers and not the old key with a new value.
  hashPut(table, newKey, 1, newValue, 1);
  EXPECT_EQ(hashCount(table), 1);
  EXPECT_EQ(hashGet(table, "key"), newValue);
  HashCursor cursor;
  hashIterBegin(&cursor, table);
  EXPECT_EQ(hashIterNext(&cursor), newKey);
}

TEST_F(TextTable, NullValueChangesNothing) {
  char key[] = "absent";
  hashPut(table, key, 0, nullptr, 0);
  EXPECT_EQ(hashCount(table), 0);
  hashPutText(table, "present", "v");
  hashPut(table, const_cast<char *>("present"), 0, nullptr, 0);
  EXPECT_STREQ(hashGetText(table, "present"), "v");
}

TEST_F(TextTable, RemoveHandsTheValueToTheCaller) {
  hashPutText(table, "a", "1");
  char *value = static_cast<char *>(hashRemove(table, "a"));
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "1");
  // Once removed, the value is the caller's to free; the fixture's hashDestroy no longer reaches
  // it.
  std::free(value);
  EXPECT_EQ(hashCount(table), 0);
  EXPECT_EQ(hashRemove(table, "a"), nullptr);
}

TEST_F(TextTable, ClearKeepsTheBucketsAndTakesNewEntries) {
  // Fifteen puts pass the first threshold and leave 21 buckets. The 21 puts after the clear then
  // just reach the new threshold, so a count left over from before would force another growth.
  for (int i = 0; i < 15; i++) hashPutText(table, std::to_string(i).c_str(), "v");
  hashClear(table);
  EXPECT_EQ(hashCount(table), 0);
  EXPECT_EQ(table->bucketCount, 21);
  for (int i = 0; i < 21; i++) hashPutText(table, std::to_string(i).c_str(), "v");
  EXPECT_EQ(table->bucketCount, 21);
  EXPECT_TRUE(keysInOrder(table).size() == 21);
}

// Pointer keys with their own value as hash make the bucket of each key
// obvious: bucket = key % bucketCount.
std::uint32_t identityHash(const void *key) {
  // The narrowing keeps the low 32 bits, which loses nothing for the small numbers used here.
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(key));
}
// Nonzero means equal, as with stringEquals and unlike strcmp.
int samePointer(const void *a, const void *b) { return a == b; }
// The result is only compared and hashed, and must not be dereferenced. keyOf(0) is a null
// pointer, which a cursor loop would take for the end.
void *keyOf(std::uintptr_t n) { return reinterpret_cast<void *>(n); }

TEST(HashTableOrder, ChainsPushAtTheHeadAndGrowthVisitsBucketsBackwards) {
  static char value[] = "v";
  HashTable *table = hashCreate(10, 1.0f, samePointer, identityHash);
  // 3 and 13 share bucket 3; the later put heads the chain.
  for (std::uintptr_t key : {3, 13, 1}) hashPut(table, keyOf(key), 0, value, 0);
  std::vector<std::uintptr_t> order;
  HashCursor cursor;
  hashIterBegin(&cursor, table);
  while (void *key = hashIterNext(&cursor)) order.push_back(reinterpret_cast<std::uintptr_t>(key));
  EXPECT_EQ(order, (std::vector<std::uintptr_t>{1, 13, 3}));

  // Fill to the threshold, then grow to 21 buckets. Keys 0 and 21 share a
  // bucket in the new table; 21 sat in bucket 1 and 0 in bucket 0 of the old
  // one. Walking the old buckets from the last pushes 21 first, so 0 ends up
  // at the head.
  hashClear(table);
  for (std::uintptr_t key : {0, 21, 2, 4, 5, 6, 7, 8, 9, 19}) {
    hashPut(table, keyOf(key), 0, value, 0);
  }
  // The ten keys above reached the threshold without passing it, so this put is the one that grows
  // the table. 40 % 21 is 19, which keeps the new key out of bucket 0.
  hashPut(table, keyOf(40), 0, value, 0);
  ASSERT_EQ(table->bucketCount, 21);
  EXPECT_EQ(table->buckets[0]->key, keyOf(0));
  EXPECT_EQ(table->buckets[0]->next->key, keyOf(21));
  hashDestroy(table);
}

TEST(HashTableOrder, NullHashUsesThePointer) {
  static char value[] = "v";
  HashTable *table = hashCreate(10, 1.0f, samePointer, nullptr);
  hashPut(table, keyOf(7), 0, value, 0);
  // 7 % 10 is 7, so the pointer value goes in unshifted; dropping low bits first would put the key
  // in another bucket.
  EXPECT_EQ(table->buckets[7]->key, keyOf(7));
  EXPECT_EQ(hashGet(table, keyOf(7)), value);
  hashDestroy(table);
}

std::uint32_t shortHash(const std::string &text) {
  std::uint32_t h = 0;
  // Going through signed char fixes the result whether plain char is signed or not. The unsigned
  // sum wraps modulo 2^32.
  for (char c : text) h = h * 37 + static_cast<std::uint32_t>(static_cast<signed char>(c));
  return h;
}

std::uint32_t sampledHash(const std::string &text, const std::vector<int> &indexes) {
  std::uint32_t h = 0;
  // The multiplier is 39 here, not 37, and characters outside the index list have no effect on the
  // hash.
  for (int i : indexes) h = h * 39 + static_cast<std::uint32_t>(static_cast<signed char>(text[i]));
  return h;
}

TEST(StringHash, ShortAndLongTexts) {
  EXPECT_EQ(stringHash(""), 0u);
  EXPECT_EQ(stringHash("a"), 97u);
  EXPECT_EQ(stringHash("ab"), 97u * 37 + 98);
  EXPECT_EQ(stringHash("fifteen chars.."), shortHash("fifteen chars.."));

  std::string sixteen = "0123456789abcdef";
  // From 16 characters on, sampling replaces the full walk. Both lengths here step by 2, so 16
  // characters give eight samples and 17 add a ninth at index 16; texts that differ only at odd
  // positions would collide.
  EXPECT_EQ(stringHash(sixteen.c_str()), sampledHash(sixteen, {0, 2, 4, 6, 8, 10, 12, 14}));
  std::string seventeen = "0123456789abcdefg";
  EXPECT_EQ(stringHash(seventeen.c_str()),
            sampledHash(seventeen, {0, 2, 4, 6, 8, 10, 12, 14, 16}));
}

TEST(StringHash, HighBytesCountNegative) {
  // 0xE9 is 233, and 233 - 256 is -23. Likewise 0xFF below adds -1, not 255.
  EXPECT_EQ(stringHash("\xE9"), static_cast<std::uint32_t>(-23));
  EXPECT_EQ(stringHash("a\xFF"), 97u * 37 - 1);
}

TEST(StringEquals, CaseCounts) {
  EXPECT_EQ(stringEquals("abc", "abc"), 1);
  EXPECT_EQ(stringEquals("abc", "ABC"), 0);
}

}  // namespace
}  // namespace vz
