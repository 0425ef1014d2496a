// The process exit codes of vlm, one per class of failure; `vlm --help`
// lists them.
#ifndef VLM_EXIT_CODES_H
#define VLM_EXIT_CODES_H

#include <string>

namespace vlm {

enum ExitCode {
  kExitOk = 0,               // done; for check: up to date
  kExitFailed = 1,           // a failure of no class below (nothing to undo, ...)
  kExitUsage = 2,            // bad arguments or url; nothing was touched
  kExitStopped = 3,          // stopped by Ctrl-C
  // 4 meant "not available in this build" and is not given again.
  kExitUpdateAvailable = 5,  // check: an update is waiting
  kExitConnection = 6,       // cannot connect, or the connection broke or timed out
  kExitRefused = 7,          // the transmitter or proxy refused, or replied wrongly
  kExitAuthentication = 8,   // the transmitter or proxy refused the credentials
  kExitDisk = 9,             // a file or directory cannot be read, written or made
  kExitDifferences = 10,     // verify: the channel differs from its index
  kExitSecurity = 11,        // the signature or SSL check refused the version
};

// The class of the error event code with message. target is the address of
// the host last connected to ("host:port"): a read error naming it is the
// network's, one naming a file is the disk's.
ExitCode failureClassOf(int code, const char *message, const std::string &target);

}  // namespace vlm

#endif
