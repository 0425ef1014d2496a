/*
 * vezuru: keeps a local channel directory identical to the copy that a
 * transmitter publishes.
 *
 * The whole public API, usable from C and C++. Every function uses the C
 * calling convention and is exported under its plain name. A context is used
 * by one thread at a time; vlmCancelUpdate, vlmGetBytesReceived and
 * vlmAppendLog may also be called from another thread while a run goes on.
 *
 * Texts are NUL-terminated byte strings in the system code page.
 *
 * The comments here are a summary. The API guide, docs/README.md, gives the
 * whole contract of every function (ownership, threads, results, events),
 * every event code with its message, every property key and the files in
 * the channel directory.
 */
#ifndef VEZURU_H
#define VEZURU_H

#include <stddef.h>

#if defined(_WIN32)
#define VEZURU_API
#define VEZURU_CALL __cdecl
#elif defined(VEZURU_BUILDING)
#define VEZURU_API __attribute__((visibility("default")))
#define VEZURU_CALL
#else
#define VEZURU_API
#define VEZURU_CALL
#endif

/* ---- Version ------------------------------------------------------------ */

/* The version of this header. VEZURU_VERSION is what vlmVersion returns for
 * the library the header belongs with: the major version in the high 16 bits,
 * the minor in the low 16 (so 0x40006 for 4.6); the patch level changes no
 * interface and is not part of it. A program can test it at compile time
 * (#if VEZURU_VERSION >= 0x40006) and compare it with vlmVersion() at run
 * time. The build takes the library's version from these lines. */
#define VEZURU_VERSION_MAJOR 4
#define VEZURU_VERSION_MINOR 6
#define VEZURU_VERSION_PATCH 0
#define VEZURU_VERSION_TEXT "4.6.0"
#define VEZURU_VERSION ((VEZURU_VERSION_MAJOR << 16) | VEZURU_VERSION_MINOR)

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Handles ----------------------------------------------------------- */

/* One channel's update context; made by vlmInitUpdate, freed by
 * vlmTermUpdate. */
typedef struct UpdateContext UpdateContext;

/* A record exchange with a plug-in on the transmitter. */
typedef struct PluginConnection PluginConnection;

/* ---- Callbacks --------------------------------------------------------- */
/* Each is called on the thread of the function that raised it. See
 * docs/context.md. */

/* Every event of the library. Returns 0 to go on; what another answer does
 * depends on the code (see the event codes below). */
typedef int(VEZURU_CALL *VlmEventCallback)(int code, const char *message,
                                           void *userData);

/* Asked for proxy credentials: write "user:password" into out (128 bytes,
 * NUL-terminated) and return 0; any other result means there are none. */
typedef int(VEZURU_CALL *VlmProxyAuthCallback)(void *userData, char *out);

/* Asked for transmitter credentials, with the same contract. scheme is
 * "Basic" or the scheme a 401 reply names; realm is the channel's path or the
 * realm the reply names. */
typedef int(VEZURU_CALL *VlmAuthCallback)(void *userData, const char *scheme,
                                          const char *realm, char *out);

/* Decides which entries a directory scan takes into a prepared index:
 * non-zero keeps the entry. relativeDir is the entry's directory within the
 * channel. */
typedef int(VEZURU_CALL *VlmPrepareFilter)(void *userData,
                                           const char *relativeDir,
                                           const char *name);

/* ---- Opening a context ------------------------------------------------- */
/* See docs/context.md. */

/* Option bits of UpdateParams.flags; no other bit has a meaning. */
#define OVERWRITE_UNLISTED 0x01u /* overwrite unlisted local files in place */
#define KEEP_ATTRIBUTES 0x04u    /* record, compare and apply attributes */
#define MULTI_CHANNEL 0x08u      /* several channels share one directory */
#define FULL_REQUEST 0x10u       /* always send the one fixed request form */
#define BYTE_PROGRESS 0x20u      /* events 5010 with byte counts */
#define BYTE_COUNT 0x40u         /* events 5020 with received file bytes */
#define NO_UNDO 0x80u            /* keep no undo log */

