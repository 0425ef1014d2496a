// The exports called the way a careless application calls them: null
// handles, null or short buffers, negative lengths, empty or over-long
// paths, calls out of order. Each gets its documented result or a clean
// refusal, and the context goes on working afterwards.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "event_log.h"
#include "platform/files.h"
#include "protocol/update_context.h"
#include "store/index_file.h"
#include "store/index_tree.h"
#include "temp_dir.h"
#include "test_context.h"

namespace vz {
namespace {

// The getter rows compare the returned pointer with this array by address through same(), so a
// getter passes by handing back the caller's own default. A copy with equal text would fail the
// row.
const char kFallback[] = "fallback";
// Nothing listens there; a row that connected would show it as events.
const char kUrl[] = "http://127.0.0.1:1/chan";

// Turns a pointer result into an int so that exports returning pointers fit the int-valued rows.
// With nullptr as the second argument it asks whether the export returned null. It compares
// addresses and not text.
int same(const void *a, const void *b) { return a == b ? 1 : 0; }

// Every export with a null handle: its failure value, nothing reported and
// nothing touched (the pointer arguments are real, so only the handle is
// missing).
TEST(CarelessCaller, NullHandlesGetTheFailureValue) {
  // These values are sentinels. The loop below expects buffer to hold "x", length to stay 16 and
  // size to stay 7 after each row, so a stray write through an argument shows even when the return
  // value is right.
  char buffer[16] = "x";
  int length = sizeof buffer, other = sizeof buffer, size = 7;
  HoldingEntry entry{};
  // One export per row, wrapped so that each yields an int. Exports that return void are followed
  // by return 0, so their rows show that the call comes back and leaves the sentinels alone. The
  // lambdas capture by reference and must run while the locals above are alive.
  struct Row {
    const char *what;
    std::function<int()> call;
    int expected;
  } rows[] = {
      {"vlmGetMessageText", [&] { return vlmGetMessageText(nullptr, buffer, 16); }, 0},
      {"vlmSetTidewellDirSuffix", [&] { return vlmSetTidewellDirSuffix(nullptr, "b"); }, -1},
      {"vlmSetMaxReceiveRate", [&] { return vlmSetMaxReceiveRate(nullptr, 1); }, -1},
      {"vlmSetMaxTransmitRate", [&] { return vlmSetMaxTransmitRate(nullptr, 1); }, -1},
      {"vlmSetProperty", [&] { vlmSetProperty(nullptr, "k", "v"); return 0; }, 0},
      {"vlmGetProperty", [&] { return same(vlmGetProperty(nullptr, "k", kFallback), kFallback); }, 1},
      {"vlmRemoveProperty", [&] { return same(vlmRemoveProperty(nullptr, "k"), nullptr); }, 1},
      {"vlmGetPublishedProperty",
       [&] { return same(vlmGetPublishedProperty(nullptr, "k", kFallback), kFallback); }, 1},
      {"vlmAppendLog", [&] { return vlmAppendLog(nullptr, -1, "a", 1); }, -1},
      {"vezUruate", [&] { return vezUruate(nullptr, nullptr, 0); }, -1},
      {"vlmIsUpdateAvailableEx", [&] { return vlmIsUpdateAvailableEx(nullptr, nullptr, 0, &size); }, -1},
      {"vlmIsUpdateAvailable", [&] { return vlmIsUpdateAvailable(nullptr, &size); }, -1},
      {"vlmCancelUpdate", [&] { return vlmCancelUpdate(nullptr, 0); }, -1},
      {"vlmGetBytesReceived", [&] { return vlmGetBytesReceived(nullptr); }, 0},
      {"vlmPrintIndex", [&] { vlmPrintIndex(nullptr); return 0; }, 0},
      {"vlmSetLocation", [&] { return vlmSetLocation(nullptr, "a", "b"); }, -1},
      {"vlmGetLocation", [&] { return same(vlmGetLocation(nullptr, "a"), nullptr); }, 1},
      {"vlmLookupHoldingAreaFile", [&] { return vlmLookupHoldingAreaFile(nullptr, buffer, 16); }, -1},
      {"vlmBrowseHoldingAreaDir", [&] {
         HoldingBrowse browse{};
         return vlmBrowseHoldingAreaDir(nullptr, "", &browse);
       }, -1},
      {"vlmNextHoldingAreaFile", [&] { return vlmNextHoldingAreaFile(nullptr, &entry); }, -1},
      {"vlmCanUndo", [&] { return vlmCanUndo(nullptr); }, 0},
      {"vlmUndo", [&] { return vlmUndo(nullptr); }, -1},
      {"vlmIsPrepareNeeded", [&] { return vlmIsPrepareNeeded(nullptr); }, 1},
      {"vlmPrepareEx", [&] { return vlmPrepareEx(nullptr, 1, nullptr, 0); }, -1},
      {"vlmPrepare", [&] { return vlmPrepare(nullptr); }, -1},
      {"vlmSetPrepareFilter", [&] { vlmSetPrepareFilter(nullptr, nullptr); return 0; }, 0},
      {"vlmIsRepairNeeded", [&] { return vlmIsRepairNeeded(nullptr); }, 0},
      {"vlmRepair", [&] { return vlmRepair(nullptr); }, -1},
      {"vlmVerifyEx", [&] { return vlmVerifyEx(nullptr, VERIFY_CHECK); }, -1},
      {"vlmVerify", [&] { return vlmVerify(nullptr); }, -1},
      {"vlmClean", [&] { return vlmClean(nullptr); }, -1},
      {"vlmAddLocalFile", [&] { return vlmAddLocalFile(nullptr, "f", "p"); }, -1},
      {"vlmInitPluginConnection", [&] { return same(vlmInitPluginConnection(nullptr), nullptr); }, 1},
      {"vlmAddPCField", [&] { vlmAddPCField(nullptr, "n", "v"); return 0; }, 0},
      {"vlmOpenPC", [&] { return vlmOpenPC(nullptr, 0); }, -1},
      {"vlmWriteToPC", [&] { vlmWriteToPC(nullptr, "a", 1); return 0; }, 0},
      {"vlmGetPCReply", [&] { return vlmGetPCReply(nullptr, &size); }, -1},
      {"vlmGetPCField", [&] { return same(vlmGetPCField(nullptr, "n"), nullptr); }, 1},
      {"vlmReadFromPC", [&] { return vlmReadFromPC(nullptr, buffer, 16); }, -1},
      {"vlmTermPluginConnection", [&] { vlmTermPluginConnection(nullptr); return 0; }, 0},
      {"vlmIsChannelSigned", [&] { return vlmIsChannelSigned(nullptr); }, 0},
      {"vlmGetSigningScope", [&] { return vlmGetSigningScope(nullptr, buffer, &length); }, -1},
      {"vlmGetCertFieldCount", [&] { return vlmGetCertFieldCount(nullptr, CERT_SUBJECT); }, -1},
      {"vlmGetCertField", [&] { return same(vlmGetCertField(nullptr, CERT_SUBJECT, "cn"), nullptr); }, 1},
      {"vlmGetCertFieldByIndex", [&] {
         // Both text outputs may share one buffer because no output is expected: a write of either
         // the name or the value would change the "x" that the loop checks.
         return vlmGetCertFieldByIndex(nullptr, CERT_SUBJECT, 0, buffer, &length, buffer, &other);
       }, -1},
      {"vlmGetCertFingerPrint", [&] { return vlmGetCertFingerPrint(nullptr, buffer, &length); }, -1},
      {"vlmGetCertSerialNo", [&] { return vlmGetCertSerialNo(nullptr, buffer, &length); }, -1},
      {"vlmGetCertDates", [&] { return vlmGetCertDates(nullptr, &size, &other); }, -1},
      {"vlmGetCertIsExpired", [&] { return vlmGetCertIsExpired(nullptr); }, -1},
      {"vlmAcceptTestCertificates", [&] { vlmAcceptTestCertificates(nullptr); return 0; }, 0},
      {"vlm_inflateTerm", [&] { vlm_inflateTerm(nullptr); return 0; }, 0},
      {"vlm_inflateTotalIn", [&] { return vlm_inflateTotalIn(nullptr); }, 0},
      {"vlm_inflateTotalOut", [&] { return vlm_inflateTotalOut(nullptr); }, 0},
      {"vlm_inflateRemaining", [&] { return vlm_inflateRemaining(nullptr); }, 0},
      {"vlm_inflateNeedsInput", [&] { return vlm_inflateNeedsInput(nullptr); }, 1},
      {"vlm_inflateSetInput", [&] { vlm_inflateSetInput(nullptr, "a", 0, 1); return 0; }, 0},
      {"vlm_inflateReset", [&] { return vlm_inflateReset(nullptr); }, -1},
      {"vlm_inflateFinished", [&] { return vlm_inflateFinished(nullptr); }, 0},
      {"vlmTermUpdate", [&] { vlmTermUpdate(nullptr); return 0; }, 0},
  };
  // The sentinels are shared by the rows and not reset between them, so after a stray write the
  // later rows fail as well. The first row named in the output is the one to look at.
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.call(), row.expected);
    EXPECT_STREQ(buffer, "x");
    EXPECT_EQ(length, static_cast<int>(sizeof buffer));
    EXPECT_EQ(size, 7);
  }
}

