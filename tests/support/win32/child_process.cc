/*
 * Runs helper programs through CreateProcessA and keeps the process handle in handle_ until wait
 * closes it. It also runs an action from inside a message wait: runInNextMessageWait stores the
 * action for its thread and posts a message to that thread's hidden window, whose procedure runs
 * it once a wait dispatches the message.
 */
#include "child_process.h"

#include <windows.h>

#include <utility>

namespace vz::test {

namespace {

// Holds one action per thread. A second request before the dispatch replaces the first, and the
// surplus message then finds nothing to run.
thread_local std::function<void()> pending_action;
constexpr UINT kRunAction = WM_APP + 1;

LRESULT CALLBACK actionWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message != kRunAction) return DefWindowProcA(window, message, w, l);
  // Taken out and cleared before it runs, so that the action may itself call runInNextMessageWait
  // without losing the new one.
  std::function<void()> action = std::move(pending_action);
  pending_action = nullptr;
  if (action) action();
  return 0;
}

// A message-only window of the calling thread, made on first use.
HWND actionWindow() {
  // One per thread, because a window's messages go to the thread that made it; the class is
  // registered once for the whole process.
  thread_local HWND window = nullptr;
  if (window != nullptr) return window;
  static const bool registered = [] {
    WNDCLASSA type{};
    type.lpfnWndProc = actionWindowProc;
    type.hInstance = GetModuleHandleA(nullptr);
    type.lpszClassName = "vezuru.test.action";
    return RegisterClassA(&type) != 0;
  }();
  if (!registered) return nullptr;
  window = CreateWindowExA(0, "vezuru.test.action", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
  return window;
}

}  // namespace

std::string helperProgram(const std::string &name) {
  char self[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string path(self, length);
  return path.substr(0, path.find_last_of("\\/") + 1) + name + ".exe";
}

ChildProcess::~ChildProcess() {
  if (handle_ < 0) return;
  kill();
}

bool ChildProcess::start(const std::string &program, const std::vector<std::string> &args) {
  std::string line = "\"" + program + "\"";
  // The quotes keep an argument with spaces whole: a b arrives as one argument, not two.
  for (const std::string &arg : args) line += " \"" + arg + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  // Closing this handle does not stop the thread; only the process handle is needed later.
  CloseHandle(process.hThread);
  handle_ = reinterpret_cast<std::intptr_t>(process.hProcess);
  return true;
}

int ChildProcess::wait() {
  if (handle_ < 0) return -1;
  HANDLE process = reinterpret_cast<HANDLE>(handle_);
  handle_ = -1;
  DWORD status = 0;
  bool ended = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 &&
               GetExitCodeProcess(process, &status);
  CloseHandle(process);
  return ended ? static_cast<int>(status) : -1;
}

void ChildProcess::kill() {
  if (handle_ < 0) return;
  TerminateProcess(reinterpret_cast<HANDLE>(handle_), 9);
  // TerminateProcess returns before the process is gone, so this waits for its end and closes the
  // handle.
  wait();
}

bool windowMessagesAvailable() { return true; }

bool runInNextMessageWait(std::function<void()> action) {
  HWND window = actionWindow();
  if (window == nullptr) return false;
  pending_action = std::move(action);
  // Posted, not sent: sending to a window of the same thread would run the action at once instead
  // of in the next wait.
  return PostMessageA(window, kRunAction, 0, 0) != 0;
}

}  // namespace vz::test