/* What the application gives vlmInitUpdate. The application owns the record
 * and may free it when vlmInitUpdate returns; everything kept is copied,
 * except the callbacks and userData. */
typedef struct UpdateParams {
  const char *directory;                  /* the channel directory; required */
  VlmEventCallback callback;              /* required */
  VlmProxyAuthCallback proxyAuthCallback; /* may be null */
  VlmAuthCallback authCallback;           /* may be null */
  const char *userAgent;                  /* may be null: no User-Agent */
  void *userData;                         /* last argument of every callback */
  unsigned int flags;                     /* option bits above */
  const char *url;     /* "http[s]://host[:port]/channel"; may be null */
  int timeoutMs;       /* receive time-out; 0 or less waits without limit */
} UpdateParams;

/* The context, or null after reporting why (event 1050, 1025 or 1004). */
VEZURU_API UpdateContext *VEZURU_CALL vlmInitUpdate(const UpdateParams *params);

/* Saves what changed and frees the context. Cannot fail. */
VEZURU_API void VEZURU_CALL vlmTermUpdate(UpdateContext *ctx);

/* Always 0x40006, VEZURU_VERSION of this header. */
VEZURU_API int VEZURU_CALL vlmVersion(void);

/* From inside the callback: copies the current event's message into buffer
 * (cut to size - 1 characters and terminated) and returns its full length;
 * outside a callback stores "" and returns 0. size must be at least 1. */
VEZURU_API int VEZURU_CALL vlmGetMessageText(UpdateContext *ctx, char *buffer,
                                             int size);

/* Moves this context's metadata to ".tidewell.<suffix>". Call while idle,
 * before anything reads the metadata. -1 for a null suffix or one with a
 * slash or backslash. */
VEZURU_API int VEZURU_CALL vlmSetTidewellDirSuffix(UpdateContext *ctx,
                                                   const char *suffix);

/* Bytes per second, 0 for no limit; -1 for a negative rate. Take effect from
 * the next request. */
VEZURU_API int VEZURU_CALL vlmSetMaxReceiveRate(UpdateContext *ctx,
                                                int bytesPerSecond);
VEZURU_API int VEZURU_CALL vlmSetMaxTransmitRate(UpdateContext *ctx,
                                                 int bytesPerSecond);

/* ---- Properties ------------------------------------------------------- */
/* See docs/properties.md; the keys the library uses: docs/property-keys.md. */

/* Stores copies of key and value in the channel's properties, saved when the
 * context ends; a null value removes the key. */
VEZURU_API void VEZURU_CALL vlmSetProperty(UpdateContext *ctx, const char *key,
                                           const char *value);
/* The value (the context's own text, valid until the key is set or removed),
 * or fallback. */
VEZURU_API const char *VEZURU_CALL vlmGetProperty(UpdateContext *ctx,
                                                  const char *key,
                                                  const char *fallback);
/* The removed value, now the caller's (release with free), or null. */
VEZURU_API char *VEZURU_CALL vlmRemoveProperty(UpdateContext *ctx,
                                               const char *key);
/* A property of the channel's published "properties.txt", or fallback. */
VEZURU_API const char *VEZURU_CALL vlmGetPublishedProperty(UpdateContext *ctx,
                                                           const char *key,
                                                           const char *fallback);

/* ---- Log records ------------------------------------------------------ */
/* See docs/logs-and-locations.md. */

/* Queues length bytes (at most 65535) of the application's own to go with
 * the next update request; time in seconds since 1970, -1 for now. Safe from
 * any thread. 0, or -1 when no record can be made. */
VEZURU_API int VEZURU_CALL vlmAppendLog(UpdateContext *ctx, int time,
                                        const void *data, int length);

/* ---- Update runs ------------------------------------------------------ */
/* See docs/update.md. A run, a check, prepare, repair, undo, verify and
 * clean hold the channel's lock: while another context or process holds it
 * they report event 1024 and return -1 at once (docs/threads.md). */

