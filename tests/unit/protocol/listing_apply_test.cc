// The update listing read from canned bytes: the entry kinds and the prefix,
// attribute-only changes, where contents come from, check-only and prepare
// mode, the completion events, and hostile names.
#include "protocol/update_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event_log.h"
#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "platform/files.h"
#include "platform/name_case.h"
#include "protocol/fetch_list.h"
#include "protocol/protocol_descriptor.h"
#include "protocol/update_context.h"
#include "store/file_utils.h"
#include "store/holding_area.h"
#include "store/index_file.h"
#include "store/index_tree.h"
#include "temp_dir.h"
#include "test_context.h"
#include "util/checksum.h"

namespace vz {
namespace {

using test::Event;

// Listing bytes, big-endian as on the wire.
class Listing {
 public:
  // Keeps the low eight bits and returns the object, so that calls chain in the order of the
  // bytes.
  Listing &u8(unsigned v) { bytes_.push_back(static_cast<char>(v)); return *this; }
  // High byte first: 0x4003 becomes 0x40, 0x03. The wider numbers are built from this one and keep
  // the same order.
  Listing &u16(unsigned v) { return u8(v >> 8).u8(v & 0xFF); }
  Listing &u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
  Listing &u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v >> 32)).u32(static_cast<std::uint32_t>(v)); }
  // A 16-bit length and then the bytes without a terminator, so a name can carry a zero byte
  // inside it.
  Listing &text(const std::string &s) { u16(static_cast<unsigned>(s.size())); bytes_ += s; return *this; }
  Listing &raw(const std::string &s) { bytes_ += s; return *this; }
  // A file entry of kind 1 or 3 with version 13/14 attributes.
  Listing &file(unsigned kind, const std::string &name, const std::string &content,
                unsigned attributes = 3) {
    Checksum c = checksumOf(content.data(), content.size());
    u8(kind).text(name).u64(c.first).u64(c.second).u32(static_cast<std::uint32_t>(content.size()));
    u16(attributes);
    // Either of the two top bits means that the content follows inline, as a 32-bit length and the
    // bytes. So 0x4003 and 0x8003 carry content, while 3 and 7 do not.
    if (attributes & 0xC000) u32(static_cast<std::uint32_t>(content.size())).raw(content);
    return *this;
  }
  const std::string &bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// What record saw, and the event code it answers with a stop. The default 0 matches none of the
// codes these tests expect.
struct Calls {
  std::vector<Event> events;
  int stopAt = 0;
};

// The event is stored before the answer is given, so the event that stops an update is itself in
// the list. A null message is stored as an empty one, which lets events be compared as plain
// strings.
int VEZURU_CALL record(int code, const char *message, void *data) {
  auto *calls = static_cast<Calls *>(data);
  calls->events.push_back({code, message != nullptr ? message : ""});
  return code == calls->stopAt ? 1 : 0;
}

// What the test fetcher was given.
struct Fetched {
  // Holds copies, because the tests look at them after applyUpdateListing has returned.
  std::string path;
  std::int32_t size, offset;
};
// Global because the fetcher's parameters have no place for a test's own data. Entries are
// appended, so TearDown clears them, as does a test that applies several listings.
std::vector<Fetched> fetched;
// Returning -1 makes the whole listing fail, so a test with this fetcher expects -1 even where the
// listing itself is in order.
int recordFetches(const ProtocolDescriptor *, UpdateContext *, FetchList *list,
                  const NodesByChecksum *, int) {
  for (const FetchEntry &entry : *list) fetched.push_back({entry.path(), entry.size(), entry.offset});
  return -1;  // nothing is fetched: the listing ends here
}

// Each test gets a directory of its own with an empty saved index and a context whose events go to
// calls. A test that needs other flags, or a new context for each case, calls open again.
class ListingTest : public testing::Test {
 protected:
  void SetUp() override { open(0); }
  void TearDown() override {
    close();
    setListingFetcher(nullptr);
    fetched.clear();
  }

