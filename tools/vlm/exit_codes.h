// The process exit codes of vlm; `vlm --help` lists them.
#ifndef VLM_EXIT_CODES_H
#define VLM_EXIT_CODES_H

namespace vlm {

enum ExitCode {
  kExitOk = 0,            // done; for check: up to date
  kExitFailed = 1,        // the library reported a failure (or no such key)
  kExitUsage = 2,         // bad arguments; nothing was touched
  kExitStopped = 3,       // stopped by Ctrl-C or a cancel
  kExitUnavailable = 4,   // the command's exports are not in this build
  kExitUpdateAvailable = 5,  // check: an update is waiting
};

}  // namespace vlm

#endif
