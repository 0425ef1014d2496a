// The content store: what publish writes, that versions never change, that
// a failed publish leaves the served version as it was, and what prune
// keeps.
#include "server/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "temp_dir.h"
#include "util/checksum.h"

namespace vz::server {
namespace {

// Works from the bytes alone, so a test can say where a content must be stored without asking
// publish.
Checksum md5Of(const std::string &bytes) { return checksumOf(bytes.data(), bytes.size()); }

class StoreTest : public ::testing::Test {
 protected:
  // The store lies beside src rather than in it, so a publish never walks what the store has
  // written. The source tree begins as a.txt with 5 bytes and docs/b.txt with 4.
  StoreTest() : store(dir.file("store")) {
    mkdir(dir.file("src").c_str(), 0755);
    mkdir(dir.file("src/docs").c_str(), 0755);
    test::writeFile(dir.file("src/a.txt"), "alpha");
    test::writeFile(dir.file("src/docs/b.txt"), "beta");
  }

  // Publishes src as it stands at the call, so a test makes successive versions by changing files
  // between calls. A failed publish marks the test as failed but does not stop it.
  PublishResult publishSource(const std::string &channel = "news/daily") {
    PublishResult result;
    std::string error;
    EXPECT_TRUE(store.publish(channel, dir.file("src"), {{"note", "x"}}, &result, &error)) << error;
    return result;
  }