  void open(unsigned flags) {
    // A repeated open ends the context before it; on the first call from SetUp there is none yet.
    if (ctx != nullptr) vlmTermUpdate(ctx);
    ctx = test::openContext(dir.path(), flags, record, &calls);
    ASSERT_NE(ctx, nullptr);
    platform::makeDirectory(ctx->metaDir.c_str());
    // Memory and disk start with the same empty index. The bytes of the file are kept so that a
    // test can show that a refused listing left the index as it was.
    ctx->index.reset(treeNewDirectory(nullptr, 0));
    ASSERT_EQ(indexSave(ctx, ctx->index.get(), ctx->indexPath), 0);
    emptyIndex = test::readFile(ctx->indexPath);
  }
  void close() {
    // apply sets reader and handle back to null after freeing them, so at the end of a test these
    // two calls get null.
    rdFree(reader);
    ioClose(handle);
    reader = nullptr;
    handle = nullptr;
    vlmTermUpdate(ctx);
    ctx = nullptr;
  }

  // A local file of the channel, listed in the index.
  void local(const std::string &path, const std::string &content) {
    test::writeFile(dir.file(path), content);
    Checksum c = checksumOf(content.data(), content.size());
    // Only the index in memory changes. A test that needs the entry on disk too has to call
    // indexSave itself.
    treeInsert(ctx->index, path.c_str(), treeNewFile(c, 3, content.size(), 0));
  }

  // Runs one listing through a real file and reader, in the layout of the given version. The name
  // "host:80" is what the events 111 and 1012 carry when they name the source and not an entry.
  int apply(const Listing &listing, int version = 14) {
    std::string path = dir.file("listing.bin");
    test::writeFile(path, listing.bytes());
    handle = ioOpenFile(openRead(path.c_str()));
    reader = rdNew(handle);
    int result = applyUpdateListing(descriptorFor(version), ctx, reader, "host:80");
    rdFree(reader);
    ioClose(handle);
    reader = nullptr;
    handle = nullptr;
    // The listing stands in the same directory that is being updated, so it is removed before the
    // test looks at the result.
    std::remove(path.c_str());
    return result;
  }

  // The path follows from the checksum of the content asked for, not from what the file holds, so
  // a test can put other bytes under the name of a given content.
  std::string held(const std::string &content) {
    Checksum c = checksumOf(content.data(), content.size());
    std::string path = holdingFilePath(ctx, c);
    return path.c_str();
  }

  // Both code and message must match exactly, at any position. Tests that care about the order use
  // codes or look at the last event.
  bool saw(int code, const std::string &message) {
    for (const Event &e : calls.events) {
      if (e == Event{code, message}) return true;
    }
    return false;
  }
  std::vector<int> codes() {
    std::vector<int> out;
    for (const Event &e : calls.events) out.push_back(e.code);
    return out;
  }

  test::TempDir dir;
  std::string emptyIndex;
  Calls calls;
  UpdateContext *ctx = nullptr;
  IoHandle *handle = nullptr;
  ReadBuffer *reader = nullptr;
};

TEST_F(ListingTest, NoEntriesIsUpToDate) {
  // A listing opens with two 32-bit numbers, of which the second counts the entries.
  EXPECT_EQ(apply(Listing().u32(0).u32(0)), 0);
  EXPECT_EQ(codes(), (std::vector<int>{108, 110}));
  EXPECT_FALSE(test::exists(ctx->holdingPath));
}

TEST_F(ListingTest, NoEntriesWithKeepAttributesInstallsTheSameTree) {
  open(KEEP_ATTRIBUTES);
  EXPECT_EQ(apply(Listing().u32(0).u32(0)), 0);
  EXPECT_FALSE(saw(108, ""));
  // With this flag an empty listing still goes through event 105 and an install, where the plain
  // case above ends after 108 and 110.
  EXPECT_TRUE(saw(105, "0/0/100%"));
  EXPECT_EQ(calls.events.back(), (Event{110, ""}));
  EXPECT_TRUE(test::exists(ctx->undoLogPath));  // the install swapped the indexes
}

