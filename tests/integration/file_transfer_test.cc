// The file transfer against the test transmitter: whole, compressed,
// resumed and delta contents, replies that leave files out, hostile
// records, a cut connection, and the check-only answer.
#include "protocol/file_transfer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "event_log.h"
#include "net/transport.h"
#include "protocol/fetch_list.h"
#include "protocol/protocol_descriptor.h"
#include "protocol/repeaters.h"
#include "protocol/transmitter.h"
#include "protocol/update_context.h"
#include "store/file_utils.h"
#include "store/holding_area.h"
#include "store/index_tree.h"
#include "temp_dir.h"
#include "transmitter_client.h"
#include "util/text.h"

namespace vz {
namespace {

using test::Event;
using test::TransmitterClient;

// The events of a run; the answer to stopAt is non-zero.
struct Events : std::vector<Event> {
  // Events::clear() is the vector's own and leaves this value alone, so a stop stays armed across
  // reopen() until a test sets it back to 0.
  int stopAt = 0;
};

// Keeps a copy of each message, with null stored as an empty text, so that the tests can compare
// events after the run. The non-zero answer at stopAt is how the stop tests cancel a transfer.
int VEZURU_CALL recordEvent(int code, const char *message, void *data) {
  auto *events = static_cast<Events *>(data);
  events->push_back({code, message != nullptr ? message : ""});
  return code == events->stopAt ? 1 : 0;
}

// Names the user the realm test configures but not its password "p", so these credentials are
// refused however often they are asked for.
int VEZURU_CALL wrongCredentials(void *, const char *, const char *, char *out) {
  std::snprintf(out, 128, "%s", "u:wrong");
  return 0;
}

// Text-like content of n bytes; seed varies it.
std::string content(std::size_t n, int seed = 1) {
  std::string out(n, '\0');
  // Unsigned arithmetic wraps, so the same n and seed give the same bytes on every platform, and a
  // test can call content() again instead of keeping the bytes. The letter comes from the upper
  // half of x because the low bits of such a generator repeat after short cycles.
  std::uint32_t x = static_cast<std::uint32_t>(seed) * 2654435761u;
  for (std::size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<char>('a' + (x >> 16) % 26);
  }
  return out;
}

// Big-endian reply bytes as hex, for replies the test writes itself.
class Hex {
 public:
  Hex &u8(std::uint64_t v) { return put(v, 1); }
  Hex &u16(std::uint64_t v) { return put(v, 2); }
  Hex &u32(std::uint64_t v) { return put(v, 4); }
  Hex &checksum(const Checksum &c) { return put(c.first, 8).put(c.second, 8); }
  Hex &raw(const std::string &bytes) {
    for (unsigned char c : bytes) put(c, 1);
    return *this;
  }
  // Magic, version 14, no extension, then the command.
  static Hex reply(int command) { return Hex().u32(0xCAFEBEEF).u16(14).u32(0).u8(command); }
  const std::string &text() const { return text_; }

 private:
  // Appends the low n bytes of v, highest first, two digits each: u16(14) gives "000e". Higher
  // bits are dropped, so u32(-1) gives "ffffffff", the negative total some replies need.
  Hex &put(std::uint64_t v, int n) {
    static const char digits[] = "0123456789abcdef";
    for (int i = n - 1; i >= 0; i--) {
      unsigned byte = (v >> (8 * i)) & 0xFF;
      text_ += digits[byte >> 4];
      text_ += digits[byte & 15];
    }
    return *this;
  }
  std::string text_;
};

// The transmitter's name for a directory this program names (Wine maps Z:
// to the Unix root).
std::string hostPath(std::string path) {
  // "Z:\tmp\a" becomes "/tmp/a"; a Unix path has no colon in second place and passes unchanged.
  if (path.size() > 2 && path[1] == ':') {
    path = path.substr(2);
    for (char &c : path) {
      if (c == '\\') c = '/';
    }
  }
  return path;
}

// Runs getfilesTransaction without the rest of an update. A test publishes and plans contents with
// plan(), adds local files with oldFile() where a delta needs them, calls transfer(), then checks
// the holding files, the events, the plan and the requests the transmitter recorded. The channel
// directory, the local directory and the holding files outlast reopen(), which is what lets one
// test play two runs.
class FileTransfer : public testing::Test {
 protected:
  void SetUp() override {
    client.reset();
    channel = client.channelDir("chan");
    local = client.scratchDir("local");
    open();
  }

  void TearDown() override {
    close();
    dropPlan();
  }