  // Must stay declared before store: members are built in this order and store's initializer calls
  // dir.file. Destruction runs in reverse, so the store goes before its directory is removed.
  test::TempDir dir;
  Store store;
};

TEST_F(StoreTest, PublishStoresContentsByChecksumAndTheTree) {
  PublishResult r = publishSource();
  EXPECT_EQ(r.version, 1u);
  EXPECT_EQ(r.files, 2u);
  // 5 bytes of "alpha" plus 4 of "beta".
  EXPECT_EQ(r.bytes, 9u);
  EXPECT_EQ(r.newContents, 2u);
  std::uint64_t current = 0;
  ASSERT_TRUE(store.current("news/daily", &current));
  EXPECT_EQ(current, 1u);
  Tree tree = store.loadTree("news/daily", 1);
  ASSERT_TRUE(tree);
  IndexNode *b = treeFind(tree.get(), "docs/b.txt");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(checksumEquals(b->checksum, md5Of("beta")));
  EXPECT_EQ(b->size, 4);
  EXPECT_EQ(test::readFile(store.contentPath(md5Of("beta"))), "beta");
  // Written once: the stored content cannot be written to.
  struct stat st;
  ASSERT_EQ(stat(store.contentPath(md5Of("beta")).c_str(), &st), 0);
  // The mask 0222 covers the write bits of owner, group and others, so one bit left set fails the
  // test.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  Properties p;
  ASSERT_TRUE(store.loadProperties("news/daily", 1, &p));
  EXPECT_EQ(p["note"], "x");
  EXPECT_EQ(p[kPropertyRoot], hexText(tree->checksum));
  EXPECT_EQ(p[kPropertyFiles], "2");
  EXPECT_EQ(store.channels(), std::vector<std::string>{"news/daily"});
}

TEST_F(StoreTest, VersionsNeverChange) {
  publishSource();
  // Kept as raw bytes, so that the comparison after the second publish catches any rewriting of
  // version 1's index, even one that would load as the same tree.
  std::string firstIndex = test::readFile(store.versionDir("news/daily", 1) + "/index.vlm");
  test::writeFile(dir.file("src/a.txt"), "alpha, second edition");
  unlink(dir.file("src/docs/b.txt").c_str());
  PublishResult r = publishSource();
  EXPECT_EQ(r.version, 2u);
  // Only the edited a.txt brings new bytes; taking b.txt away adds none.
  EXPECT_EQ(r.newContents, 1u);
  EXPECT_EQ(test::readFile(store.versionDir("news/daily", 1) + "/index.vlm"), firstIndex);
  Tree old = store.loadTree("news/daily", 1);
  ASSERT_NE(treeFind(old.get(), "docs/b.txt"), nullptr);
  // The old contents stay for deltas and for clients still on version 1.
  EXPECT_EQ(test::readFile(store.contentPath(md5Of("alpha"))), "alpha");
  EXPECT_EQ(store.versions("news/daily"), (std::vector<std::uint64_t>{1, 2}));
  // The same directory again stores nothing new.
  EXPECT_EQ(publishSource().newContents, 0u);
}

TEST_F(StoreTest, FailedPublishLeavesTheServedVersion) {
  publishSource();
  // A name too long for a channel path fails the walk half-way.
  test::writeFile(dir.file("src/" + std::string(250, 'n')), "late");
  // Each name fits the usual limit of 255 bytes for one component, so the file system accepts it,
  // but directory and file together come to 250 + 1 + 250 = 501 characters below src.
  mkdir(dir.file("src/" + std::string(250, 'd')).c_str(), 0755);
  test::writeFile(dir.file("src/" + std::string(250, 'd') + "/" + std::string(250, 'f')), "deep");
  PublishResult r;
  std::string error;
  EXPECT_FALSE(store.publish("news/daily", dir.file("src"), {}, &r, &error));
  // Checking the reason keeps the test from passing when publish fails for something else.
  EXPECT_NE(error.find("too long"), std::string::npos) << error;
  std::uint64_t current = 0;
  ASSERT_TRUE(store.current("news/daily", &current));
  EXPECT_EQ(current, 1u);
  EXPECT_EQ(store.versions("news/daily"), std::vector<std::uint64_t>{1});
  // What a crash leaves in tmp/ is never taken for a version.
  mkdir((store.root() + "/tmp/version.abc").c_str(), 0755);
  // The name starts with a digit on purpose: a listing that read only the leading number would
  // report a version 2 here.
  mkdir((store.channelDir("news/daily") + "/versions/2.partial").c_str(), 0755);
  EXPECT_EQ(store.versions("news/daily"), std::vector<std::uint64_t>{1});
}

TEST_F(StoreTest, PublishRefusesWhatIsNotAChannelOrADirectory) {
  // Each case has one thing wrong. The first four pair a source that exists with a bad channel
  // name (empty, an empty component, or a dot component); the last two pair a good name with a
  // source that is absent or is a file.
  struct Case {
    std::string channel, source;
  } cases[] = {{"", "src"}, {"a//b", "src"}, {"../x", "src"}, {"a/.", "src"},
               {"ok", "missing"}, {"ok", "src/a.txt"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.channel + " " + c.source);
    PublishResult r;
    std::string error;
    EXPECT_FALSE(store.publish(c.channel, dir.file(c.source), {}, &r, &error));
    EXPECT_FALSE(error.empty());
  }
  // A refused publish must not leave a channel behind, not even under the acceptable name "ok".
  EXPECT_TRUE(store.channels().empty());
}

TEST_F(StoreTest, LinksAreLeftOut) {
  ASSERT_EQ(symlink("/etc/passwd", dir.file("src/link").c_str()), 0);
  // publishSource expects success, so a link is reported in skipped, by its path below src, and is
  // not an error.
  PublishResult r = publishSource();
  EXPECT_EQ(r.skipped, std::vector<std::string>{"link"});
  Tree tree = store.loadTree("news/daily", 1);
  EXPECT_EQ(treeFind(tree.get(), "link"), nullptr);
}

TEST_F(StoreTest, PruneKeepsTheNewestAndWhatTheyName) {
  publishSource();                                   // alpha, beta
  test::writeFile(dir.file("src/a.txt"), "alpha 2");
  publishSource();                                   // alpha 2, beta
  test::writeFile(dir.file("src/a.txt"), "alpha 3");
  publishSource();                                   // alpha 3, beta
  publishSource("other");                            // alpha 3, beta
  std::vector<std::uint64_t> removed;
  // After the four publishes news/daily has versions 1 to 3, and "other" names the same contents
  // as version 3.
  std::uint64_t contents = 0;
  std::string error;
  ASSERT_TRUE(store.prune("news/daily", 2, &removed, &contents, &error)) << error;
  EXPECT_EQ(removed, std::vector<std::uint64_t>{1});
  // Only "alpha" loses its last user with version 1; "beta" is still named by versions 2 and 3 and
  // by the other channel.
  EXPECT_EQ(contents, 1u);
  EXPECT_FALSE(test::exists(store.contentPath(md5Of("alpha"))));
  EXPECT_TRUE(test::exists(store.contentPath(md5Of("alpha 2"))));
  // Emptied so that the next comparison sees just what the second prune reports, whether prune
  // replaces the list or adds to it.
  removed.clear();
  ASSERT_TRUE(store.prune("news/daily", 1, &removed, &contents, &error)) << error;
  EXPECT_EQ(removed, std::vector<std::uint64_t>{2});
  EXPECT_EQ(store.versions("news/daily"), std::vector<std::uint64_t>{3});
  // This content and "alpha 3" are named both by the version that is kept and by the channel
  // "other", so neither may go.
  EXPECT_TRUE(test::exists(store.contentPath(md5Of("beta"))));
  EXPECT_TRUE(test::exists(store.contentPath(md5Of("alpha 3"))));
  EXPECT_FALSE(store.prune("absent", 1, &removed, &contents, &error));
}

TEST(ChannelNames, EncodeAndDecodeAreInverse) {
  // The names cover a slash, a space and a plus, bytes above 0x7F, the escape character itself and
  // plain punctuation. The encoded form must hold no slash, so that a nested channel can be a
  // single path component.
  const char *names[] = {"demo", "news/daily", "a b+c", "\xE9t\xE9", "100%", "x.y-z_w"};
  for (const char *name : names) {
    std::string encoded = encodeChannelName(name), decoded;
    EXPECT_EQ(encoded.find('/'), std::string::npos) << name;
    ASSERT_TRUE(decodeChannelName(encoded, &decoded)) << name;
    EXPECT_EQ(decoded, name);
  }
  std::string out;
  // The first three are broken escapes, with no digit, one digit and two characters that are not
  // hex. The last two are well-formed but decode to "a//b" and "..", so the decoded name has to be
  // checked too.
  for (const char *bad : {"%", "%4", "%zz", "a%2F%2Fb", "%2E%2E"}) EXPECT_FALSE(decodeChannelName(bad, &out)) << bad;
}

TEST(ChecksumHex, RoundTrip) {
  // back starts as zeros, so the later comparison holds only if checksumFromHex really fills it.
  Checksum c = md5Of("abc"), back{0, 0};
  // The well-known MD5 of "abc" pins the byte order and the upper-case digits, which a round trip
  // alone would not.
  EXPECT_EQ(hexText(c), "900150983CD24FB0D6963F7D28E17F72");
  ASSERT_TRUE(checksumFromHex(hexText(c), &back));
  EXPECT_TRUE(checksumEquals(c, back));
  // 31 digits is one too few; the next text has the right length but ends in two characters that
  // are not hex.
  EXPECT_FALSE(checksumFromHex("900150983CD24FB0D6963F7D28E17F7", &back));
  EXPECT_FALSE(checksumFromHex("900150983CD24FB0D6963F7D28E17FXX", &back));
}

}  // namespace
}  // namespace vz::server