TEST_F(ListingTest, ADeclinedUpdateLeavesNoHoldingIndex) {
  open(KEEP_ATTRIBUTES);
  // The stop answer to 105 is how the update is declined; it ends with -1 and event 111.
  calls.stopAt = 105;
  EXPECT_EQ(apply(Listing().u32(0).u32(0)), -1);
  EXPECT_EQ(calls.events.back(), (Event{111, "host:80"}));
  // A holding index left behind would make the next run's repair install
  // what was declined.
  EXPECT_FALSE(test::exists(ctx->holdingPath));
  EXPECT_EQ(vlmIsRepairNeeded(ctx), 0);
}

TEST_F(ListingTest, PrefixesJoinNamesAndAnEmptyOneResets) {
  Listing listing;
  // Kind 5 sets the prefix: "a/b" and "c" give a/b/c, and after the empty prefix "d" stands at the
  // top. The count is 3 for the two directories and the unknown kind below, since prefixes are not
  // counted.
  listing.u32(0).u32(3).u8(5).text("a/b").u8(2).text("c").u8(5).text("").u8(2).text("d");
  listing.u8(9);  // an unknown kind: nothing follows it, and it counts
  EXPECT_EQ(apply(listing), 0);
  EXPECT_TRUE(saw(202, "a/b/c"));
  EXPECT_TRUE(saw(202, "d"));
  EXPECT_NE(treeFind(ctx->index.get(), "a/b/c"), nullptr);
  EXPECT_NE(treeFind(ctx->index.get(), "d"), nullptr);
  EXPECT_TRUE(platform::isDirectory(dir.file("a/b/c").c_str()));
}

TEST_F(ListingTest, OneFetchPerContentAndTheFirstPathWins) {
  setListingFetcher(recordFetches);
  Listing listing;
  // Equal contents have equal checksums, so the second file adds no fetch of its own.
  listing.u32(10).u32(2).file(1, "one", "same bytes").file(1, "two", "same bytes");
  EXPECT_EQ(apply(listing), -1);
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].path, "one");
  EXPECT_EQ(fetched[0].offset, 0);
}

// A fetch planned for a file stays as it was planned, with its listed
// path, when later entries of the listing replace or remove the file.
TEST_F(ListingTest, AFetchKeepsItsPathWhenTheListingDropsTheFile) {
  struct Entry {
    unsigned kind;
    const char *name;
    const char *content;  // files only
  };
  // The fetches depend on content as well as path: "listed again" brings a second checksum and
  // gives a/f twice, while "listed again alike" repeats the first and gives it once.
  struct Case {
    const char *what;
    std::vector<Entry> entries;
    std::vector<std::string> fetchedPaths;
  } cases[] = {
      {"the file removed", {{1, "a/f", "one"}, {4, "a/f", ""}}, {"a/f"}},
      {"its directory removed", {{1, "a/f", "one"}, {1, "a/g", "two"}, {4, "a", ""}},
       {"a/f", "a/g"}},
      {"listed again", {{1, "a/f", "one"}, {1, "a/f", "two"}}, {"a/f", "a/f"}},
      {"listed again alike", {{1, "a/f", "one"}, {3, "a/f", "one"}}, {"a/f"}},
      {"a directory in its place", {{1, "a/f", "one"}, {2, "a/f", ""}}, {"a/f"}},
      {"its directory listed anew", {{1, "a/f", "one"}, {2, "a", ""}}, {"a/f"}},
      {"a file below it", {{1, "a", "one"}, {1, "a/g", "two"}}, {"a", "a/g"}},
      {"a path with empty components", {{1, "b//c/", "one"}, {4, "b", ""}}, {"b//c/"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new context gives each case an empty index, so that no file of the case before is already
    // listed.
    open(0);
    fetched.clear();
    setListingFetcher(recordFetches);
    Listing listing;
    listing.u32(0).u32(static_cast<std::uint32_t>(c.entries.size()));
    for (const Entry &e : c.entries) {
      // Kinds 1 and 3 carry checksum, size and attributes after the name; the others used here end
      // with the name.
      if (e.kind == 1 || e.kind == 3) {
        listing.file(e.kind, e.name, e.content);
      } else {
        listing.u8(e.kind).text(e.name);
      }
    }
    EXPECT_EQ(apply(listing), -1);
    std::vector<std::string> paths;
    for (const Fetched &f : fetched) paths.push_back(f.path);
    EXPECT_EQ(paths, c.fetchedPaths);
    for (const Fetched &f : fetched) EXPECT_EQ(f.size, 3);
  }
}

TEST_F(ListingTest, ContentFoundLocallyIsCopiedNotFetched) {
  local("old.txt", "hello");
  // Stopping at 105 ends the update before the install, so the copy is still in the holding area
  // to be looked at. The -1 below comes from this stop and not from the fetcher.
  calls.stopAt = 105;
  setListingFetcher(recordFetches);
  EXPECT_EQ(apply(Listing().u32(5).u32(1).file(1, "new.txt", "hello")), -1);
  EXPECT_TRUE(fetched.empty());
  EXPECT_EQ(test::readFile(held("hello")), "hello");
  EXPECT_TRUE(saw(105, "0/0/100%"));
}

TEST_F(ListingTest, AChangedLocalCopyIsFetched) {
  local("old.txt", "hello");
  // The index still lists the checksum of "hello" and the length is still 5, so only reading the
  // file's bytes shows that it no longer fits.
  test::writeFile(dir.file("old.txt"), "jello");
  setListingFetcher(recordFetches);
  EXPECT_EQ(apply(Listing().u32(5).u32(1).file(1, "new.txt", "hello")), -1);
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].path, "new.txt");
}