  void open() {
    // params holds only a pointer into this string, so it has to live until vlmInitUpdate returns.
    std::string url = client.url("chan");
    UpdateParams params{};
    params.directory = local.c_str();
    params.callback = recordEvent;
    params.userData = &events;
    params.flags = flags;
    params.url = url.c_str();
    params.timeoutMs = 10000;
    params.authCallback = authCallback;
    ctx = vlmInitUpdate(&params);
    // A failed ASSERT returns from open() alone, not from the test that called it; close()
    // therefore copes with a null ctx.
    ASSERT_NE(ctx, nullptr);
    // The transfer is called directly, so the fixture supplies the transport and the empty index
    // that it works with. The second argument is the proxy, here none.
    ctx->transport.reset(transportCreate("vezuru-test", nullptr, nullptr, nullptr, 10000, nullptr));
    ASSERT_NE(ctx->transport, nullptr);
    ctx->index.reset(treeNewDirectory(nullptr, 0));
    ASSERT_EQ(resolveTransmitter(ctx), 0);
    makeDirectory(ctx->metaRootDir.c_str());
    makeDirectory(ctx->metaDir.c_str());
    makeDirectory(ctx->cacheDir.c_str());
    fetchList = std::make_unique<FetchList>();
    newTree = treeNewDirectory(nullptr, 0);
    // Events raised while opening are dropped, so a test sees only those of its transfer; the
    // empty-plan test counts on exactly one.
    events.clear();
  }

  void close() {
    if (ctx == nullptr) return;
    // The transport goes while the context that owns it is still alive. Clearing ctx afterwards
    // makes a second close() harmless, as when TearDown follows a failed open().
    ctx->transport.reset();
    ctx->propertiesDirty = 0;
    vlmTermUpdate(ctx);
    ctx = nullptr;
  }

  // A second run on the same channel directory: a new context, the old
  // plan dropped.
  void reopen() {
    close();
    // localByChecksum was built from the index of the context just closed, so it must not reach
    // the next transfer.
    dropPlan();
    open();
  }

  // Publishes path with bytes and plans its fetch, as the listing does.
  Checksum plan(const std::string &path, const std::string &bytes, std::int32_t offset = 0,
                const IndexNode *oldNode = nullptr) {
    test::writeFile(channel + test::separator() + path, bytes);
    Checksum checksum = checksumOf(bytes.data(), bytes.size());
    // The tree may get a new root from an insertion, so newTree takes the result, and the fetch
    // list is given the node as found in the tree rather than the one passed in.
    newTree = treeInsert(newTree, path.c_str(),
                         treeNewFile(checksum, 3, static_cast<std::int64_t>(bytes.size()), 0));
    fetchList->add(treeFind(newTree, path.c_str()), oldNode, offset);
    return checksum;
  }

  void dropPlan() {
    // The fetch list was given nodes of newTree, so it goes before the tree is freed. Setting
    // newTree to null lets TearDown call this again after reopen().
    fetchList.reset();
    treeFree(newTree);
    newTree = nullptr;
    localByChecksum.reset();
  }

  // A file of the current index, present in the channel directory.
  IndexNode *oldFile(const std::string &path, const std::string &bytes) {
    // The file is written with the same bytes its index node describes, so that a delta has a
    // matching base. The returned node is the one in the tree, fit to pass to plan() as oldNode.
    test::writeFile(local + test::separator() + path, bytes);
    IndexNode *node = treeNewFile(checksumOf(bytes.data(), bytes.size()), 3,
                                  static_cast<std::int64_t>(bytes.size()), 0);
    treeInsert(ctx->index, path.c_str(), node);
    return treeFind(ctx->index.get(), path.c_str());
  }

  int transfer(int version = 14) {
    // Built at the first transfer so that it covers every oldFile() added before it. Later
    // transfers in the same context reuse it; a file added after the first one would be missing
    // until reopen().
    if (localByChecksum == nullptr) {
      localByChecksum = std::make_unique<NodesByChecksum>(localByChecksumBuild(ctx->index.get()));
    }
    return getfilesTransaction(descriptorFor(version), ctx, fetchList.get(),
                               localByChecksum.get(), 1);
  }

  std::string holding(const Checksum &checksum) {
    std::string path = holdingFilePath(ctx, checksum);
    return test::readFile(path.c_str());
  }
  std::string holdingPath(const Checksum &checksum) {
    std::string path = holdingFilePath(ctx, checksum);
    return path.c_str();
  }

  // The entries each getfiles request asked for, compact JSON objects such
  // as {"kind":1,"md5":"...","offset":0}, one list per request.
  std::vector<std::vector<std::string>> requested() {
    std::string json;
    // Blanks and line breaks are removed everywhere, so the objects compare equal to the compact
    // texts of entry() whatever the layout of the record.
    for (char c : client.get("/record")) {
      if (c != ' ' && c != '\n') json += c;
    }
    std::vector<std::vector<std::string>> lists;
    const std::string key = "\"requested\":[";
    // Each list runs from its key to the next ']', which holds only while entries are flat objects
    // without arrays. When no '{' is left, find returns npos, which is larger than end, and the
    // inner loop stops.
    for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at)) {
      at += key.size();
      std::size_t end = json.find(']', at);
      std::vector<std::string> list;
      for (std::size_t open = json.find('{', at); open < end; open = json.find('{', open + 1)) {
        list.push_back(json.substr(open, json.find('}', open) - open + 1));
      }
      lists.push_back(list);
    }
    return lists;
  }