/* Brings the channel up to the transmitter's current version. appData (may
 * be null) goes with the request and must stay valid during the call. 0 when
 * the channel is up to date or the update was installed; -1 when the run
 * failed (reported as an event, except for a channel that needs preparing);
 * -2 when it was stopped by vlmCancelUpdate, by an answer of the callback,
 * or by a failed signature check (1042, 1045, 1046). */
VEZURU_API int VEZURU_CALL vezUruate(UpdateContext *ctx, const void *appData,
                                     int appDataLength);

/* Asks the transmitter what an update would bring, installing nothing: 1
 * with the byte count in *size when an update is available, 0 (and 0 in
 * *size) when not; otherwise the failing result of vezUruate, and *size is
 * not written. */
VEZURU_API int VEZURU_CALL vlmIsUpdateAvailableEx(UpdateContext *ctx,
                                                  const void *appData,
                                                  int appDataLength, int *size);
VEZURU_API int VEZURU_CALL vlmIsUpdateAvailable(UpdateContext *ctx, int *size);

/* From another thread: stops the run going on and waits up to waitMs
 * milliseconds (0: without limit) for it to end, dispatching the calling
 * thread's window messages meanwhile. 0 when the run ended (it returns -2);
 * 1 when the wait timed out (the run goes on); 2 when no run was going on;
 * -1 when the wait failed. */
VEZURU_API int VEZURU_CALL vlmCancelUpdate(UpdateContext *ctx, int waitMs);

/* Bytes read from the network since the current or last run began. Any
 * thread, any time. */
VEZURU_API int VEZURU_CALL vlmGetBytesReceived(UpdateContext *ctx);

/* ---- The index --------------------------------------------------------- */
/* See docs/store.md and docs/logs-and-locations.md. */

/* Prints the channel's index to standard output, loading it first when the
 * context holds none ("NULL index" when there is none). */
VEZURU_API void VEZURU_CALL vlmPrintIndex(UpdateContext *ctx);

/* Records that the channel file at path (a channel path, '/' or '\\'
 * between components) lives at location (a full local path); a null
 * location, or the file's own place, removes the record. The index must
 * list path as a file. 0, or -1. */
VEZURU_API int VEZURU_CALL vlmSetLocation(UpdateContext *ctx, const char *path,
                                          const char *location);
/* Where the file at path lives when it was relocated; null otherwise. */
VEZURU_API const char *VEZURU_CALL vlmGetLocation(UpdateContext *ctx,
                                                  const char *path);

/* ---- Holding area records ---------------------------------------------- */
/* See docs/store.md. */

#define HOLDING_BROWSE_MAGIC 0xCAFEBEEFu

/* Set up by vlmBrowseHoldingAreaDir, advanced by vlmNextHoldingAreaFile. */
typedef struct HoldingBrowse {
  unsigned int magic;  /* HOLDING_BROWSE_MAGIC once set up */
  UpdateContext *ctx;  /* whose holding index is browsed */
  const void *dir;     /* the directory being listed */
  short position;      /* child returned last; -1 before the first */
} HoldingBrowse;

/* Longest entry name vlmNextHoldingAreaFile returns, with its NUL. */
#define HOLDING_ENTRY_NAME_SIZE 260

/* Filled by vlmNextHoldingAreaFile: the name follows the flag directly. */
typedef struct HoldingEntry {
  short isDirectory; /* 1 for a directory, 0 for a file */
  char name[HOLDING_ENTRY_NAME_SIZE];
} HoldingEntry;

/* The holding area of the update being staged (for instance from the
 * callback while event 105 asks whether to install). path is a channel path;
 * 0 with path replaced by its held file (cut to size - 1 characters), -1
 * when the entry or its held file is not there or path has 260 characters
 * or more. */
VEZURU_API int VEZURU_CALL vlmLookupHoldingAreaFile(UpdateContext *ctx,
                                                    char *path, int size);
/* Sets browse up to list the directory dir of the holding index ("" for its
 * root): 0, or -1 when there is no such directory. */