TEST_F(ListingTest, HeldContentIsKeptOrResumed) {
  std::string whole(5000, 'w');
  std::string complete = "complete content";
  platform::makeDirectory(ctx->cacheDir.c_str());
  // 1000 of the 5000 bytes are held. The fetch resumes at 960, a little before the end of the held
  // part, and its size stays that of the whole file.
  test::writeFile(held(whole), std::string(1000, 'w'));
  test::writeFile(held(complete), std::string(complete.size(), '?'));  // length decides
  local("b.txt", "old");
  setListingFetcher(recordFetches);
  Listing listing;
  listing.u32(0).u32(2).file(1, "a.txt", whole).file(3, "b.txt", complete);
  EXPECT_EQ(apply(listing), -1);
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].path, "a.txt");
  EXPECT_EQ(fetched[0].offset, 960);
  EXPECT_EQ(fetched[0].size, 5000);
}

TEST_F(ListingTest, InlineContentIsHeld) {
  calls.stopAt = 105;
  // The attribute 0x4000 puts the three bytes into the listing itself. They are held like fetched
  // ones and count in bytesFetched.
  EXPECT_EQ(apply(Listing().u32(3).u32(1).file(1, "x", "abc", 0x4003)), -1);
  EXPECT_EQ(test::readFile(held("abc")), "abc");
  EXPECT_TRUE(saw(105, "3/3/0%"));
  EXPECT_EQ(ctx->bytesFetched, 3);
}

TEST_F(ListingTest, AttributeOnlyChange) {
  local("a.txt", "same");
  // The checksum is the one already listed and only the attributes differ, 7 against 3, so no file
  // event is sent and no content is needed.
  EXPECT_EQ(apply(Listing().u32(0).u32(1).file(3, "a.txt", "same", 7)), 0);
  EXPECT_FALSE(saw(201, "a.txt"));
  EXPECT_EQ(codes(), (std::vector<int>{108, 110}));
}

TEST_F(ListingTest, Version12CheckOnlyCountsSizes) {
  ctx->checkOnly = 1;
  Checksum c{1, 2};
  Listing listing;
  listing.u32(30).u32(3);
  // Version 12 has one byte of attributes where file() writes two, so these entries are written
  // out by hand.
  listing.u8(1).text("a").u64(c.first).u64(c.second).u32(10).u8(0);
  // Inline content (attribute byte 1) still follows the entry and is passed
  // over, so the next entry reads right.
  listing.u8(1).text("b").u64(c.first).u64(c.second).u32(20).u8(1).u32(3).raw("xyz");
  listing.u8(4).text("gone");
  EXPECT_EQ(apply(listing, 12), 0);
  // 10 + 20, which is also the total the listing opens with. Both entries have the same checksum,
  // and the second is not left out for it.
  EXPECT_EQ(ctx->updateSize, 30);
  EXPECT_TRUE(saw(203, "gone"));
  EXPECT_EQ(calls.events.back(), (Event{109, ""}));
}