  // Entries are compared as text, so the fields must stand in the order the record writes them,
  // with old_md5 last and present only for a delta.
  static std::string entry(int kind, const Checksum &checksum, int offset,
                           const Checksum *old = nullptr) {
    std::string text = "{\"kind\":" + std::to_string(kind) + ",\"md5\":\"" + hexText(checksum) +
                       "\",\"offset\":" + std::to_string(offset);
    if (old != nullptr) {
      text += ",\"old_md5\":\"" + hexText(*old) + "\"";
    }
    return text + "}";
  }

  int count(int code) {
    int n = 0;
    for (const Event &e : events) n += e.code == code;
    return n;
  }
  // Both code and message must match exactly; the events before and after do not matter.
  bool has(int code, const std::string &message) {
    for (const Event &e : events) {
      if (e.code == code && e.message == message) return true;
    }
    return false;
  }

  TransmitterClient client;
  std::string channel;
  std::string local;
  // flags and authCallback are read in open(), so a test that changes one must call reopen()
  // before the change has any effect.
  unsigned flags = 0;
  VlmAuthCallback authCallback = nullptr;
  Events events;
  UpdateContext *ctx = nullptr;
  std::unique_ptr<FetchList> fetchList;
  IndexNode *newTree = nullptr;  // the files the plan fetches
  std::unique_ptr<NodesByChecksum> localByChecksum;
};

TEST_F(FileTransfer, WholeContentsAreStoredAndLeaveThePlan) {
  Checksum a = plan("a.txt", "alpha");
  Checksum b = plan("b.bin", content(10000));
  ASSERT_EQ(transfer(), 0);
  EXPECT_EQ(holding(a), "alpha");
  EXPECT_EQ(holding(b), content(10000));
  EXPECT_TRUE(fetchList->empty());
  EXPECT_EQ(fetchList->find(a), nullptr);
  EXPECT_EQ(fetchList->find(b), nullptr);
  // The 5 bytes of "alpha" and the 10000 of b.bin. Nothing was compressed or resumed, so the bytes
  // fetched equal the bytes planned.
  EXPECT_EQ(ctx->bytesFetched, 10005);
  EXPECT_EQ(ctx->bytesTotal, 10005);
  EXPECT_TRUE(has(104, "a.txt"));
  EXPECT_TRUE(has(104, "b.bin"));
  auto lists = requested();
  ASSERT_EQ(lists.size(), 1u);
  // One request carries both files, in the order they were planned.
  EXPECT_EQ(lists[0], (std::vector<std::string>{entry(1, a, 0), entry(1, b, 0)}));
  EXPECT_NE(client.recordText().find("request_type=getfiles/3"), std::string::npos);
}

TEST_F(FileTransfer, CompressedRecordsCountTheirWireBytes) {
  client.post("/config", R"({"listener": "transmitter", "compress": "always", "compress_pad": 5})");
  std::string text(1000, 'x');
  Checksum a = plan("x.txt", text);
  Checksum b = plan("y.txt", content(3000, 2));
  ASSERT_EQ(transfer(), 0);
  EXPECT_EQ(holding(a), text);
  EXPECT_EQ(holding(b), content(3000, 2));
  EXPECT_EQ(ctx->bytesTotal, 4000);
  // bytesFetched counts the records' bytes on the wire.
  std::string last;
  for (char ch : client.get("/record/last")) {
    if (ch != ' ' && ch != '\n') last += ch;
  }
  int wire = 0;
  const std::string key = "\"length\":";
  // Adds up the length of each record in the last reply. atoi stops at the first byte that is not
  // a digit, so it can read straight out of the JSON text.
  for (std::size_t at = last.find(key); at != std::string::npos; at = last.find(key, at + 1)) {
    wire += std::atoi(last.c_str() + at + key.size());
  }
  EXPECT_EQ(ctx->bytesFetched, wire);
  EXPECT_LT(ctx->bytesFetched, 4000);
}

TEST_F(FileTransfer, APartialHoldingFileIsResumedFromItsOffset) {
  std::string full = content(5000, 3);
  Checksum checksum = checksumOf(full.data(), full.size());
  test::writeFile(holdingPath(checksum), full.substr(0, 1000));
  // 960 is 15 * 64, the last whole digest block within the 1000 bytes held. The 40 bytes behind it
  // are fetched again, so 5000 - 960 = 4040 bytes arrive while the total still counts the whole
  // content.
  plan("big.dat", full, 960);
  ASSERT_EQ(transfer(), 0);
  EXPECT_EQ(holding(checksum), full);
  EXPECT_EQ(ctx->bytesTotal, 5000);
  EXPECT_EQ(ctx->bytesFetched, 4040);
  auto lists = requested();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0], (std::vector<std::string>{entry(1, checksum, 960)}));
}