VEZURU_API int VEZURU_CALL vlmBrowseHoldingAreaDir(UpdateContext *ctx,
                                                   const char *dir,
                                                   HoldingBrowse *browse);
/* The next entry in name order: 0, or -1 at the end (and after it) or for a
 * record that was not set up. */
VEZURU_API int VEZURU_CALL vlmNextHoldingAreaFile(HoldingBrowse *browse,
                                                  HoldingEntry *entry);

/* ---- Undo and prepare ------------------------------------------------- */
/* See docs/store.md and docs/prepare.md. */

/* 1 when the last update can be undone, else 0. */
VEZURU_API int VEZURU_CALL vlmCanUndo(UpdateContext *ctx);
/* Puts the channel and its index back to the version before the last
 * update: 0, or -1 (event 1040 when there is nothing to undo). */
VEZURU_API int VEZURU_CALL vlmUndo(UpdateContext *ctx);

/* 1 when the channel has no index yet (vezUruate refuses to run), else 0. */
VEZURU_API int VEZURU_CALL vlmIsPrepareNeeded(UpdateContext *ctx);
/* Starts the channel's metadata afresh with an index by mode: 1 empty (every
 * file will be fetched), 2 a scan of the channel directory through the
 * prepare filter, 3 the transmitter's listing (appData goes with its
 * request). 0, or -1. vlmPrepare is mode 1. */
VEZURU_API int VEZURU_CALL vlmPrepareEx(UpdateContext *ctx, int mode,
                                        const void *appData,
                                        int appDataLength);
VEZURU_API int VEZURU_CALL vlmPrepare(UpdateContext *ctx);
/* The filter of later mode-2 prepares; null removes it. */
VEZURU_API void VEZURU_CALL vlmSetPrepareFilter(UpdateContext *ctx,
                                                VlmPrepareFilter filter);

/* ---- Verify modes ------------------------------------------------------ */

#define VERIFY_CHECK 1  /* report differences, change nothing */
#define VERIFY_DROP 2   /* report, and drop broken entries from the index */
#define VERIFY_ACCEPT 3 /* report, and take what is on disk into the index */

/* ---- Repair, verify and clean ------------------------------------------ */
/* See docs/store.md. */

/* 1 when an interrupted install must be finished. Renames "holding.vlm" to
 * "index.vlm" when the process ended between the two renames of an install. */
VEZURU_API int VEZURU_CALL vlmIsRepairNeeded(UpdateContext *ctx);
/* Installs the holding index again when a repair is needed (event 107 first).
 * 0 when nothing was needed or the install succeeded; -1 otherwise. */
VEZURU_API int VEZURU_CALL vlmRepair(UpdateContext *ctx);
/* Compares every entry of the index with the disk. VERIFY_CHECK reports
 * (events 300-307) and changes nothing; VERIFY_DROP drops differing entries
 * so the next update fetches them again; VERIFY_ACCEPT takes what is on disk
 * into the index. Modes 2 and 3 save the index afterwards. 0 when the walk
 * found nothing the mode cannot handle; -1 otherwise (the index is then as
 * it was). */
VEZURU_API int VEZURU_CALL vlmVerifyEx(UpdateContext *ctx, int mode);
/* vlmVerifyEx with VERIFY_DROP. */
VEZURU_API int VEZURU_CALL vlmVerify(UpdateContext *ctx);
/* Removes the cache, the undo log and the undo directory. -1 without an
 * event while a repair is pending, or after event 1023. */
VEZURU_API int VEZURU_CALL vlmClean(UpdateContext *ctx);

/* Enters file, which the application already has, into the index at the
 * channel path path ('/' or '\\' between components) without copying it:
 * the next update takes its content as present. The entry's location is the
 * file unless that is its natural place in the channel directory. The index
 * is written at once. 0; -1 for a null argument or a channel path that an
 * update could not carry; 1024 when the index cannot be loaded, 1017 when
 * path is a directory of the index, 1015 when the file cannot be read, 1022
 * when the directories of path cannot be made. */