TEST_F(ListingTest, CheckOnlyCountsInlineBytes) {
  ctx->checkOnly = 1;
  EXPECT_EQ(apply(Listing().u32(3).u32(1).file(1, "x", "abc", 0x4003)), 0);
  EXPECT_EQ(calls.events.back(), (Event{109, "3/3"}));
  EXPECT_EQ(ctx->updateSize, 3);
  // Checking passes over the inline bytes without holding them, so not even the directory for held
  // files is made.
  EXPECT_FALSE(test::exists(ctx->cacheDir));
}

TEST_F(ListingTest, PrepareModeTakesTheListingAsTheIndex) {
  ctx->prepareMode = 1;
  // There is no index to compare with in this mode; the one looked at below is built from the
  // listing alone.
  ctx->index.reset();
  Listing listing;
  // The file's attributes have a top bit set, so its content follows inline and must be read past
  // even though the file is excluded.
  listing.u32(3).u32(2).u8(2).text("dir").file(1, "dir/f", "abc", 0x8003);
  EXPECT_EQ(apply(listing), 0);
  EXPECT_EQ(codes(), (std::vector<int>{204, 204}));
  ASSERT_NE(ctx->index.get(), nullptr);
  IndexNode *f = treeFind(ctx->index.get(), "dir/f");
  ASSERT_NE(f, nullptr);
  // The 3 of the listing's attributes is kept and 0x20 is added.
  EXPECT_EQ(f->mode, 0x23);  // 0x8000 marks it excluded
  EXPECT_FALSE(test::exists(ctx->holdingPath));
}

TEST_F(ListingTest, AStopAnswerStops) {
  calls.stopAt = 200;
  EXPECT_EQ(apply(Listing().u32(0).u32(1).file(1, "x", "abc", 0x4003)), -1);
  EXPECT_EQ(calls.events.back(), (Event{111, "host:80"}));
  // The stop stays recorded in the context after the call has returned.
  EXPECT_EQ(ctx->cancelRequested, 1);
}

TEST_F(ListingTest, ACutListingIsAReadFailure) {
  std::string bytes = Listing().u32(0).u32(2).file(1, "x", "abc").bytes();
  // The missing byte is the last one of the first entry's attributes, so reading fails inside that
  // entry. The event names the source, since no name is at fault.
  EXPECT_EQ(apply(Listing().raw(bytes.substr(0, bytes.size() - 1))), -1);
  EXPECT_EQ(calls.events.back(), (Event{1012, "host:80"}));
}