// Whatever the offset asked for, a transmitter may send from 0, and a
// stale holding file longer than the content must not survive behind it.
TEST_F(FileTransfer, AContentSentFromTheStartReplacesALongerHoldingFile) {
  client.post("/config", R"({"listener": "transmitter", "ignore_offset": true})");
  std::string full = content(3000, 4);
  Checksum checksum = checksumOf(full.data(), full.size());
  // The holding file is 3018 bytes long, 18 more than the content. Writing 3000 bytes over it
  // without cutting it would leave the stale tail and a wrong file.
  test::writeFile(holdingPath(checksum), full + "stale bytes behind");
  plan("c.dat", full, 2944);
  ASSERT_EQ(transfer(), 0);
  EXPECT_EQ(holding(checksum), full);
}

TEST_F(FileTransfer, AWrongResumedContentIsFetchedAgainFromZero) {
  std::string full = content(5000, 5);
  Checksum checksum = checksumOf(full.data(), full.size());
  // content() yields only letters, so a prefix of '#' cannot belong to it and the finished
  // checksum must fail. As the fault may lie in the held bytes, the same transfer asks again from
  // 0 and raises no 1014.
  test::writeFile(holdingPath(checksum), std::string(1000, '#'));
  plan("big.dat", full, 960);
  ASSERT_EQ(transfer(), 0);
  EXPECT_EQ(holding(checksum), full);
  EXPECT_EQ(count(1014), 0);
  auto lists = requested();
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0], (std::vector<std::string>{entry(1, checksum, 960)}));
  EXPECT_EQ(lists[1], (std::vector<std::string>{entry(1, checksum, 0)}));
}

TEST_F(FileTransfer, AWrongWholeContentIs1014) {
  Checksum checksum = plan("a.txt", "alpha");
  // With offset 0 there are no held bytes to blame, so the mismatch is final: the holding file is
  // deleted, and the entry stays in the plan for a later run.
  client.post("/rule", R"({"match": "getfiles", "corrupt": true})");
  EXPECT_EQ(transfer(), -1);
  EXPECT_TRUE(has(1014, holdingPath(checksum)));
  EXPECT_FALSE(test::exists(holdingPath(checksum)));
  EXPECT_EQ(fetchList->size(), 1u);
}

TEST_F(FileTransfer, TheDeltaExampleRebuildsItsContent) {
  IndexNode *old = oldFile("f.txt", "abcdefgh");
  Checksum oldSum = old->checksum;
  Checksum newSum = plan("f.txt", "Acde", 0, old);
  // One literal byte 'A', then a copy of 3 bytes from offset 2 of "abcdefgh", which is "cde", then
  // the end mark. The literal is split because "\x01A" would be read as a single escape, and the
  // length 8 is given because the delta contains zero bytes.
  std::string delta("\x01" "A\xF8\x00\x02\x00\x03\xFF", 8);
  // One record and a total of 4 bytes, then the record: kind 2, the new and the old checksum, the
  // delta's length and its bytes. bytesFetched follows the 8 delta bytes, bytesTotal the 4 of the
  // content.
  Hex body = Hex::reply(9).u32(1).u32(4).u8(2).u16(0).checksum(newSum).checksum(oldSum)
                 .u32(delta.size()).raw(delta);
  client.post("/rule", R"({"match": "getfiles", "body_hex": ")" + body.text() + "\"}");
  ASSERT_EQ(transfer(), 0);
  EXPECT_EQ(holding(newSum), "Acde");
  EXPECT_EQ(ctx->bytesFetched, 8);
  EXPECT_EQ(ctx->bytesTotal, 4);
}

