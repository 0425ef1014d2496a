/*
 * Serializes the client's state into request bodies, field by field in a fixed order. An update or
 * redirect body starts with encodeRequestHead, which refreshes and embeds the parameters and ends
 * with the request kind; the sections for that kind follow. Whole-index requests finish with
 * encodeTree, which recurses through the directories and leaves the form of a file to the
 * descriptor. Writes go through small Writer objects that remember a failure, so a chain of fields
 * can be checked once at its end. Encoding also changes the context: parameters are updated, and
 * the number of log records sent is noted.
 */
#include "protocol/request_encoding.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "io/write_buffer.h"
#include "platform/local_address.h"
#include "protocol/log_records.h"
#include "protocol/platform_texts.h"
#include "protocol/protocol_descriptor.h"
#include "protocol/update_context.h"
#include "store/index_tree.h"
#include "store/properties.h"

namespace vz {

namespace {

// More parameters than a u8 count holds are not sent at all.
constexpr int kMaxParameters = 255;
// Each queued log record costs its time, its length and its bytes.
constexpr int kLogRecordOverhead = 10;

// Sums of primitive results: any negative part makes the whole negative.
class Writer {
 public:
  explicit Writer(WriteBuffer *buffer) : buffer_(buffer) {}
  Writer &u8(unsigned v) { return take(bufWriteU8(buffer_, v)); }
  Writer &u16(unsigned v) { return take(bufWriteU16(buffer_, v)); }
  Writer &u32(std::uint32_t v) { return take(bufWriteU32(buffer_, v)); }
  Writer &u64(std::uint64_t v) { return take(bufWriteU64(buffer_, v)); }
  Writer &string(const char *s) { return take(bufWriteString(buffer_, s != nullptr ? s : "")); }
  // Zero or negative lengths append nothing and count as success.
  Writer &bytes(const void *data, int n) {
    return n > 0 ? take(bufAppend(buffer_, data, n)) : *this;
  }
  int result() const { return failed_ ? -1 : 0; }