TEST_F(ListingTest, HostileNamesAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char *prefix;  // a kind-5 entry first when not null
    std::string name;
    unsigned kind;
  } cases[] = {
      {nullptr, "../outside", 1},
      {nullptr, "a/../../outside", 2},
      {"..", "outside", 1},
      {nullptr, "/etc/outside", 1},
      {nullptr, "C:outside", 1},
      {nullptr, "a\\..\\..\\outside", 1},
      {nullptr, "file.txt:stream", 1},
      {nullptr, "CON", 1},
      {nullptr, "sub/nul.txt", 2},
      {nullptr, "com1", 1},
      {nullptr, "LPT9.log", 1},
      {nullptr, "trailing.", 1},
      {nullptr, "...", 2},
      {nullptr, std::string("a\0/../x", 7), 1},
      {nullptr, "../outside", 4},
      {"deep", std::string(255, 'n'), 1},  // prefix + name over 259 bytes
      {nullptr, "com\xB9", 1},
      {nullptr, "CLOCK$", 2},
      // The metadata, in any case, with a suffix, or nested.
      {nullptr, ".tidewell/planted.txt", 1},
      {nullptr, ".TIDEWELL/undo.vlm", 1},
      {".tidewell", "index.vlm", 1},
      {nullptr, ".tidewell.beta/properties.txt", 1},
      {nullptr, ".Tidewell.beta", 2},
      {nullptr, ".tidewell", 4},
      {nullptr, "sub/.tidewell/x", 1},
  };
  // The cases share one context without opening it anew, which works because each refused listing
  // has to leave the directory and the index as they were.
  for (const Case &c : cases) {
    // The expected message is the joined path, prefix included. For "deep" that is 4 + 1 + 255 =
    // 260 bytes, one over the limit.
    std::string path = (c.prefix != nullptr ? std::string(c.prefix) + "/" : "") + c.name;
    SCOPED_TRACE(path);
    calls.events.clear();
    Listing listing;
    // A good entry with inline content comes first, so that something is already held when the bad
    // name is read and its removal can be checked.
    listing.u32(0).u32(2).file(1, "fine", "abc", 0x4003);
    if (c.prefix != nullptr) listing.u8(5).text(c.prefix);
    // A file entry needs its checksum, size and attributes to be well formed; otherwise the
    // listing could fail for being cut and not for its name.
    if (c.kind == 1) listing.file(1, c.name, "evil", 0x4003);
    else listing.u8(c.kind).text(c.name);
    EXPECT_EQ(apply(listing), -1);
    ASSERT_FALSE(calls.events.empty());
    EXPECT_EQ(calls.events.back().code, 1012);
    // Messages are C strings, so the name with a zero byte inside is reported as "a".
    EXPECT_EQ(calls.events.back().message, path.substr(0, path.find('\0')));
    EXPECT_FALSE(test::exists(ctx->holdingPath));
    EXPECT_FALSE(test::exists(held("evil")));
    // What the listing held before the refused name goes with it.
    EXPECT_FALSE(test::exists(ctx->cacheDir));
    EXPECT_EQ(test::readFile(dir.file(".tidewell/index.vlm")), emptyIndex);
    EXPECT_FALSE(test::exists(dir.file(".tidewell/planted.txt")));
  }
}

TEST_F(ListingTest, ARefusedListingTakesBackOnlyWhatItHeld) {
  platform::makeDirectory(ctx->cacheDir.c_str());
  // Held before the listing is read. Emptying the whole holding area on a refusal would lose this
  // file, so just the content that this listing brought may go.
  test::writeFile(held("from an earlier run"), "from an earlier run");
  Listing listing;
  listing.u32(0).u32(2).file(1, "fine", "abc", 0x4003).u8(2).text("../outside");
  EXPECT_EQ(apply(listing), -1);
  EXPECT_EQ(calls.events.back(), (Event{1012, "../outside"}));
  EXPECT_FALSE(test::exists(held("abc")));
  EXPECT_EQ(test::readFile(held("from an earlier run")), "from an earlier run");
}