// The transmitter's own deltas, through every opcode, compressed or not,
// whole and from an offset; version 13 asks for a resume without a delta.
TEST_F(FileTransfer, DeltasAgainstTheOldVersion) {
  // kind is what the request must ask for: 1 whole or resumed, 2 a delta from the start, 3 a delta
  // from an offset. smaller is checked only when true; false makes no claim about the size.
  struct Case {
    const char *settings;
    int version;
    int offset;
    int kind;
    bool smaller;  // the record is smaller than the content
  } cases[] = {
      {R"({"listener": "transmitter"})", 14, 0, 2, true},
      {R"({"listener": "transmitter", "delta_opcodes": "cycle"})", 14, 0, 2, false},
      {R"({"listener": "transmitter", "delta_opcodes": "cycle", "compress": "always"})", 14, 0,
       2, false},
      {R"({"listener": "transmitter", "compress": 100})", 14, 1024, 3, true},
      {R"({"listener": "transmitter"})", 13, 1024, 1, false},
  };
  std::string oldBytes = content(20000, 6);
  // Bytes 7000 to 8999 give way to 8 new ones and 4 follow at the end, so the new version has 7000
  // + 8 + 11000 + 4 = 18012 bytes, nearly all of them copied from the old one.
  std::string newBytes = oldBytes.substr(0, 7000) + "inserted" + oldBytes.substr(9000) + "tail";
  std::string history = client.scratchDir("history");
  test::writeFile(history + test::separator() + "old", oldBytes);
  // The transmitter needs the old bytes to build a delta. The path is translated because under
  // Wine this program and the transmitter name the same directory differently.
  client.post("/remember", R"({"dir": ")" + hostPath(history) + "\"}");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.settings);
    reopen();
    client.post("/config", c.settings);
    // Leaves only this case's request in the record, so that exactly one list is expected below.
    client.post("/record/clear");
    IndexNode *old = oldFile("f.dat", oldBytes);
    Checksum oldSum = old->checksum;
    Checksum newSum = checksumOf(newBytes.data(), newBytes.size());
    if (c.offset > 0) test::writeFile(holdingPath(newSum), newBytes.substr(0, c.offset));
    plan("f.dat", newBytes, c.offset, old);
    ASSERT_EQ(transfer(c.version), 0);
    EXPECT_EQ(holding(newSum), newBytes);
    auto lists = requested();
    ASSERT_EQ(lists.size(), 1u);
    // Kind 2 always carries offset 0, and kind 1 names no old checksum even though the plan has an
    // old node.
    EXPECT_EQ(lists[0], (std::vector<std::string>{
                            entry(c.kind, newSum, c.kind == 2 ? 0 : c.offset,
                                  c.kind == 1 ? nullptr : &oldSum)}));
    std::string last;
    for (char ch : client.get("/record/last")) {
      if (ch != ' ' && ch != '\n') last += ch;
    }
    // The content would also be right after a whole-file reply, so the kind of the record sent is
    // checked as well.
    EXPECT_NE(last.find("\"records\":[{\"kind\":" + std::to_string(c.kind)), std::string::npos)
        << last;
    if (c.smaller) {
      EXPECT_LT(ctx->bytesFetched, 1000);
    }
  }
}

// Hostile deltas fail the content, which the next pass fetches whole.
TEST_F(FileTransfer, ABadDeltaIsFetchedWholeInTheNextPass) {
  // The old file has 8 bytes, so a copy is easily out of range. The third delta announces 0x1000
  // bytes but only 3 follow; the last lacks the 0xFF that ends the others. Literals are split
  // before "abc", "ab" and "cd" because those letters are hex digits and would be drawn into the
  // escape.
  struct Case {
    const char *what;
    std::string delta;
  } cases[] = {
      {"copy past the old end", std::string("\xFE\x00\x20\xFF", 4)},
      {"length that overflows", std::string("\xF4\xFF\xFF\xFF\xF0\x00\x00\x00\x20\xFF", 10)},
      {"data longer than the record", std::string("\xF2\x00\x00\x10\x00" "abc", 8)},
      {"no end", std::string("\x02" "ab\x02" "cd", 6)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    reopen();
    client.post("/record/clear");
    IndexNode *old = oldFile("f.txt", "abcdefgh");
    Checksum oldSum = old->checksum;
    Checksum newSum = plan("f.txt", "the new content", 0, old);
    Checksum other = plan("g.txt", "behind");
    // A sound record follows the bad one. It can be stored only if the reader skips the rest of
    // the failed delta by its record length and so finds where the next record begins.
    Hex body = Hex::reply(9).u32(2).u32(-1).u8(2).u16(0).checksum(newSum).checksum(oldSum)
                   .u32(c.delta.size()).raw(c.delta)
                   .u8(1).u16(0).checksum(other).u32(0).u32(6).raw("behind");
    client.post("/rule", R"({"match": "getfiles", "body_hex": ")" + body.text() + "\"}");
    // The single call covers both passes: the rule answers the first request, and the second asks
    // for the failed file alone, as kind 1 with no old checksum.
    ASSERT_EQ(transfer(), 0);
    EXPECT_EQ(holding(newSum), "the new content");
    EXPECT_EQ(holding(other), "behind");
    auto lists = requested();
    ASSERT_EQ(lists.size(), 1u);  // the rule's reply is not recorded with entries
    EXPECT_EQ(lists[0], (std::vector<std::string>{entry(1, newSum, 0)}));
  }
}

TEST_F(FileTransfer, FilesLeftOutAreAskedForAgainWhole) {
  IndexNode *old = oldFile("a.txt", "old alpha");
  Checksum oldSum = old->checksum;
  Checksum a = plan("a.txt", "alpha", 0, old);
  Checksum b = plan("b.txt", "beta");
  Checksum c = plan("c.txt", "gamma");
  // The reply leaves out the last two of the three entries. The second request must name just
  // those two, since a.txt has already arrived.
  client.post("/rule", R"({"match": "getfiles", "omit": 2})");
  ASSERT_EQ(transfer(), 0);
  EXPECT_EQ(holding(b), "beta");
  EXPECT_EQ(holding(c), "gamma");
  auto lists = requested();
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0], (std::vector<std::string>{entry(2, a, 0, &oldSum), entry(1, b, 0),
                                                entry(1, c, 0)}));
  EXPECT_EQ(lists[1], (std::vector<std::string>{entry(1, b, 0), entry(1, c, 0)}));
}