// A prepared channel with docs/a.txt in its index and on disk, opened on a
// url where nothing listens, with no holding area yet.
class Channel {
 public:
  // The order matters. The context is opened first because metaDir and indexPath are read from it,
  // and the metadata directory must exist before the index is saved into it. When the open fails,
  // ctx stays null and the rest is skipped, so a test must assert ctx before using it.
  Channel() {
    ctx = test::openContext(dir.path(), 0, test::recordEvents, &events, kUrl);
    if (ctx == nullptr) return;
    platform::makeDirectory(ctx->metaDir.c_str());
    platform::makeDirectory(dir.file("docs").c_str());
    test::writeFile(dir.file("docs/a.txt"), "abc");
    IndexNode *root = treeNewDirectory(nullptr, 0);
    // The index entry carries Checksum{1, 2}, which is not that of the three bytes "abc" on disk.
    // The verify calls below depend on this mismatch: they expect -1, and where events are
    // checked, VLM_EVENT_CHECKSUM_DIFFERS. A correct checksum here would break them.
    root = treeInsert(root, "docs/a.txt", treeNewFile(Checksum{1, 2}, 0x13, 3, 0));
    indexSave(ctx, root, ctx->indexPath.c_str());
    treeFree(root);
  }
  // The destructor body runs before the members are destroyed, so the context ends while its event
  // vector and its directory still exist. ctx is null when the constructor could not open it.
  ~Channel() {
    if (ctx != nullptr) vlmTermUpdate(ctx);
  }