// Where the file system ignores case, two names that differ only in case
// are one file: such a listing is refused as a whole, naming the entry it
// brings; a change of case alone (removed and added) is taken.
TEST_F(ListingTest, NamesThatDifferOnlyInCase) {
  // The listing is judged by what it leaves as a whole: in "added before removed", A.TXT is read
  // while a.txt is still listed, and it is taken because a later entry removes a.txt.
  struct Case {
    const char *what;
    Listing listing;
    const char *refused;  // where case is ignored; null: taken everywhere
  } cases[] = {
      {"a directory over a file", Listing().u32(0).u32(1).u8(2).text("A.TXT"), "A.TXT"},
      {"a file over a directory", Listing().u32(0).u32(1).file(1, "DIR", "abc", 0x4003), "DIR"},
      {"two new files", Listing().u32(0).u32(2).file(1, "x", "abc", 0x4003).file(1, "X", "abc", 0x4003), "X"},
      {"inside a directory", Listing().u32(0).u32(1).u8(5).text("Dir").u8(2).text("new"), "Dir"},
      {"a rename in case", Listing().u32(0).u32(2).u8(4).text("a.txt").file(1, "A.TXT", "abc", 0x4003), nullptr},
      {"added before removed", Listing().u32(0).u32(2).file(1, "A.TXT", "abc", 0x4003).u8(4).text("a.txt"), nullptr},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    open(0);
    local("a.txt", "old");
    platform::makeDirectory(dir.file("dir").c_str());
    treeInsert(ctx->index, "dir", treeNewDirectory(nullptr, 0));
    // local and treeInsert changed only the index in memory, so the saved one is brought to the
    // same state before the listing is applied.
    ASSERT_EQ(indexSave(ctx, ctx->index.get(), ctx->indexPath), 0);
    calls.events.clear();
    int result = apply(c.listing);
    // The same listings run on each platform; where case counts in names, all of them must be
    // taken.
    if (c.refused != nullptr && platform::fileNamesIgnoreCase()) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(calls.events.back(), (Event{1012, c.refused}));
      EXPECT_FALSE(test::exists(ctx->cacheDir));
      EXPECT_EQ(test::readFile(dir.file("a.txt")), "old");
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(calls.events.back(), (Event{110, ""}));
    }
    test::writeFile(dir.file("a.txt"), "");
    // Which spellings exist depends on the case and on the file system, so each one is removed.
    removeTree(dir.file("dir").c_str());
    removeTree(dir.file("Dir").c_str());
    deleteFile(dir.file("x").c_str());
    // Where case is ignored this also removes a.txt, so the next case creates it again under its
    // lower-case name. Elsewhere a.txt stays and is overwritten.
    deleteFile(dir.file("A.TXT").c_str());
    deleteFile(dir.file("DIR").c_str());
    removeTree(ctx->metaDir.c_str());
  }
}

// A mangled inline content is not held: it is fetched like any other.
TEST_F(ListingTest, InlineContentThatIsNotTheListedOneIsFetched) {
  setListingFetcher(recordFetches);
  Checksum listed = checksumOf("abc", 3);
  Listing listing;
  // Written by hand because file() takes the checksum from the bytes it sends, and here the two
  // must differ: the checksum is that of "abc", the bytes are "abd".
  listing.u32(3).u32(1).u8(1).text("x").u64(listed.first).u64(listed.second).u32(3);
  listing.u16(0x4003).u32(3).raw("abd");
  EXPECT_EQ(apply(listing), -1);
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].path, "x");
  EXPECT_EQ(fetched[0].size, 3);
  EXPECT_FALSE(test::exists(held("abc")));
  // Inline bytes that do not match their checksum are not counted as fetched.
  EXPECT_EQ(ctx->bytesFetched, 0);
}

// Loops over the listing are bounded: by the counted entries, which have a
// cap, and by the prefixes that may stand in a row.
TEST_F(ListingTest, BoundsOfOneListing) {
  // Each limit is tried at its last allowed value and at one more, so a limit that is off by one
  // fails on one of the two sides.
  struct Case {
    std::uint32_t entries;
    int prefixes;  // before one counted entry
    bool taken;
  } cases[] = {
      {kMaxListingEntries, 0, true},
      {kMaxListingEntries + 1, 0, false},
      {1, kMaxPrefixesInARow, true},
      {1, kMaxPrefixesInARow + 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries, " + std::to_string(c.prefixes) + " prefixes");
    calls.events.clear();
    Listing listing;
    listing.u32(0).u32(c.entries);
    // The prefixes are not in the entry count, so a limit on entries alone would not bound them.
    for (int i = 0; i < c.prefixes; ++i) listing.u8(5).text("p");
    // Unknown kinds carry nothing: the cheapest counted entries there are.
    listing.raw(std::string(c.entries, '\x09'));
    EXPECT_EQ(apply(listing), c.taken ? 0 : -1);
    // A listing over a limit ends like one that cannot be read, with 1012 and the name of the
    // source.
    EXPECT_EQ(calls.events.back(), c.taken ? (Event{110, ""}) : (Event{1012, "host:80"}));
  }
}

}  // namespace
}  // namespace vz