TEST_F(FileTransfer, PassesThatBringNothingAreBounded) {
  plan("a.txt", "alpha");
  // Leaving out one entry of a one-file plan brings nothing at all, and 100 such replies are more
  // than the transfer may accept. The event names command 9, the getfiles reply itself, and the
  // plan's idle passes end at kMaxIdlePasses requests.
  client.post("/config", R"({"listener": "transmitter", "omit": 1, "omit_replies": 100})");
  EXPECT_EQ(transfer(), -1);
  EXPECT_TRUE(has(1013, "9"));
  EXPECT_EQ(requested().size(), static_cast<std::size_t>(kMaxIdlePasses));
}

TEST_F(FileTransfer, HostileRecordsFailTheTransfer) {
  // Each reply ends the connection, so a cut record fails at once.
  client.post("/config", R"({"listener": "transmitter", "keepalive": false})");
  Checksum a = plan("a.txt", "alpha");
  Checksum stranger = checksumOf("stranger", 8);
  std::string urn = urnText(stranger);
  std::string target = "127.0.0.1:" + std::to_string(client.port());
  // Failures that concern the connection or a record's header name host and port, while the cut
  // record, which broke off after 2 of 5 bytes, names its file. Commands 3 and 42 appear in their
  // messages as characters, so 42 gives "*"; a version or an error code appears as a number, as in
  // "7 (x)". 0x80000000 is one more than the largest signed 32-bit length.
  struct Case {
    const char *what;
    std::string body;
    int code;
    std::string message;
  } cases[] = {
      {"a checksum not asked for",
       Hex::reply(9).u32(1).u32(5).u8(1).u16(0).checksum(stranger).u32(0).u32(5).raw("alpha")
           .text(),
       1017, urn.c_str()},
      {"a checksum half of zero",
       Hex::reply(9).u32(1).u32(5).u8(1).u16(0).checksum(Checksum{0, 5}).u32(0).u32(5).text(),
       1007, target},
      {"a length beyond 2 GiB",
       Hex::reply(9).u32(1).u32(5).u8(1).u16(0).checksum(a).u32(0).u32(0x80000000u).text(),
       1007, target},
      {"a cut record", Hex::reply(9).u32(1).u32(5).u8(1).u16(0).checksum(a).u32(0).u32(5)
                           .raw("al").text(),
       1007, "a.txt"},
      {"a misplaced command", Hex::reply(3).text(), 1013, "\x03"},
      {"an unknown command", Hex::reply(42).text(), 1008, "*"},
      {"a version command", Hex::reply(1).u16(13).text(), 1004, "13"},
      {"a transmitter error", Hex::reply(10).u32(7).u16(1).raw("x").text(), 1009, "7 (x)"},
      {"no such channel", Hex::reply(4).text(), 1006, "chan"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Several cases expect 1007 with the same target, so an event left from an earlier case would
    // hide a missing one.
    events.clear();
    client.post("/rule", R"({"match": "getfiles", "body_hex": ")" + c.body + "\"}");
    EXPECT_EQ(transfer(), -1);
    EXPECT_TRUE(has(c.code, c.message));
    EXPECT_EQ(fetchList->size(), 1u);
  }
}

TEST_F(FileTransfer, ACutConnectionIsResumedByTheNextRun) {
  std::string full = content(200000, 7);
  Checksum checksum = plan("big.dat", full);
  client.post("/rule", R"({"match": "getfiles", "fault": "truncate"})");
  EXPECT_EQ(transfer(), -1);
  std::int64_t held = fileSize(holdingPath(checksum).c_str());
  // At least one whole block must have been kept, or the second run would start from 0 and prove
  // nothing about resuming.
  ASSERT_GT(held, 64);
  ASSERT_LT(held, 200000);

  // The next run plans from the holding file's length cut to 64.
  reopen();
  // Integer division drops the partial block: 100000 bytes held would give 1562 * 64 = 99968.
  std::int32_t offset = static_cast<std::int32_t>(held / 64 * 64);
  plan("big.dat", full, offset);
  ASSERT_EQ(transfer(), 0);
  EXPECT_EQ(holding(checksum), full);
  auto lists = requested();
  // The record still holds the cut request as the first list; the resumed one is the second.
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[1], (std::vector<std::string>{entry(1, checksum, offset)}));
}

// A reply that stalls or drips in the middle of a file ends the transfer
// within the time-out, plain or compressed, and the event says the read
// failed.
TEST_F(FileTransfer, AStalledOrDrippingReplyEndsTheTransfer) {
  // A stall of an hour can end only by the time-out. The drip sends something every 0.2 seconds,
  // well within the one-second limit, so a limit that starts afresh with each byte would never end
  // it.
  struct Case {
    const char *fault;
    const char *compress;
  };
  const Case cases[] = {
      {R"("fault": "stall_mid_body", "seconds": 3600)", "never"},
      {R"("fault": "stall_mid_body", "seconds": 3600)", "always"},
      {R"("fault": "drip", "interval": 0.2)", "never"},
      {R"("fault": "drip", "interval": 0.2)", "always"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + c.compress);
    client.reset();
    reopen();
    // Set after reopen(), which creates a new transport with the fixture's ten seconds.
    ctx->transport->timeoutMs = 1000;
    client.post("/config", std::string(R"({"listener": "transmitter", "compress": ")") +
                               c.compress + "\"}");
    client.post("/rule", std::string(R"({"match": "getfiles", )") + c.fault + "}");
    plan("big.dat", content(200000, 9));
    EXPECT_EQ(transfer(), -1);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (Event{1015, "big.dat"}));
  }
}