VEZURU_API int VEZURU_CALL vlmAddLocalFile(UpdateContext *ctx, const char *file,
                                           const char *path);

/* ---- Plugin connection ------------------------------------------------- */
/* See docs/plugin.md. */

/* One request and one reply exchanged with the plug-in that the transmitter
 * runs for the channel. Call in this order: vlmInitPluginConnection,
 * vlmAddPCField for each field of the application's, vlmOpenPC with the
 * body length (negative: no Content-length), vlmWriteToPC until exactly
 * that many bytes are written, vlmGetPCReply, then vlmGetPCField and
 * vlmReadFromPC, and vlmTermPluginConnection; a call out of this order is
 * refused without touching the connection. Not while an update runs on the
 * same context. */

/* Null after reporting why (1025, 1026, 1004, 1001, 1051 or 1002). */
VEZURU_API PluginConnection *VEZURU_CALL vlmInitPluginConnection(UpdateContext *ctx);
VEZURU_API void VEZURU_CALL vlmAddPCField(PluginConnection *pc, const char *name,
                                          const char *value);
/* Connects and sends the head: 0, or -1 after event 1000, 1001, 1002, 1043,
 * 1051 or 111. */
VEZURU_API int VEZURU_CALL vlmOpenPC(PluginConnection *pc, int contentLength);
/* A failed write shows as a failed reply. */
VEZURU_API void VEZURU_CALL vlmWriteToPC(PluginConnection *pc, const void *data,
                                         int length);
/* Reads the reply's head: 0 with the HTTP status in *status, or -1. */
VEZURU_API int VEZURU_CALL vlmGetPCReply(PluginConnection *pc, int *status);
/* A field of the reply (any case), or null; it belongs to the connection. */
VEZURU_API const char *VEZURU_CALL vlmGetPCField(PluginConnection *pc,
                                                 const char *name);
/* Up to length bytes of the reply body: the count (at least 1), or -1 at the
 * end or on error. Read as many as the reply's content-length says: a kept
 * connection does not end after the body. */
VEZURU_API int VEZURU_CALL vlmReadFromPC(PluginConnection *pc, void *buffer,
                                         int length);
VEZURU_API void VEZURU_CALL vlmTermPluginConnection(PluginConnection *pc);

/* ---- Certificate field kinds ------------------------------------------- */

#define CERT_SUBJECT 1
#define CERT_ISSUER 2

/* ---- Certificate queries ----------------------------------------------- */
/* See docs/security.md; the security library's formats and trust rules:
 * zuzodoz/README.md. */

/* Without the security library these answer 0 (vlmIsChannelSigned), null
 * (vlmGetCertField) or -1; nothing is reported through the callback. */

/* 1 when the channel's index carries signature files. */
VEZURU_API int VEZURU_CALL vlmIsChannelSigned(UpdateContext *ctx);
/* The signing scope ("/" or "signed/") into buffer; *length: in the buffer's
 * size, out the characters copied. */
VEZURU_API int VEZURU_CALL vlmGetSigningScope(UpdateContext *ctx, char *buffer,
                                              int *length);
/* The number of name fields of the signer's subject (CERT_SUBJECT) or
 * issuer (CERT_ISSUER). */
VEZURU_API int VEZURU_CALL vlmGetCertFieldCount(UpdateContext *ctx, int kind);
/* A field by its exact name ("cn", "o", "ou"); fields of one name joined by
 * "+". The text belongs to the context until the signer changes. */
VEZURU_API const char *VEZURU_CALL vlmGetCertField(UpdateContext *ctx, int kind,
                                                   const char *name);
/* The index-th field: *nameLength and *valueLength in the buffers' sizes,
 * out the texts' lengths (terminated). */
VEZURU_API int VEZURU_CALL vlmGetCertFieldByIndex(UpdateContext *ctx, int kind,
                                                  int index, char *name,
                                                  int *nameLength, char *value,
                                                  int *valueLength);
/* "AB:CD:..." into buffer (cut to its size, *length in); *length out the
 * raw value's byte count. */
