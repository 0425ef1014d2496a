/*
 * Runs a helper program with posix_spawn and keeps its process id in handle_, where a negative
 * value means that no child is held. wait reaps the child and gives the id up, kill goes through
 * wait after the signal, and the destructor kills a child that is still held. There are no window
 * messages here, so the two functions for them answer false.
 */
#include "child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vz::test {

std::string helperProgram(const std::string &name) {
  char self[4096];
  // readlink adds no terminator, so the path is built from the returned length. The helper's name
  // then replaces what follows the last slash: /build/a_test gives /build/helper.
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return name;
  std::string path(self, static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/') + 1) + name;
}

ChildProcess::~ChildProcess() {
  if (handle_ < 0) return;
  kill();
}

bool ChildProcess::start(const std::string &program, const std::vector<std::string> &args) {
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  handle_ = pid;
  return true;
}

int ChildProcess::wait() {
  if (handle_ < 0) return -1;
  int status = 0;
  pid_t pid = static_cast<pid_t>(handle_);
  // Given up before waiting: once reaped, the id may be reused, and a later kill must not reach
  // another process.
  handle_ = -1;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProcess::kill() {
  if (handle_ < 0) return;
  ::kill(static_cast<pid_t>(handle_), SIGKILL);
  // Reaps the child, which would otherwise stay a zombie; its -1 for a death by signal is dropped.
  wait();
}

bool windowMessagesAvailable() { return false; }

bool runInNextMessageWait(std::function<void()>) { return false; }

}  // namespace vz::test
