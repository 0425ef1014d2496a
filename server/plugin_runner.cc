// One plug-in run: spawn, feed standard input while draining standard
// output (either could fill its pipe first), wait with a deadline, then
// read the CGI-style reply.
#include "server/plugin_runner.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vz::server {
namespace {

// Owns both ends of a pipe. -1 marks an end that is closed or was never opened, so closeEnd can be
// called twice and the destructor closes just what is left, whichever return is taken.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  void closeEnd(int i) {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
  }
};

std::string trim(const std::string &s) {
  std::size_t b = s.find_first_not_of(" \t");
  std::size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Header lines up to the blank line ("\n" or "\r\n" endings).
bool parseReply(const std::string &out, PluginResult *result, std::string *error) {
  // "Status: 404 Not Found\n\nhi" gives status 404, reason "Not Found" and body "hi": after the
  // blank line pos stands on the first body byte.
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = out.find('\n', pos);
    if (end == std::string::npos) {
      *error = "the plug-in wrote no blank line after its header fields";
      return false;
    }
    std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
      *error = "the plug-in wrote a header line without a name";
      return false;
    }
    std::string name = line.substr(0, colon), value = trim(line.substr(colon + 1));
    // Checks the name as well as the value. Only the '\r' that ended the line is gone by now, so
    // one in the middle is refused here and cannot split the client's header.
    for (char c : line)
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
        *error = "the plug-in wrote a control byte in a header line";
        return false;
      }
    if (strcasecmp(name.c_str(), "Status") == 0) {
      char *rest = nullptr;
      // strtol stops after the digits and rest supplies the reason; a bare "204" gets the reason
      // "Plug-in".
      long status = std::strtol(value.c_str(), &rest, 10);
      if (rest == value.c_str() || status < 100 || status > 599) {
        *error = "the plug-in wrote a bad status";
        return false;
      }
      result->status = static_cast<int>(status);
      result->reason = trim(rest);
      if (result->reason.empty()) result->reason = "Plug-in";
    } else if (strcasecmp(name.c_str(), "Content-length") != 0 &&
               strcasecmp(name.c_str(), "Connection") != 0) {
      // Framing is the transmitter's own.
      result->headers.emplace_back(name, value);
    }
  }
  result->body = out.substr(pos);
  return true;
}

}  // namespace

// "X-Foo" with value "1" becomes "HTTP_X_FOO=1". "X_Foo" maps to the same variable, so different
// fields can share a name.
std::string headerVariable(const std::string &name, const std::string &value) {
  std::string v = "HTTP_";
  for (char c : name)
    v += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : '_';
  return v + "=" + value;
}

bool runPlugin(const std::string &program, const std::vector<std::string> &environment,
               const std::string &input, const PluginLimits &limits, PluginResult *result,
               bool *timedOut, std::string *error) {
  *timedOut = false;
  Pipe in, out;
  // dup2 clears close-on-exec on descriptors 0 and 1, so the child keeps those copies alone. If it
  // inherited the write end of its own input, it would never see end of file there.
  if (pipe2(in.fd, O_CLOEXEC) != 0 || pipe2(out.fd, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The transmitter ignores SIGPIPE and masks nothing the child should see.
  sigset_t none, pipeSignal;
  sigemptyset(&none);
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipeSignal);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> env = environment;
  env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  std::vector<char *> envp, argv;
  // envp points into the strings of env, which must not change or move until the spawn is done.
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string argv0 = program;
  argv.push_back(argv0.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, and takes program as a path
  // without searching PATH.
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    *error = "cannot start " + program + ": " + std::strerror(rc);
    return false;
  }
  // The parent drops the child's ends. While it held the write end of out, read could never report
  // end of file.
  in.closeEnd(0);
  out.closeEnd(1);
  // poll promises room for some bytes, not for the whole rest. A blocking write could stall here
  // while the plug-in waits for its output to be read.
  fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.timeoutMs);
  std::string output;
  std::size_t written = 0;
  bool tooLarge = false;
  if (input.empty()) in.closeEnd(1);
  // End of output closes out.fd[0] and ends the loop. A time-out, too much output or a failed poll
  // leaves it open, which is how the code after the loop knows to kill the program.
  while (out.fd[0] >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      *timedOut = true;
      break;
    }
    pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {in.fd[1], POLLOUT, 0}};
    int n = poll(fds, in.fd[1] >= 0 ? 2 : 1, static_cast<int>(left));
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    // Any event counts, including the error poll reports once the plug-in has closed its input;
    // the write then fails and closes this end.
    if (in.fd[1] >= 0 && fds[1].revents != 0) {
      ssize_t w = write(in.fd[1], input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      // A plug-in that reads less than it is sent has its reason.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in.closeEnd(1);
    }
    if (fds[0].revents != 0) {
      char buffer[65536];
      ssize_t r = read(out.fd[0], buffer, sizeof buffer);
      if (r > 0) {
        output.append(buffer, static_cast<std::size_t>(r));
        if (output.size() > limits.maxReply) {
          tooLarge = true;
          break;
        }
      } else if (r == 0 || errno != EINTR) {
        out.closeEnd(0);
      }
    }
  }
  int status = 0;
  // The waitpid after the kill reaps the child, so no zombie stays behind.
  if (out.fd[0] >= 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else {
    // Its output is closed; it ends by itself or when the time is up.
    for (;;) {
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid || (w < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        *timedOut = true;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      usleep(1000);
    }
  }
  // The time-out and the size limit are tested before the exit status, since a program killed for
  // either would otherwise be reported as a plain failure. One killed after a failed poll does end
  // up there, as it did not exit by itself.
  if (*timedOut) {
    *error = program + " took longer than " + std::to_string(limits.timeoutMs) + " ms";
    return false;
  }
  if (tooLarge) {
    *error = program + " wrote more than " + std::to_string(limits.maxReply) + " bytes";
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = program + " failed (status " + std::to_string(status) + ")";
    return false;
  }
  return parseReply(output, result, error);
}

}  // namespace vz::server