  // A holding index of two files, b.txt and c.txt, as a run leaves it.
  void writeHoldingIndex() {
    // Saves straight to the context's holdingPath without a run. It relies on the constructor
    // having made the metadata directory. Rows that expect VLM_ERROR_OPEN must not call it, since
    // they test the state where no holding index exists.
    IndexNode *root = treeNewDirectory(nullptr, 0);
    root = treeInsert(root, "b.txt", treeNewFile(Checksum{3, 4}, 0x13, 1, 0));
    root = treeInsert(root, "c.txt", treeNewFile(Checksum{5, 6}, 0x13, 1, 0));
    indexSave(ctx, root, ctx->holdingPath.c_str());
    treeFree(root);
  }

  test::TempDir dir;
  // The context was given this vector's address as its user data, so a Channel has to stay where
  // it was built. Copying one would also end the same context twice.
  std::vector<test::Event> events;
  // Owned by this object and ended in the destructor; a test must not end it itself.
  UpdateContext *ctx = nullptr;
};

std::string repeated(char c, std::size_t count) { return std::string(count, c); }

// call's result on a fresh plug-in connection of the channel, closed
// afterwards; 99 when none could be made.
int onPluginConnection(Channel &channel, const std::function<int(PluginConnection *)> &call) {
  // 99 differs from every result the plug-in rows expect (-3, -1 and 1), so a connection that
  // could not be made cannot pass for a correct answer.
  PluginConnection *pc = vlmInitPluginConnection(channel.ctx);
  if (pc == nullptr) return 99;
  int result = call(pc);
  vlmTermPluginConnection(pc);
  return result;
}

// Used as the failure text of the event checks: one line for each event with its code and quoted
// message, so that an unexpected event can be identified from the test output.
std::string describe(const std::vector<test::Event> &events) {
  std::string text;
  for (const test::Event &event : events) {
    text += std::to_string(event.code) + " \"" + event.message + "\"\n";
  }
  return text;
}