VEZURU_API int VEZURU_CALL vlmGetCertFingerPrint(UpdateContext *ctx, char *buffer,
                                                 int *length);
VEZURU_API int VEZURU_CALL vlmGetCertSerialNo(UpdateContext *ctx, char *buffer,
                                              int *length);
/* Validity in seconds since 1970. */
VEZURU_API int VEZURU_CALL vlmGetCertDates(UpdateContext *ctx, int *start, int *end);
/* 1 when the end date lies before now, else 0. */
VEZURU_API int VEZURU_CALL vlmGetCertIsExpired(UpdateContext *ctx);
VEZURU_API void VEZURU_CALL vlmAcceptTestCertificates(UpdateContext *ctx);

/* ---- Inflate ------------------------------------------------------------ */
/* See docs/inflate.md. */

/* Inflates raw deflate streams (no zlib header or trailer), as the replies
 * carry them. A context is used by one thread at a time. On Windows the
 * library also exports zlib's own entry points (zlibVersion, adler32,
 * inflateInit_, inflateInit2_, inflate, inflateEnd, inflateReset,
 * inflateSetDictionary, inflateSync); elsewhere the system zlib has them. */
typedef struct InflateContext InflateContext;

/* A new context, or null when zlib refuses one. Free with vlm_inflateTerm. */
VEZURU_API InflateContext *VEZURU_CALL vlm_inflateInit(void);
VEZURU_API void VEZURU_CALL vlm_inflateTerm(InflateContext *ctx);
/* Inflates the given input into out[offset .. offset+length): the bytes
 * produced (0 when no progress is possible, for instance without input), or
 * -1 for a corrupt stream. */
VEZURU_API int VEZURU_CALL vlm_inflate(InflateContext *ctx, void *out,
                                       int offset, int length);
/* Compressed bytes consumed / bytes produced since the last reset. */
VEZURU_API int VEZURU_CALL vlm_inflateTotalIn(InflateContext *ctx);
VEZURU_API int VEZURU_CALL vlm_inflateTotalOut(InflateContext *ctx);
/* Input given and not yet consumed; 1 when none is left, else 0. */
VEZURU_API int VEZURU_CALL vlm_inflateRemaining(InflateContext *ctx);
VEZURU_API int VEZURU_CALL vlm_inflateNeedsInput(InflateContext *ctx);
/* Gives input[offset .. offset+length); the block stays the caller's and
 * must stay valid while it is being consumed. */
VEZURU_API void VEZURU_CALL vlm_inflateSetInput(InflateContext *ctx,
                                                const void *input, int offset,
                                                int length);
/* Drops the input and starts a new stream: 0, or -1. */
VEZURU_API int VEZURU_CALL vlm_inflateReset(InflateContext *ctx);
/* 1 once the stream has ended. */
VEZURU_API int VEZURU_CALL vlm_inflateFinished(InflateContext *ctx);

/* ---- Event codes ------------------------------------------------------- */
/* When each comes, its message (which may be empty or null) and what a
 * non-zero answer does: docs/events.md. */

/* Progress and steps. */
#define VLM_EVENT_CONNECTING 100
#define VLM_EVENT_SENDING 101
#define VLM_EVENT_SENT 102
#define VLM_EVENT_REPLY 103
#define VLM_EVENT_STORING_FILE 104
#define VLM_EVENT_CHANGES_RECEIVED 105
#define VLM_EVENT_INSTALLING_FILE 106
#define VLM_EVENT_REPAIRING 107
#define VLM_EVENT_UP_TO_DATE 108
#define VLM_EVENT_CHECK_RESULT 109
#define VLM_EVENT_UPDATE_FINISHED 110
#define VLM_EVENT_STOPPED 111
#define VLM_EVENT_NEW_FILE 200
#define VLM_EVENT_CHANGED_FILE 201
#define VLM_EVENT_NEW_DIRECTORY 202
#define VLM_EVENT_REMOVED_PATH 203
#define VLM_EVENT_LISTED_ENTRY 204

