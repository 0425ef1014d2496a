// One name per documented event code.
#include "event_names.h"

#include "vezuru.h"

namespace vlm {
namespace {

// One row of the table. The name points to a string literal, so it lives as long as the program
// and is not to be freed.
struct EventName {
  int code;
  const char *name;
};

// Searched from the top by eventName, so the order of rows carries no meaning as long as a code
// appears once. The names are not unique: VLM_ERROR_SIGNATURE and VLM_ERROR_SIGNATURE_CHECK both
// read "signature check failed", so a name cannot be turned back into a code. The words also leave
// the program in other forms: finding names become the start of the JSON report's "differences"
// entries, as in "missing: a.txt", and several error names open the sentences of errorText. A
// rewording therefore changes output that scripts may read.
const EventName kEventNames[] = {
    {VLM_EVENT_CONNECTING, "connecting"},
    {VLM_EVENT_SENDING, "sending request"},
    {VLM_EVENT_SENT, "request sent"},
    {VLM_EVENT_REPLY, "reply accepted"},
    {VLM_EVENT_STORING_FILE, "storing file"},
    {VLM_EVENT_CHANGES_RECEIVED, "changes received"},
    {VLM_EVENT_INSTALLING_FILE, "installing file"},
    {VLM_EVENT_REPAIRING, "repairing"},
    {VLM_EVENT_UP_TO_DATE, "up to date"},
    {VLM_EVENT_CHECK_RESULT, "check result"},
    {VLM_EVENT_UPDATE_FINISHED, "update finished"},
    {VLM_EVENT_STOPPED, "stopped"},
    {VLM_EVENT_NEW_FILE, "new file"},
    {VLM_EVENT_CHANGED_FILE, "changed file"},
    {VLM_EVENT_NEW_DIRECTORY, "new directory"},
    {VLM_EVENT_REMOVED_PATH, "removed"},
    {VLM_EVENT_LISTED_ENTRY, "listed"},
    {VLM_EVENT_MISSING, "missing"},
    {VLM_EVENT_NOT_READABLE, "not readable"},
    {VLM_EVENT_NOT_WRITABLE, "not writable"},
    {VLM_EVENT_NOT_A_DIRECTORY, "not a directory"},
    {VLM_EVENT_IS_A_DIRECTORY, "is a directory"},
    {VLM_EVENT_CHECKSUM_UNREADABLE, "unreadable"},
    {VLM_EVENT_CHECKSUM_DIFFERS, "differs"},
    {VLM_EVENT_ATTRIBUTES_DIFFER, "attributes differ"},
    {VLM_EVENT_UNDO_RESTORED, "restored"},
    {VLM_EVENT_UNDO_DELETED, "making room"},
    {VLM_EVENT_UNDO_DIRECTORY, "restored directory"},
    {VLM_EVENT_UNDO_REMOVED_ADDED, "removed added"},
    {VLM_EVENT_SIGNED_SAME_SIGNER, "signature verified"},
    {VLM_EVENT_SIGNED_NO_SECURITY, "signature not checkable"},
    {VLM_EVENT_SIGNED_NEW_SIGNER, "new signer"},
    {VLM_EVENT_NOT_SIGNED, "not signed"},
    {VLM_EVENT_SIGNATURE_REMOVED, "signature removed"},
    {VLM_EVENT_SSL_USED, "ssl used"},
    {VLM_EVENT_SSL_NOT_USED, "ssl not used"},
    {VLM_ERROR_REQUEST, "request failed"},
    {VLM_ERROR_HOST_NOT_FOUND, "host not found"},
    {VLM_ERROR_NO_CONNECTION, "no connection"},
    {VLM_ERROR_BAD_MAGIC, "not a transmitter reply"},
    {VLM_ERROR_VERSION, "unsupported version or scheme"},
    {VLM_ERROR_TRANSMITTER_CODE, "transmitter refused"},
    {VLM_ERROR_NO_SUCH_CHANNEL, "no such channel"},
    {VLM_ERROR_ENDED_EARLY, "ended early"},
    {VLM_ERROR_UNKNOWN_COMMAND, "unknown reply command"},
    {VLM_ERROR_TRANSMITTER, "transmitter error"},
    {VLM_ERROR_DISK_FULL, "disk full"},
    {VLM_ERROR_CREATE, "cannot create"},
    {VLM_ERROR_READ_FILE, "cannot read"},
    {VLM_ERROR_COMMAND_OUT_OF_PLACE, "reply command out of place"},
    {VLM_ERROR_MD5, "checksum mismatch"},
    {VLM_ERROR_READ, "read error"},
    {VLM_ERROR_WRITE, "write error"},
    {VLM_ERROR_UNREQUESTED_FILE, "unrequested file"},
    {VLM_ERROR_NO_OLD_VERSION, "delta base missing"},
    {VLM_ERROR_INSTALL, "install failed"},
    {VLM_ERROR_COPY, "cannot copy"},
    {VLM_ERROR_MOVE, "cannot move"},
    {VLM_ERROR_MAKE_DIRECTORY, "cannot create directory"},
    {VLM_ERROR_DELETE, "cannot delete"},
    {VLM_ERROR_OPEN, "cannot open"},
    {VLM_ERROR_NO_TRANSMITTER, "no transmitter"},
    {VLM_ERROR_NO_CHANNEL, "no channel"},
    {VLM_ERROR_AUTHENTICATION, "authentication refused"},
    {VLM_ERROR_NOTHING_TO_UNDO, "nothing to undo"},
    {VLM_ERROR_UNDO, "undo failed"},
    {VLM_ERROR_SIGNATURE, "signature check failed"},
    {VLM_ERROR_SSL, "ssl unavailable"},
    {VLM_ERROR_SIGNATURE_CHECK, "signature check failed"},
    {VLM_ERROR_UNTRUSTED_SIGNER, "untrusted signer"},
    {VLM_ERROR_SIGNATURE_FILES, "signature files missing"},
    {VLM_ERROR_ATTRIBUTES, "cannot set attributes"},
    {VLM_ERROR_COMMAND_12, "refused by the transmitter"},
    {VLM_ERROR_INIT, "cannot open the channel"},
    {VLM_ERROR_TRANSPORT, "no network transport"},
    {VLM_EVENT_TRANSFER_BEGIN, "transfer begins"},
    {VLM_EVENT_BYTE_PROGRESS, "bytes transferred"},
    {VLM_EVENT_TRANSFER_PROGRESS, "transfer progress"},
    {VLM_EVENT_TRANSFER_END, "transfer ends"},
    {VLM_EVENT_BYTE_COUNT, "bytes received"},
};

}  // namespace

// A linear search, which the short table allows even though verbose output calls it for each
// event. The pointer returned is to static text, so callers may keep it.
const char *eventName(int code) {
  for (const EventName &entry : kEventNames) {
    // The codes are compared exactly; there is no fallback by range, so a new library event needs
    // its own row to get a name.
    if (entry.code == code) return entry.name;
  }
  // Never null: callers pass the result straight to printf's %s or build a std::string from it,
  // and either would be undefined with a null pointer. The number is printed beside it in verbose
  // lines and error texts, so an unnamed code can still be identified.
  return "event";
}

}  // namespace vlm
