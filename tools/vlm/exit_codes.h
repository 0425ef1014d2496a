// The process exit codes of vlm, one per class of failure; `vlm --help`
// lists them.
#ifndef VLM_EXIT_CODES_H
#define VLM_EXIT_CODES_H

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

// The class of the error event code with message. fromNetwork: the message
// names the host connected to or the file being received, so a read error
// is the connection's (broken or timed out), not the disk's.
ExitCode failureClassOf(int code, const char *message, bool fromNetwork);

}  // namespace vlm

#endif
