// A second process for tests of what two processes do at once, and a way
// into the wait of a canceller that dispatches window messages. Each
// platform has its own file under posix/ or win32/.
#ifndef VEZURU_TESTS_CHILD_PROCESS_H
#define VEZURU_TESTS_CHILD_PROCESS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vz::test {

// A helper program built beside the test programs, by its name without a
// suffix: its full path in the platform's own form.
std::string helperProgram(const std::string &name);

// A started program; killed at destruction when it still runs.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  // Starts program with args; false when it cannot be started.
  bool start(const std::string &program, const std::vector<std::string> &args);
  // Waits for the end: its exit status, or -1.
  int wait();
  // Ends it at once, as the system ends a killed process (SIGKILL,
  // TerminateProcess): nothing of it runs any more.
  void kill();

 private:
  std::intptr_t handle_ = -1;
};

// True where threads have window messages to dispatch.
bool windowMessagesAvailable();

// Arranges for action to run on the calling thread from inside the next
// wait of that thread that dispatches window messages. False where the
// platform has no window messages (action is then never run).
bool runInNextMessageWait(std::function<void()> action);

}  // namespace vz::test

#endif
