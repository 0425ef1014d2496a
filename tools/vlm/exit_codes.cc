// Error events sorted into the exit codes' classes.
#include "exit_codes.h"

#include <cctype>
#include <cstring>

#include "vezuru.h"

namespace vlm {
namespace {

bool isNumber(const char *text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  }
  return true;
}

}  // namespace

ExitCode failureClassOf(int code, const char *message, bool fromNetwork) {
  const char *text = message != nullptr ? message : "";
  switch (code) {
    case VLM_ERROR_REQUEST:
      // "407": the proxy wants (other) credentials; "bad reply": no HTTP
      // status line; otherwise the request could not be written.
      if (std::strcmp(text, "407") == 0) return kExitAuthentication;
      if (std::strcmp(text, "bad reply") == 0) return kExitRefused;
      return kExitConnection;
    case VLM_ERROR_HOST_NOT_FOUND:
    case VLM_ERROR_NO_CONNECTION:
    case VLM_ERROR_ENDED_EARLY:
      return kExitConnection;
    case VLM_ERROR_VERSION:
      // A number is the protocol version the transmitter refused; a word is
      // the url's scheme.
      return isNumber(text) ? kExitRefused : kExitUsage;
    case VLM_ERROR_BAD_MAGIC:
    case VLM_ERROR_TRANSMITTER_CODE:
    case VLM_ERROR_NO_SUCH_CHANNEL:
    case VLM_ERROR_UNKNOWN_COMMAND:
    case VLM_ERROR_TRANSMITTER:
    case VLM_ERROR_COMMAND_OUT_OF_PLACE:
    case VLM_ERROR_MD5:
    case VLM_ERROR_UNREQUESTED_FILE:
    case VLM_ERROR_NO_OLD_VERSION:
    case VLM_ERROR_COMMAND_12:
      return kExitRefused;
    case VLM_ERROR_READ_FILE:
    case VLM_ERROR_READ:
      return fromNetwork ? kExitConnection : kExitDisk;
    case VLM_ERROR_DISK_FULL:
    case VLM_ERROR_CREATE:
    case VLM_ERROR_WRITE:
    case VLM_ERROR_INSTALL:
    case VLM_ERROR_COPY:
    case VLM_ERROR_MOVE:
    case VLM_ERROR_MAKE_DIRECTORY:
    case VLM_ERROR_DELETE:
    case VLM_ERROR_OPEN:
    case VLM_ERROR_ATTRIBUTES:
    case VLM_ERROR_INIT:
      return kExitDisk;
    case VLM_ERROR_NO_TRANSMITTER:
    case VLM_ERROR_NO_CHANNEL:
      return kExitUsage;
    case VLM_ERROR_AUTHENTICATION:
      return kExitAuthentication;
    case VLM_ERROR_SIGNATURE:
    case VLM_ERROR_SSL:
    case VLM_ERROR_SIGNATURE_CHECK:
    case VLM_ERROR_UNTRUSTED_SIGNER:
    case VLM_ERROR_SIGNATURE_FILES:
      return kExitSecurity;
    default:
      return kExitFailed;
  }
}

}  // namespace vlm