TEST_F(FileTransfer, ACheckOnlyRunReportsTheSize) {
  // Set on the open context, since reopen() would create another one without it.
  ctx->checkOnly = 1;
  Checksum checksum = plan("a.txt", "alpha");
  client.post("/rule", R"({"match": "getfiles", "check_result": [500, 3]})");
  ASSERT_EQ(transfer(), 0);
  // The reply gives 500 and then 3; the second is the update's size, and the event shows the pair
  // the other way round. No holding file may appear in such a run.
  EXPECT_EQ(ctx->updateSize, 3);
  EXPECT_TRUE(has(109, "3/500"));
  EXPECT_FALSE(test::exists(holdingPath(checksum)));
  EXPECT_NE(client.recordText().find("options=7"), std::string::npos);
}

TEST_F(FileTransfer, ByteCountsAndANegativeTotal) {
  flags = BYTE_COUNT;
  reopen();
  client.post("/config", R"({"listener": "transmitter", "total": -1})");
  plan("a.txt", content(5000, 8));
  ASSERT_EQ(transfer(), 0);
  // 5000 / 1024 is 4 after rounding down. The reply's total of -1 must not show through here.
  EXPECT_TRUE(has(5009, "0% of 4Kb"));  // the plan's 5000 bytes
  EXPECT_GT(count(5020), 1);
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(has(5020, "5000"));
}

// A run that has brought nearly 2 GiB goes on counting; the byte count
// event shows the largest 32-bit count.
TEST_F(FileTransfer, CountsGoOnPastTwoGibibytes) {
  flags = BYTE_COUNT;
  reopen();
  // Both counts start 2 below the 32-bit limit, so the 5 bytes of "alpha" take them to INT32_MAX +
  // 3. A 32-bit counter would overflow here; the event's number stops at 2147483647 instead.
  ctx->bytesFetched = INT32_MAX - 2;
  ctx->bytesTotal = INT32_MAX - 2;
  plan("a.txt", "alpha");
  ASSERT_EQ(transfer(), 0);
  EXPECT_EQ(ctx->bytesFetched, std::int64_t{INT32_MAX} + 3);
  EXPECT_EQ(ctx->bytesTotal, std::int64_t{INT32_MAX} + 3);
  EXPECT_TRUE(has(5020, "2147483647"));
}

// A transmitter that names another realm at every refusal is asked a few
// times, then the transfer ends as refused.
TEST_F(FileTransfer, AlternatingRealmsEndWith1027) {
  // Two realms in turn make each refusal look like a new challenge, so comparing it with the
  // previous one cannot end the exchange; only a bound can.
  client.post("/config", R"({"listener": "transmitter", "auth": {"user": "u", "password": "p", "realms": ["a", "b"]}})");
  authCallback = wrongCredentials;
  reopen();
  plan("a.txt", "alpha");
  EXPECT_EQ(transfer(), -1);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().code, 1027);
  // The first request, then one for each realm named, up to the bound.
  std::string record = client.recordText();
  int requests = 0;
  // The leading space matters: the record also contains "request_type=getfiles", which must not be
  // counted as a request.
  for (std::size_t at = record.find(" type=getfiles"); at != std::string::npos;
       at = record.find(" type=getfiles", at + 1)) {
    requests++;
  }
  EXPECT_EQ(requests, 5);
}

