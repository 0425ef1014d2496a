// The bodies the client sends: the request head shared by every request,
// the update request in its per-version and fixed forms, the redirect
// request, and the index tree as requests carry it.
#ifndef VEZURU_PROTOCOL_REQUEST_ENCODING_H
#define VEZURU_PROTOCOL_REQUEST_ENCODING_H

struct UpdateContext;

namespace vz {

struct IndexNode;
struct PlatformTexts;
struct ProtocolDescriptor;
struct WriteBuffer;

// Request kinds of the head.
constexpr int kRequestUpdateIndex = 1;
constexpr int kRequestUpdateRoot = 2;
constexpr int kRequestGetfiles = 4;
constexpr int kRequestRedirect = 5;
constexpr int kRequestUpdateFixed = 6;

constexpr unsigned kRequestMagic = 0xCAFEBEEF;
constexpr int kRequestOptions = 3;
constexpr int kRequestOptionsCheckOnly = 7;

// The head: magic, version, client, transmitter, options, parameters, kind.
// Updates the parameters "getplugin", "toRepeater" and "clientIP" first.
int encodeRequestHead(UpdateContext *ctx, WriteBuffer *buffer, int version,
                      int options, int kind);
// The parameter changes, then the parameter block.
int encodeParameters(UpdateContext *ctx, WriteBuffer *buffer);
// A directory: its count of children that are not excluded, then name and
// encoding of each; a file: the descriptor's file entry. 0, or -1.
int encodeTree(const ProtocolDescriptor *descriptor, WriteBuffer *buffer,
               const IndexNode *node);
// System name, processor, system version, (from version 13) locale, and the
// UTC offset: minutes west for version 12, east for later versions.
int encodePlatformTexts(WriteBuffer *buffer, const PlatformTexts &texts, int version);
// The fixed form (FULL_REQUEST): head of kind 6, channel, the whole index.
int encodeFixedUpdateRequest(const ProtocolDescriptor *descriptor,
                             UpdateContext *ctx, WriteBuffer *buffer);

// The update request body; version 12 and versions 13/14 differ in the
// platform texts, the time-zone sign and the channel's name form.
int encodeUpdateRequest(const ProtocolDescriptor *descriptor,
                        UpdateContext *ctx, WriteBuffer *buffer, int rootOnly);
// The redirect request body, with the hosts tried so far.
int encodeRedirectRequest(const ProtocolDescriptor *descriptor,
                          UpdateContext *ctx, WriteBuffer *buffer);

}  // namespace vz

#endif
