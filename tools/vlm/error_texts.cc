// One sentence per error event.
#include "error_texts.h"

#include <cctype>
#include <cstring>

#include "event_names.h"
#include "vezuru.h"

namespace vlm {
namespace {

// Shared advice for the local write failures, joined on after "; " and therefore without a capital
// or a full stop.
const char *const kCheckPermissions = "check the channel directory's permissions and free space";

// "(1002)" or "(1002: text)" when the text says something the sentence did not.
std::string codeText(int code, const std::string &text = "") {
  return "(" + std::to_string(code) + (text.empty() ? "" : ": " + text) + ")";
}

// The cast matters: passing a negative char to std::isdigit is undefined behaviour. Empty text
// counts as no digit.
bool startsWithDigit(const std::string &text) {
  return !text.empty() && std::isdigit(static_cast<unsigned char>(text[0]));
}

}  // namespace

// Builds the sentence as cause, code in parentheses, then advice after a semicolon. What message
// holds depends on the code: a host, a path, a channel, a url or a fixed phrase, so each case
// decides how to place it. The result has no "vlm: " prefix and no line end; the caller adds both.
std::string errorText(int code, const char *message, const std::string &detail,
                      bool fromNetwork) {
  // Null becomes empty text here, so the cases below can compare and join it freely.
  const std::string m = message != nullptr ? message : "";
  // Carries its own ": " so that an empty detail leaves no stray punctuation behind.
  const std::string because = detail.empty() ? "" : ": " + detail;
  switch (code) {
    case VLM_ERROR_REQUEST:
      // The message is matched as exact text. failureClassOf tests the same "407" and "bad reply",
      // so a change to either string has to be made in both places or the sentence and the exit
      // code will disagree.
      if (m == "407") {
        return "the proxy refused the credentials " + codeText(code, m) +
               "; give --proxy-credentials FILE (or - to be asked)";
      }
      if (m == "bad reply") {
        // The code stands without the message here, since the sentence already says what "bad
        // reply" means.
        return "the reply is not HTTP " + codeText(code) +
               "; is the url's host:port the transmitter's (and the proxy a proxy)?";
      }
      return "the connection broke while sending the request " + codeText(code, m) +
             "; try again";
    case VLM_ERROR_HOST_NOT_FOUND:
      return "cannot find the host " + m + " " + codeText(code) +
             "; check the host name in the url or the proxy setting";
    case VLM_ERROR_NO_CONNECTION:
      // The one case that uses detail. With m "host:80" and detail "timed out" it starts "cannot
      // connect to host:80: timed out (code)"; without detail the host is followed directly by the
      // code.
      return "cannot connect to " + m + because + " " + codeText(code) +
             "; is the transmitter (or the proxy) running there? check the url and the "
             "proxy settings";
    case VLM_ERROR_BAD_MAGIC:
      return "the reply is not from a transmitter " + codeText(code, m) + "; check the url";
    case VLM_ERROR_VERSION:
      // One code covers two causes, told apart by the first character: "3" is reported as a
      // protocol version, "ftp" as a url scheme.
      if (startsWithDigit(m)) {
        return "the transmitter does not speak protocol version " + m + " " + codeText(code);
      }
      return "the url's scheme \"" + m + "\" is not supported " + codeText(code) +
             "; use http:// or https://";
    case VLM_ERROR_TRANSMITTER_CODE:
      return "the transmitter refused the request with code " + m + " " + codeText(code);
    case VLM_ERROR_NO_SUCH_CHANNEL:
      return "the transmitter has no channel \"" + m + "\" " + codeText(code) +
             "; check the channel part of the url";
    case VLM_ERROR_ENDED_EARLY:
      return "the reply ended early " + codeText(code, m) +
             "; the connection broke or timed out: try again (--timeout MS waits longer)";
    case VLM_ERROR_TRANSMITTER:
      return "the transmitter reports an error: " + m + " " + codeText(code);
    case VLM_ERROR_DISK_FULL:
      return "the disk is full, writing " + m + " " + codeText(code) +
             "; free some space and run vlm again";
    case VLM_ERROR_CREATE:
    case VLM_ERROR_WRITE:
      return "cannot write " + m + " " + codeText(code) + "; " + kCheckPermissions;
    case VLM_ERROR_READ_FILE:
    case VLM_ERROR_READ:
      // The same codes report a failed receive and a failed local read, and the message names only
      // the host or file. The caller's fromNetwork flag decides between advice to retry and a
      // plain read error.
      if (fromNetwork) {
        return "the connection broke or timed out, receiving " + m + " " + codeText(code) +
               "; try again (--timeout MS waits longer)";
      }
      return "cannot read " + m + " " + codeText(code);
    case VLM_ERROR_INSTALL:
      return "the install failed and what it had done was put back " + codeText(code);
    case VLM_ERROR_COPY:
    case VLM_ERROR_MOVE:
    case VLM_ERROR_MAKE_DIRECTORY:
    case VLM_ERROR_DELETE:
    case VLM_ERROR_OPEN:
    case VLM_ERROR_ATTRIBUTES:
      // The event name opens the sentence, so for VLM_ERROR_COPY and "a.txt" this gives "cannot
      // copy a.txt (code); check the channel directory's ...". Rewording these entries in the name
      // table rewords the errors too. The std::string is needed because two char pointers cannot
      // be added.
      return std::string(eventName(code)) + " " + m + " " + codeText(code) + "; " +
             kCheckPermissions;
    case VLM_ERROR_NO_TRANSMITTER:
      // The literal word "transmitter" marks that no url is known at all; other text is taken to
      // be the url that was not accepted and is quoted back.
      if (m == "transmitter") {
        return "no transmitter is known for this channel " + codeText(code) +
               "; give --url http[s]://host[:port]/channel";
      }
      return "the url \"" + m + "\" is not of the form http[s]://host[:port]/channel " +
             codeText(code);
    case VLM_ERROR_NO_CHANNEL:
      return "no channel is known " + codeText(code) +
             "; give --url http[s]://host[:port]/channel";
    case VLM_ERROR_AUTHENTICATION:
      return "the transmitter refused the credentials " + codeText(code, m) +
             "; give --credentials FILE (or - to be asked)";
    case VLM_ERROR_UNDO:
      return "the undo stopped half way " + codeText(code) +
             "; the files named above are not back";
    case VLM_ERROR_SIGNATURE:
    case VLM_ERROR_SIGNATURE_CHECK:
      return "the signature of channel " + m + " does not verify " + codeText(code) +
             "; nothing was installed";
    case VLM_ERROR_UNTRUSTED_SIGNER:
      return "the signer of channel " + m + " is not trusted " + codeText(code) +
             "; nothing was installed";
    case VLM_ERROR_SIGNATURE_FILES:
      return "channel " + m + " is signed but its certificate or signature file is missing " +
             codeText(code) + "; nothing was installed";
    case VLM_ERROR_SSL:
      return "cannot use SSL with " + m + ": the security library (zuzodoz) is not loaded " +
             codeText(code) + "; put it beside the vezuru library";
    case VLM_ERROR_INIT:
      // This one phrase gets its own advice; other reasons are passed on as they came.
      if (m == "directory does not exist") {
        return "the channel directory does not exist " + codeText(code) +
               "; create it or give --dir";
      }
      return "cannot open the channel: " + m + " " + codeText(code);
    case VLM_ERROR_TRANSPORT:
      return "no network transport (Windows Sockets) " + codeText(code);
    default:
      // Codes without a sentence of their own fall back to their table name, with the message
      // inside the parentheses: VLM_ERROR_MD5 with "a.txt" gives "checksum mismatch (code:
      // a.txt)". A code missing from the table starts with "event".
      return std::string(eventName(code)) + " " + codeText(code, m);
  }
}

}  // namespace vlm