// Bad arguments to the exports of a working context: the documented result
// (or the function's failure value where none is named), no event but the
// one named, and the context usable afterwards.
TEST(CarelessCaller, BadArgumentsAreRefusedAndTheContextGoesOn) {
  // Well beyond the 260 characters that the lookup row below already expects to be refused. Rows
  // using it capture it by reference, so it has to outlive the loop.
  const std::string longPath = repeated('p', 300);
  // Each call receives the channel as a parameter because the loop builds a new one for every row.
  // Where a row has to check more than the return value, the lambda folds the checks into one int,
  // either as 0 for good and 1 for bad or as a small sum explained at the row.
  struct Row {
    const char *what;
    std::function<int(Channel &)> call;
    int expected;
    int event;  // the one event the call reports, 0 for none
  } rows[] = {
      // The message buffer.
      {"message text into no buffer", [](Channel &c) { return vlmGetMessageText(c.ctx, nullptr, 8); }, 0, 0},
      {"message text with size 0 writes nothing", [](Channel &c) {
         // The 'x' is a sentinel. The row yields 0 only if the export returned 0 and the first
         // byte is unchanged, so a terminator written despite size 0 turns it into 1.
         char text[2] = "x";
         return vlmGetMessageText(c.ctx, text, 0) == 0 && text[0] == 'x' ? 0 : 1;
       }, 0, 0},
      {"message text with a negative size writes nothing", [](Channel &c) {
         char text[2] = "x";
         return vlmGetMessageText(c.ctx, text, -4) == 0 && text[0] == 'x' ? 0 : 1;
       }, 0, 0},
      // Settings.
      {"suffix that does not fit a path", [&](Channel &c) {
         return vlmSetTidewellDirSuffix(c.ctx, longPath.c_str());
       }, -1, 0},
      {"lowest receive rate", [](Channel &c) { return vlmSetMaxReceiveRate(c.ctx, INT_MIN); }, -1, 0},
      {"negative transmit rate", [](Channel &c) { return vlmSetMaxTransmitRate(c.ctx, -1); }, -1, 0},
      // Properties.
      {"set with no key", [](Channel &c) {
         // The setter returns nothing, so its effect is looked for afterwards: the lookup has to
         // come back with the null default, which same() turns into 1.
         vlmSetProperty(c.ctx, nullptr, "v");
         return same(vlmGetProperty(c.ctx, "", nullptr), nullptr);
       }, 1, 0},
      {"get with no key", [](Channel &c) { return same(vlmGetProperty(c.ctx, nullptr, kFallback), kFallback); }, 1, 0},
      {"remove with no key", [](Channel &c) { return same(vlmRemoveProperty(c.ctx, nullptr), nullptr); }, 1, 0},
      {"published with no key", [](Channel &c) {
         return same(vlmGetPublishedProperty(c.ctx, nullptr, kFallback), kFallback);
       }, 1, 0},
      // Log records: nothing is queued by a refused one.
      {"log with a negative length", [](Channel &c) {
         // Return value and queue length are added: a refusal gives -1 + 0 = -1. Had the record
         // been queued in spite of the -1, the sum would be 0 and the row would fail.
         return vlmAppendLog(c.ctx, -1, "abc", -3) + static_cast<int>(c.ctx->logQueue.size());
       }, -1, 0},
      {"log longer than its 16-bit length", [](Channel &c) {
         // The largest length that 16 bits can hold is 65535, so 65536 is the first one over; cut
         // to 16 bits it would become 0. The string really has that many bytes, which leaves the
         // length as the one thing wrong.
         std::string data(65536, 'x');
         return vlmAppendLog(c.ctx, -1, data.data(), 65536) + static_cast<int>(c.ctx->logQueue.size());
       }, -1, 0},
      {"log of no data with a length", [](Channel &c) {
         return vlmAppendLog(c.ctx, -1, nullptr, 5) + static_cast<int>(c.ctx->logQueue.size());
       }, -1, 0},
      {"log of no data and no length is an empty record", [](Channel &c) {
         // The accepted counterpart of the row above: null data is fine when the length is 0. The
         // call returns 0 and one record is queued, so the sum is 0 + 1 = 1.
         return vlmAppendLog(c.ctx, 0, nullptr, 0) + static_cast<int>(c.ctx->logQueue.size());
       }, 1, 0},
      // Runs: an application block with a negative length never goes out.
      {"update with a negative block length", [](Channel &c) { return vezUruate(c.ctx, "abc", -1); }, -1, 0},
      {"check with a negative block length leaves size", [](Channel &c) {
         // The result and the output are packed into one number: -1 * 10 + 7 = -3. If the refused
         // check had set size to 0, the row would yield -10 instead.
         int size = 7;
         return vlmIsUpdateAvailableEx(c.ctx, "abc", -1, &size) * 10 + size;
       }, -3, 0},
      {"cancel with no run and a negative wait", [](Channel &c) { return vlmCancelUpdate(c.ctx, -5); }, 2, 0},
      // Locations.
      {"location of an empty path", [](Channel &c) { return vlmSetLocation(c.ctx, "", "/elsewhere"); }, -1, 0},
      {"location of an over-long path", [&](Channel &c) {
         return vlmSetLocation(c.ctx, longPath.c_str(), "/elsewhere");
       }, -1, 0},
      {"location of no path", [](Channel &c) { return vlmSetLocation(c.ctx, nullptr, "/elsewhere"); }, -1, 0},
      {"empty location", [](Channel &c) {
         // Two checks in one number: the refusal gives -1 * 10, and the location still being null
         // adds 1, which makes -9. If the refused call had stored something, the result would be
         // -10.
         return vlmSetLocation(c.ctx, "docs/a.txt", "") * 10 + same(vlmGetLocation(c.ctx, "docs/a.txt"), nullptr);
       }, -9, 0},
      {"where an over-long path lives", [&](Channel &c) {
         return same(vlmGetLocation(c.ctx, longPath.c_str()), nullptr);
       }, 1, 0},
      {"where no path lives", [](Channel &c) { return same(vlmGetLocation(c.ctx, nullptr), nullptr); }, 1, 0},
      // The holding area before any run made one.
      {"lookup without a holding area", [](Channel &c) {
         // The path goes in through the same buffer whose size is passed, so it is filled first.
         // docs/a.txt is in the channel's index, but the lookup needs the holding index, which
         // this row has not written; hence the open error as its one event.
         char path[260] = "docs/a.txt";
         return vlmLookupHoldingAreaFile(c.ctx, path, sizeof path);
       }, -1, VLM_ERROR_OPEN},
      {"browse without a holding area", [](Channel &c) {
         HoldingBrowse browse{};
         return vlmBrowseHoldingAreaDir(c.ctx, "", &browse);
       }, -1, VLM_ERROR_OPEN},
      // Holding lookups with bad buffers: nothing read or written outside.
      {"lookup with size 0", [](Channel &c) {
         // Writing the holding index first matters in this and the following rows: without it the
         // call could fail with VLM_ERROR_OPEN, and the row would not show that the bad argument
         // itself is refused, silently.
         c.writeHoldingIndex();
         char path[8] = "b.txt";
         return vlmLookupHoldingAreaFile(c.ctx, path, 0);
       }, -1, 0},
      {"lookup of a path that fills its buffer unterminated", [](Channel &c) {
         c.writeHoldingIndex();
         // Eight characters in an allocation of exactly eight bytes, with no terminator anywhere
         // in it. The export has to stop at the given size; a plain string function would read
         // past the end of the vector.
         std::vector<char> path(8, 'b');
         return vlmLookupHoldingAreaFile(c.ctx, path.data(), static_cast<int>(path.size()));
       }, -1, 0},
      {"lookup of a path of 260 characters", [](Channel &c) {
         c.writeHoldingIndex();
         // Unlike the row above, this path is properly terminated: size 261 counts the 260
         // characters and the terminator that std::string keeps behind them. What gets refused is
         // the length of the path, not the state of the buffer.
         std::string path = repeated('b', 260);
         return vlmLookupHoldingAreaFile(c.ctx, &path[0], 261);
       }, -1, 0},
      {"browse with no directory", [](Channel &c) {
         c.writeHoldingIndex();
         HoldingBrowse browse{};
         return vlmBrowseHoldingAreaDir(c.ctx, nullptr, &browse);
       }, -1, 0},
      {"browse into no record", [](Channel &c) {
         c.writeHoldingIndex();
         return vlmBrowseHoldingAreaDir(c.ctx, "", nullptr);
       }, -1, 0},
      {"browse a file", [](Channel &c) {
         // b.txt exists in the holding index as a file, so the refusal is about browsing something
         // that is not a directory.
         c.writeHoldingIndex();
         HoldingBrowse browse{};
         return vlmBrowseHoldingAreaDir(c.ctx, "b.txt", &browse);
       }, -1, 0},
      // Browse records the library did not set up, or that were tampered with.
      {"next of a zeroed record", [](Channel &c) {
         c.writeHoldingIndex();
         // A zeroed record did not come from vlmBrowseHoldingAreaDir, so it lacks the mark that
         // call leaves. The next call has to notice this before using the record's context.
         HoldingBrowse browse{};
         HoldingEntry entry{};
         return vlmNextHoldingAreaFile(&browse, &entry);
       }, -1, 0},
      {"next of a record with the magic and no context", [](Channel &c) {
         c.writeHoldingIndex();
         HoldingBrowse browse{};
         // The record is set up by the library first, so everything in it is valid except the
         // field changed next. A failed setup returns 1, which differs from the expected -1 and so
         // cannot be mistaken for the refusal.
         if (vlmBrowseHoldingAreaDir(c.ctx, "", &browse) != 0) return 1;
         browse.ctx = nullptr;
         HoldingEntry entry{};
         return vlmNextHoldingAreaFile(&browse, &entry);
       }, -1, 0},
      {"next of a record whose position went below the start", [](Channel &c) {
         c.writeHoldingIndex();
         HoldingBrowse browse{};
         if (vlmBrowseHoldingAreaDir(c.ctx, "", &browse) != 0) return 1;
         // A position below zero would index before the first entry if it were checked only
         // against the end of the listing.
         browse.position = -9;
         HoldingEntry entry{};
         return vlmNextHoldingAreaFile(&browse, &entry);
       }, -1, 0},
      {"next into no entry", [](Channel &c) {
         c.writeHoldingIndex();
         HoldingBrowse browse{};
         if (vlmBrowseHoldingAreaDir(c.ctx, "", &browse) != 0) return 1;
         return vlmNextHoldingAreaFile(&browse, nullptr);
       }, -1, 0},
      // Undo, verify and added files.
      {"undo before any update", [](Channel &c) { return vlmUndo(c.ctx); }, -1, VLM_ERROR_NOTHING_TO_UNDO},
      {"verify with a mode that is none", [](Channel &c) {
         // Checks only: the entry's checksum is not the file's.
         return vlmVerifyEx(c.ctx, INT_MIN);
       }, -1, VLM_EVENT_CHECKSUM_DIFFERS},
      {"add under an empty path", [](Channel &c) {
         // The source file exists in each of the rows that vary the target path, so the -1 comes
         // from the path and not from an unreadable source. A source that cannot be read has a
         // different result, VLM_ERROR_READ, as the last two rows of this group expect.
         return vlmAddLocalFile(c.ctx, c.dir.file("docs/a.txt").c_str(), "");
       }, -1, 0},
      {"add under separators only", [](Channel &c) {
         // The C++ literal is two backslashes. Nothing is left as a file name once the separators
         // are taken away.
         return vlmAddLocalFile(c.ctx, c.dir.file("docs/a.txt").c_str(), "\\\\");
       }, -1, 0},
      {"add under a path that climbs out", [](Channel &c) {
         return vlmAddLocalFile(c.ctx, c.dir.file("docs/a.txt").c_str(), "../out.txt");
       }, -1, 0},
      {"add under an over-long path", [&](Channel &c) {
         return vlmAddLocalFile(c.ctx, c.dir.file("docs/a.txt").c_str(), longPath.c_str());
       }, -1, 0},
      {"add a file with an empty name", [](Channel &c) { return vlmAddLocalFile(c.ctx, "", "new.txt"); },
       VLM_ERROR_READ, 0},
      {"add a directory as the file", [](Channel &c) {
         // docs was made by the Channel constructor, so it exists but is no file to read. The
         // error code comes back as the return value and no event accompanies it.
         return vlmAddLocalFile(c.ctx, c.dir.file("docs").c_str(), "new.txt");
       }, VLM_ERROR_READ, 0},
      // Certificate queries on a channel that no signer signed.
      {"scope into a buffer of size 0", [](Channel &c) {
         // length is the buffer size on the way in, and the row also checks it afterwards: the
         // refusal must leave it at 0 and the 'x' in place.
         char text[2] = "x";
         int length = 0;
         return vlmGetSigningScope(c.ctx, text, &length) == -1 && text[0] == 'x' && length == 0 ? 0 : 1;
       }, 0, 0},
      {"scope with no length", [](Channel &c) {
         char text[8];
         return vlmGetSigningScope(c.ctx, text, nullptr);
       }, -1, 0},
      {"fingerprint into no buffer", [](Channel &c) {
         int length = 8;
         return vlmGetCertFingerPrint(c.ctx, nullptr, &length);
       }, -1, 0},
      {"serial number with no length", [](Channel &c) {
         char text[8];
         return vlmGetCertSerialNo(c.ctx, text, nullptr);
       }, -1, 0},
      {"field count of a kind that is none", [](Channel &c) { return vlmGetCertFieldCount(c.ctx, 0); }, -1, 0},
      {"field of no name", [](Channel &c) { return same(vlmGetCertField(c.ctx, CERT_ISSUER, nullptr), nullptr); }, 1, 0},
      {"field by a negative index", [](Channel &c) {
         char name[8], value[8];
         int nameLength = 8, valueLength = 8;
         return vlmGetCertFieldByIndex(c.ctx, CERT_SUBJECT, -1, name, &nameLength, value, &valueLength);
       }, -1, 0},
      {"field by index into a buffer of size 0", [](Channel &c) {
         char name[8], value[8];
         int nameLength = 0, valueLength = 8;
         return vlmGetCertFieldByIndex(c.ctx, CERT_SUBJECT, 0, name, &nameLength, value, &valueLength);
       }, -1, 0},
      {"dates with no start", [](Channel &c) {
         int end = 0;
         return vlmGetCertDates(c.ctx, nullptr, &end);
       }, -1, 0},
      // Plug-in connections used before their head was sent: nothing is
      // read from the connection, and the application's own fields are no
      // reply.
      {"plug-in reply before the open", [](Channel &c) {
         return onPluginConnection(c, [](PluginConnection *pc) {
           // Packed like the update check: -1 * 10 + 7 = -3 means that the call was refused and
           // status kept its 7.
           int status = 7;
           return vlmGetPCReply(pc, &status) * 10 + status;
         });
       }, -3, 0},
      {"plug-in read before the open", [](Channel &c) {
         return onPluginConnection(c, [](PluginConnection *pc) {
           char body[8];
           return vlmReadFromPC(pc, body, sizeof body);
         });
       }, -1, 0},
      {"plug-in field before the reply", [](Channel &c) {
         return onPluginConnection(c, [](PluginConnection *pc) {
           vlmAddPCField(pc, "X-App", "1");
           return same(vlmGetPCField(pc, "X-App"), nullptr);
         });
       }, 1, 0},
      {"plug-in field of no name or value, and writes of nothing", [](Channel &c) {
         return onPluginConnection(c, [](PluginConnection *pc) {
           vlmAddPCField(pc, nullptr, "1");
           vlmAddPCField(pc, "X-App", nullptr);
           char body[8] = {};
           // The writes and field calls return nothing, so the row shows that they come back with
           // a negative length, a null buffer, a null name or a null value. The null lookup at the
           // end supplies the row's result.
           vlmWriteToPC(pc, body, -1);
           vlmWriteToPC(pc, nullptr, 8);
           return same(vlmGetPCField(pc, nullptr), nullptr);
         });
       }, 1, 0},
      {"plug-in read into no buffer", [](Channel &c) {
         return onPluginConnection(c, [](PluginConnection *pc) { return vlmReadFromPC(pc, nullptr, 8); });
       }, -1, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // A new channel for every row keeps what one row leaves behind, such as a holding index or a
    // queued log record, away from the next one.
    Channel channel;
    ASSERT_NE(channel.ctx, nullptr);
    EXPECT_EQ(row.call(channel), row.expected);
    if (row.event == 0) {
      EXPECT_TRUE(channel.events.empty()) << describe(channel.events);
    } else {
      // The size is tested first because front() on an empty vector is undefined; && stops before
      // it when no event came.
      EXPECT_TRUE(channel.events.size() == 1 && channel.events.front().code == row.event)
          << describe(channel.events);
    }
    // Still the same channel, and still answering.
    EXPECT_EQ(vlmIsPrepareNeeded(channel.ctx), 0);
    // A write followed by a read shows that the context's properties still work after the refused
    // call, beyond the single query above.
    vlmSetProperty(channel.ctx, "probe", "1");
    ASSERT_NE(vlmGetProperty(channel.ctx, "probe", nullptr), nullptr);
    EXPECT_STREQ(vlmGetProperty(channel.ctx, "probe", nullptr), "1");
  }
}

// What a callback does with its own context while the run that raised the
// event goes on: the call under test, made once, at the first connection
// attempt.
struct NestedCall {
  // The callback receives nothing but the user data pointer, so the context to call back into
  // travels in this record. result starts at 0, so the -1 the test expects can only have come from
  // the nested call.
  UpdateContext *ctx = nullptr;
  std::function<int(UpdateContext *)> call;
  bool made = false;
  int result = 0;
};

int VEZURU_CALL callBackIntoTheContext(int code, const char *, void *userData) {
  auto *nested = static_cast<NestedCall *>(userData);
  if (code == VLM_EVENT_CONNECTING && !nested->made) {
    // Set before the call, not after: a nested update that was wrongly let through could raise
    // VLM_EVENT_CONNECTING again, and this flag stops the callback from recursing.
    nested->made = true;
    nested->result = nested->call(nested->ctx);
  }
  return 0;
}

// Operations on the context of a run from inside its callback would pull
// the run's transport, index or metadata from under it, and a cancel that
// waits there would wait for itself: they are refused, and the run goes on
// to its own end.
TEST(CarelessCaller, TheRunsOwnCallbackCannotStartAnotherOperationOnItsContext) {
  // No expected value is needed per row, as each nested call has to return -1.
  struct Row {
    const char *what;
    std::function<int(UpdateContext *)> call;
  } rows[] = {
      {"update", [](UpdateContext *ctx) { return vezUruate(ctx, nullptr, 0); }},
      {"check", [](UpdateContext *ctx) { return vlmIsUpdateAvailable(ctx, nullptr); }},
      {"prepare", [](UpdateContext *ctx) { return vlmPrepare(ctx); }},
      {"undo", [](UpdateContext *ctx) { return vlmUndo(ctx); }},
      {"verify", [](UpdateContext *ctx) { return vlmVerifyEx(ctx, VERIFY_DROP); }},
      {"repair", [](UpdateContext *ctx) { return vlmRepair(ctx); }},
      {"clean", [](UpdateContext *ctx) { return vlmClean(ctx); }},
      {"add a local file", [](UpdateContext *ctx) {
         // The source exists and the target name is acceptable, so the refusal comes from the run
         // in progress. An unreadable source would give VLM_ERROR_READ instead of -1.
         return vlmAddLocalFile(ctx, (ctx->channelDir + "/docs/a.txt").c_str(), "b.txt");
       }},
      {"move the metadata", [](UpdateContext *ctx) { return vlmSetTidewellDirSuffix(ctx, "b"); }},
      {"cancel and wait", [](UpdateContext *ctx) { return vlmCancelUpdate(ctx, 0); }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Channel channel;
    ASSERT_NE(channel.ctx, nullptr);
    NestedCall nested;
    nested.ctx = channel.ctx;
    nested.call = row.call;
    // The context was opened with recordEvents, so callback and user data are replaced together;
    // each callback casts the user data to its own type and would misread the other's.
    channel.ctx->callback = callBackIntoTheContext;
    channel.ctx->userData = &nested;
    // Nothing listens at the url: the run fails on its own terms.
    EXPECT_EQ(vezUruate(channel.ctx, nullptr, 0), -1);
    EXPECT_TRUE(nested.made);
    EXPECT_EQ(nested.result, -1);
    // nested is declared after channel and is therefore destroyed before it. Putting the recorder
    // back ensures that the checks below, and the end of the context in ~Channel, do not call back
    // with a pointer to a dead NestedCall.
    channel.ctx->callback = test::recordEvents;
    channel.ctx->userData = &channel.events;
    EXPECT_EQ(vlmIsPrepareNeeded(channel.ctx), 0);
    // Getting the mismatch again shows that the index still holds the entry the constructor wrote.
    EXPECT_EQ(vlmVerifyEx(channel.ctx, VERIFY_CHECK), -1);  // the checksum differs, as before
  }
}

int VEZURU_CALL throwOnConnecting(int code, const char *, void *userData) {
  // Counts before throwing, since nothing after the throw runs. The count tells the test how many
  // runs got as far as connecting.
  if (code == VLM_EVENT_CONNECTING) {
    ++*static_cast<int *>(userData);
    throw std::runtime_error("the application's own failure");
  }
  return 0;
}

// A C++ application's callback may throw through the library: the run
// fails, and it has ended, so the next one is not refused as running.
TEST(CarelessCaller, ACallbackThatThrowsEndsItsRun) {
  Channel channel;
  ASSERT_NE(channel.ctx, nullptr);
  int connecting = 0;
  channel.ctx->callback = throwOnConnecting;
  channel.ctx->userData = &connecting;
  EXPECT_EQ(vezUruate(channel.ctx, nullptr, 0), -1);
  // The return value alone cannot tell the two cases apart, because a run refused as already
  // running also gives -1. The count of 2 below shows that this second run really started and
  // reached its connection attempt.
  EXPECT_EQ(vezUruate(channel.ctx, nullptr, 0), -1);
  EXPECT_EQ(connecting, 2);
  EXPECT_EQ(channel.ctx->running, 0);
}

}  // namespace
}  // namespace vz