 private:
  Writer &take(int result) {
    // The failure sticks, but later writes in the chain are still attempted. Each Writer knows
    // only its own writes, so functions that make another Writer on the same buffer must have
    // their results checked separately.
    if (result < 0) failed_ = true;
    return *this;
  }
  WriteBuffer *buffer_;
  bool failed_ = false;
};

// Has to run before encodeParameters counts the table, because it can add or remove entries.
void updateParameters(UpdateContext *ctx) {
  if (std::strcmp(propGet(ctx->properties.get(), "getplugin", ""), "true") == 0) {
    propSet(ctx->parameters.get(), "getplugin", "true");
  }
  propSet(ctx->parameters.get(), "toRepeater", ctx->usingRepeater ? "true" : "false");
  if (ctx->appData == nullptr) {
    // The address is sent only along with application data, so a value left by an earlier request
    // is taken out here.
    propRemove(ctx->parameters.get(), "clientIP");
    return;
  }
  std::string address = platform::localIpv4Address();
  // With no usable address an existing "clientIP" stays as it is.
  if (!address.empty() && address != "127.0.0.1") {
    propSet(ctx->parameters.get(), "clientIP", address.c_str());
  }
}

}  // namespace

int encodePlatformTexts(WriteBuffer *buffer, const PlatformTexts &texts, int version) {
  Writer out(buffer);
  out.string(texts.systemName.c_str())
      .string(texts.processor.c_str())
      .string(texts.systemVersion.c_str());
  if (version >= 13) out.string(texts.locale.c_str());
  // Version 12 counts minutes west of UTC, later versions minutes east.
  int offset = version >= 13 ? texts.utcOffsetMinutes : -texts.utcOffsetMinutes;
  // The mask keeps the low 16 bits in two's complement: one hour east of UTC is 60 for version 13,
  // but -60, sent as 0xFFC4, for version 12.
  return out.u16(static_cast<unsigned>(offset) & 0xFFFF).result();
}

namespace {

void writeChannel(Writer &out, UpdateContext *ctx, int version) {
  // The same channel has two spellings: the escaped path from version 13 on, the underscore name
  // for version 12.
  out.string(version >= 13 ? ctx->channelUrlPath.c_str() : ctx->channelName.c_str());
}

void writeLogRecords(Writer &out, UpdateContext *ctx) {
  // Preparing sends no records, and the zero count says so to whoever reads logRecordsSent
  // afterwards.
  if (ctx->prepareMode) {
    ctx->logRecordsSent = 0;
    out.u32(0);
    return;
  }
  // The application may append from another thread while this reads: the
  // total and the records it counts go out under one hold of the lock.
  std::size_t sent = ctx->logQueue.read([&](const std::deque<LogRecord> &records) {
    // The total precedes the records, so they are walked twice. Records of 5 and 20 bytes give 10
    // + 5 + 10 + 20 = 45, the 10 being the u64 time and the u16 length.
    std::uint32_t total = 0;
    for (const LogRecord &record : records) {
      total += kLogRecordOverhead + static_cast<std::uint32_t>(record.data.size());
    }
    out.u32(total);
    for (const LogRecord &record : records) {
      auto length = static_cast<std::uint16_t>(record.data.size());
      out.u64(static_cast<std::uint64_t>(record.time)).u16(length);
      out.bytes(record.data.data(), length);
    }
    // Handed out through read() so that the count matches exactly what was written under the lock.
    return records.size();
  });
  // Records appended later go with the next request.
  ctx->logRecordsSent = static_cast<int>(sent);
}

// The length is written even without data, as 0, so the section keeps its place in the body.
void writeAppBlock(Writer &out, UpdateContext *ctx) {
  if (ctx->appData == nullptr) {
    out.u32(0);
    return;
  }
  out.u32(static_cast<std::uint32_t>(ctx->appDataLength));
  out.bytes(ctx->appData, ctx->appDataLength);
}

void writeTriedHosts(Writer &out, UpdateContext *ctx) {
  out.u16(static_cast<unsigned>(ctx->triedHosts.size()));
  // Taken by value because the port is cut off below, and triedHosts must keep its full entries.
  // "r1:8080" is sent as "r1" and 8080, a bare "r1" as "r1" and 80.
  for (std::string host : ctx->triedHosts) {
    unsigned port = 80;
    std::size_t colon = host.find(':');
    if (colon != std::string::npos) {
      port = static_cast<unsigned>(std::atoi(host.c_str() + colon + 1));
      host.resize(colon);
    }
    out.string(host.c_str()).u16(port & 0xFFFF);
  }
}

}  // namespace

int encodeUpdateRequest(const ProtocolDescriptor *descriptor, UpdateContext *ctx,
                        WriteBuffer *buffer, int rootOnly) {
  int version = descriptor->version;
  int kind = rootOnly ? kRequestUpdateRoot : kRequestUpdateIndex;
  Writer out(buffer);
  if (encodeRequestHead(ctx, buffer, version, kRequestOptions, kind) < 0) return -1;
  encodePlatformTexts(buffer, computePlatformTexts(), version);
  writeChannel(out, ctx, version);
  writeLogRecords(out, ctx);
  writeAppBlock(out, ctx);
  const IndexNode *root = ctx->index.get();
  // Only the root's checksum is sent here; a missing index gives two zero words, so the length of
  // this part is the same either way.
  if (rootOnly) {
    Checksum checksum = root != nullptr ? root->checksum : Checksum{0, 0};
    out.u64(checksum.first).u64(checksum.second);
    return out.result();
  }
  out.string("");
  // Checked before the tree because encodeTree uses its own Writer and would not notice a failure
  // recorded in this one.
  if (out.result() < 0) return -1;
  return encodeTree(descriptor, buffer, root);
}

int encodeRedirectRequest(const ProtocolDescriptor *descriptor, UpdateContext *ctx,
                          WriteBuffer *buffer) {
  int version = descriptor->version;
  Writer out(buffer);
  if (encodeRequestHead(ctx, buffer, version, kRequestOptions, kRequestRedirect) < 0) {
    return -1;
  }
  encodePlatformTexts(buffer, computePlatformTexts(), version);
  writeChannel(out, ctx, version);
  writeAppBlock(out, ctx);
  // Takes the place of the index at the end of the body; log records are not part of this request.
  writeTriedHosts(out, ctx);
  return out.result();
}

int encodeParameters(UpdateContext *ctx, WriteBuffer *buffer) {
  updateParameters(ctx);
  Writer out(buffer);
  int count = hashCount(ctx->parameters.get());
  // A length of 0 stands for the whole block, so no count byte follows it.
  if (count == 0 || count > kMaxParameters) return out.u32(0).result();

  // The block's byte length goes out ahead of it and is known only once it is built, hence the
  // separate buffer, which frees itself on every return.
  UniqueWriteBuffer block(bufNew());
  if (block == nullptr) return -1;
  Writer entries(block.get());
  entries.u8(static_cast<unsigned>(count));
  HashCursor cursor;
  hashIterBegin(&cursor, ctx->parameters.get());
  while (const char *name = static_cast<const char *>(hashIterNext(&cursor))) {
    const char *value = hashGetText(ctx->parameters.get(), name);
    auto length = static_cast<int>(std::strlen(value));
    // The value carries its own u32 length: "true" is sent as 4 and its four bytes, without a
    // terminator.
    entries.string(name).u32(static_cast<std::uint32_t>(length)).bytes(value, length);
  }
  if (entries.result() < 0) return -1;
  int length = bufLength(block.get());
  out.u32(static_cast<std::uint32_t>(length));
  out.bytes(block->data, length);
  return out.result();
}

int encodeRequestHead(UpdateContext *ctx, WriteBuffer *buffer, int version,
                      int options, int kind) {
  Writer out(buffer);
  out.u32(kRequestMagic)
      .u16(static_cast<unsigned>(version))
      .u64(static_cast<std::uint64_t>(ctx->clientId))
      .string(ctx->transmitterHost.c_str())
      .u32(static_cast<std::uint32_t>(ctx->transmitterPort))
      .u16(static_cast<unsigned>(options));
  // The parameters sit between options and kind, so this call must stay between the two chains. A
  // failure in the first chain is still held by out and shows in the final result.
  if (encodeParameters(ctx, buffer) < 0) return -1;
  return out.u8(static_cast<unsigned>(kind)).result();
}

int encodeTree(const ProtocolDescriptor *descriptor, WriteBuffer *buffer,
               const IndexNode *node) {
  Writer out(buffer);
  // A missing node looks like an empty directory.
  if (node == nullptr) return out.u16(0).result();
  if (!treeIsDirectory(node)) return descriptor->encodeFileEntry(buffer, node) < 0 ? -1 : 0;
  // The count comes before the children, so it must use the same exclusion test as the loop below.
  // Three children with one excluded are announced as 2, and two follow.
  int sent = 0;
  for (int i = node->childCount - 1; i >= 0; i--) {
    if (!treeIsExcluded(node->children[i])) sent++;
  }
  if (out.u16(static_cast<unsigned>(sent)).result() < 0) return -1;
  for (int i = 0; i < node->childCount; i++) {
    const IndexNode *child = node->children[i];
    if (treeIsExcluded(child)) continue;
    if (out.string(child->name).result() < 0) return -1;
    if (encodeTree(descriptor, buffer, child) < 0) return -1;
  }
  return 0;
}

int encodeFixedUpdateRequest(const ProtocolDescriptor *descriptor,
                             UpdateContext *ctx, WriteBuffer *buffer) {
  Writer out(buffer);
  if (encodeRequestHead(ctx, buffer, descriptor->version, kRequestOptions,
                        kRequestUpdateFixed) < 0) {
    return -1;
  }
  // The escaped path is used whatever the descriptor's version, and no platform texts, log records
  // or application data are sent.
  out.string(ctx->channelUrlPath.c_str()).string("");
  if (out.result() < 0) return -1;
  return encodeTree(descriptor, buffer, ctx->index.get());
}

}  // namespace vz