/* Verify, repair and undo. */
#define VLM_EVENT_MISSING 300
#define VLM_EVENT_NOT_READABLE 301
#define VLM_EVENT_NOT_WRITABLE 302
#define VLM_EVENT_NOT_A_DIRECTORY 303
#define VLM_EVENT_IS_A_DIRECTORY 304
#define VLM_EVENT_CHECKSUM_UNREADABLE 305
#define VLM_EVENT_CHECKSUM_DIFFERS 306
#define VLM_EVENT_ATTRIBUTES_DIFFER 307
#define VLM_EVENT_UNDO_RESTORED 400
#define VLM_EVENT_UNDO_DELETED 401
#define VLM_EVENT_UNDO_DIRECTORY 402
#define VLM_EVENT_UNDO_REMOVED_ADDED 403

/* Signature gate and SSL. */
#define VLM_EVENT_SIGNED_SAME_SIGNER 500
#define VLM_EVENT_SIGNED_NO_SECURITY 501
#define VLM_EVENT_SIGNED_NEW_SIGNER 502
#define VLM_EVENT_NOT_SIGNED 503
#define VLM_EVENT_SIGNATURE_REMOVED 504
#define VLM_EVENT_SSL_USED 505
#define VLM_EVENT_SSL_NOT_USED 506

/* Errors: the operation fails. */
#define VLM_ERROR_REQUEST 1000
#define VLM_ERROR_HOST_NOT_FOUND 1001
#define VLM_ERROR_NO_CONNECTION 1002
#define VLM_ERROR_BAD_MAGIC 1003
#define VLM_ERROR_VERSION 1004
#define VLM_ERROR_TRANSMITTER_CODE 1005
#define VLM_ERROR_NO_SUCH_CHANNEL 1006
#define VLM_ERROR_ENDED_EARLY 1007
#define VLM_ERROR_UNKNOWN_COMMAND 1008
#define VLM_ERROR_TRANSMITTER 1009
#define VLM_ERROR_DISK_FULL 1010
#define VLM_ERROR_CREATE 1011
#define VLM_ERROR_READ_FILE 1012
#define VLM_ERROR_COMMAND_OUT_OF_PLACE 1013
#define VLM_ERROR_MD5 1014
#define VLM_ERROR_READ 1015
#define VLM_ERROR_WRITE 1016
#define VLM_ERROR_UNREQUESTED_FILE 1017
#define VLM_ERROR_NO_OLD_VERSION 1018
#define VLM_ERROR_INSTALL 1019
#define VLM_ERROR_COPY 1020
#define VLM_ERROR_MOVE 1021
#define VLM_ERROR_MAKE_DIRECTORY 1022
#define VLM_ERROR_DELETE 1023
#define VLM_ERROR_OPEN 1024
#define VLM_ERROR_NO_TRANSMITTER 1025
#define VLM_ERROR_NO_CHANNEL 1026
#define VLM_ERROR_AUTHENTICATION 1027
#define VLM_ERROR_NOTHING_TO_UNDO 1040
#define VLM_ERROR_UNDO 1041
#define VLM_ERROR_SIGNATURE 1042
#define VLM_ERROR_SSL 1043
#define VLM_ERROR_SIGNATURE_CHECK 1044
#define VLM_ERROR_UNTRUSTED_SIGNER 1045
#define VLM_ERROR_SIGNATURE_FILES 1046
#define VLM_ERROR_ATTRIBUTES 1048
#define VLM_ERROR_COMMAND_12 1049
#define VLM_ERROR_INIT 1050
#define VLM_ERROR_TRANSPORT 1051

/* Transfer progress. */
#define VLM_EVENT_TRANSFER_BEGIN 5009
#define VLM_EVENT_BYTE_PROGRESS 5010
#define VLM_EVENT_TRANSFER_PROGRESS 5011
#define VLM_EVENT_TRANSFER_END 5012
#define VLM_EVENT_BYTE_COUNT 5020

#ifdef __cplusplus
}
#endif

#endif /* VEZURU_H */