// A repeater change starts the same transfer again where the files are.
TEST_F(FileTransfer, RepeaterChangesStartTheTransferAgain) {
  struct Case {
    const char *what;
    bool onRepeaters;  // begin on r1 with r2 behind it
    const char *refuse;
    const char *rule;
    const char *servedBy;
  } cases[] = {
      {"a repeater list from the transmitter", false, nullptr,
       R"({"match": "getfiles", "command": 7, "minutes": 30, "repeaters": ["r1"]})", "r1"},
      {"a refused repeater", true, "r1", nullptr, "r2"},
      {"a repeater without the channel", true, nullptr,
       R"({"listener": "r1", "match": "getfiles", "command": 4})", "r2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A refused listener or an unused rule of one case would otherwise decide where the next one
    // is served.
    client.reset();
    reopen();
    Checksum a = plan("a.txt", "alpha");
    if (c.onRepeaters) {
      setRepeaters(ctx, {{"127.0.0.1", static_cast<unsigned>(client.repeaterPort(1))},
                         {"127.0.0.1", static_cast<unsigned>(client.repeaterPort(2))}},
                   30);
    }
    if (c.refuse != nullptr) {
      client.post("/listener", std::string(R"({"refuse": true, "name": ")") + c.refuse + "\"}");
    }
    if (c.rule != nullptr) client.post("/rule", c.rule);
    ASSERT_EQ(transfer(), 0);
    EXPECT_EQ(holding(a), "alpha");
    std::string record = client.recordText();
    // The content is the same wherever it comes from, so the record has to show that the expected
    // listener answered.
    std::string served = std::string("listener=") + c.servedBy + " type=getfiles";
    EXPECT_NE(record.find(served), std::string::npos) << record;
  }
  client.reset();
}

TEST_F(FileTransfer, ExchangeFailures) {
  std::string target = "127.0.0.1:" + std::to_string(client.port());
  struct Case {
    const char *rule;
    int code;
    std::string message;
  } cases[] = {
      {R"({"match": "getfiles", "status": 500, "reason": "SSL Enabled Host"})", 1002, target},
      // A kept connection that closes is tried once more on a new one.
      {R"({"match": "getfiles", "fault": "close_before_status", "times": 2})", 1007, target},
      {R"({"match": "getfiles", "command": 7, "minutes": 30, "repeaters": [], "times": -1})",
       1013, "7"},
      // Without a proxy a 407 is the host's own answer, not a round of
      // proxy credentials to go on with.
      {R"({"match": "getfiles", "status": 407, "times": -1})", 1012, target},
  };
  // Planned once for all cases: a failed exchange must leave the entry in place, and the next case
  // relies on it.
  plan("a.txt", "alpha");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rule);
    // Rules with "times": -1 never run out, so they have to be removed before the next case adds
    // its own.
    client.reset();
    events.clear();
    client.post("/rule", c.rule);
    EXPECT_EQ(transfer(), -1);
    EXPECT_TRUE(has(c.code, c.message));
    EXPECT_EQ(fetchList->size(), 1u);
  }
  client.reset();
}

int VEZURU_CALL proxyCredentials(void *, char *out) {
  std::snprintf(out, 128, "%s", "u:p");
  return 0;
}

// A proxy's challenge without parameters ("Basic" alone) is not held from
// one 407 to the next, so each looked new: a proxy that goes on asking
// has refused the credentials.
TEST_F(FileTransfer, AProxyThatGoesOnAskingHasRefusedTheCredentials) {
  std::string proxy = "127.0.0.1:" + std::to_string(client.port());
  // The test transmitter itself is named as the proxy, so the requests reach it and its 407 counts
  // as a proxy's answer. The credentials callback is passed here and not through the fixture's
  // authCallback.
  ctx->transport.reset(
      transportCreate("vezuru-test", proxy.c_str(), proxyCredentials, nullptr, 10000, nullptr));
  ASSERT_NE(ctx->transport, nullptr);
  plan("a.txt", "alpha");
  // The rule never runs out, so the transfer ends only if it recognises the repeated challenge as
  // a refusal.
  client.post("/rule", R"({"match": "getfiles", "status": 407,
                           "headers": [["Proxy-Authenticate", "Basic"]], "times": -1})");
  EXPECT_EQ(transfer(), -1);
  EXPECT_TRUE(has(1027, "Name/Password"));
  EXPECT_EQ(fetchList->size(), 1u);
  client.reset();
}

TEST_F(FileTransfer, AStopAtStoringAFileEndsWith111) {
  plan("a.txt", "alpha");
  // The content has arrived by the time 104 is raised, yet the stop still fails the transfer and
  // keeps the entry in the plan.
  events.stopAt = 104;
  EXPECT_EQ(transfer(), -1);
  EXPECT_TRUE(has(111, "127.0.0.1:" + std::to_string(client.port())));
  EXPECT_EQ(ctx->cancelRequested, 1);
  EXPECT_EQ(fetchList->size(), 1u);
}

// A stop in the middle of a file leaves every byte that came before it in
// the holding file, from which the next run goes on.
TEST_F(FileTransfer, AStopInTheMiddleOfAFileKeepsWhatCame) {
  std::string full = content(200000, 5);
  Checksum checksum = plan("big.dat", full);
  events.stopAt = 5011;  // after the first piece
  EXPECT_EQ(transfer(), -1);
  EXPECT_TRUE(has(111, "127.0.0.1:" + std::to_string(client.port())));
  // The first piece is 4096 bytes, which is 64 * 64, so the next run can resume from exactly there
  // without cutting back to a block boundary.
  EXPECT_EQ(holding(checksum), full.substr(0, 4096));

  events.stopAt = 0;
  reopen();
  plan("big.dat", full, 4096);
  ASSERT_EQ(transfer(), 0);
  EXPECT_EQ(holding(checksum), full);
}

TEST_F(FileTransfer, AnEmptyPlanIs108) {
  EXPECT_EQ(transfer(), -1);
  // An ASSERT, because events[0] below must exist.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, 108);
}

}  // namespace
}  // namespace vz
