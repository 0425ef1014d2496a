// Credentials from a file or a prompt.
#include "credentials.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "cancel_on_interrupt.h"
#include "exit_codes.h"
#include "platform/terminal.h"

namespace vlm {
namespace {

// The callbacks' buffer holds 127 characters and the NUL.
constexpr size_t kMaxCredentialLength = 127;

// Pops every trailing '\r' and '\n', so "user:pass\r\n" and "user:pass" give the same value; an
// empty string is left alone.
void trimLineEnd(std::string *line) {
  while (!line->empty() && (line->back() == '\r' || line->back() == '\n')) line->pop_back();
}

// Reads a line at the prompt. Ctrl-C there ends vlm at once: the run is
// waiting for the answer, so cancelling it would wait for ever.
bool askLine(const char *prompt, bool echo, std::string *line) {
  switch (platform::readTerminalLine(prompt, echo, interruptRequested, line)) {
    case platform::LineResult::kRead: return true;
    case platform::LineResult::kEnded: return false;
    case platform::LineResult::kInterrupted: break;
  }
  std::fputs("vlm: stopped at the prompt\n", stderr);
  // std::_Exit runs no destructors or atexit handlers and need not flush stdio, so buffered output
  // has to be written out here first.
  std::fflush(nullptr);
  std::_Exit(kExitStopped);
}

}  // namespace

Credentials::Credentials(std::string source, std::string what)
    : source_(std::move(source)), what_(std::move(what)) {}

bool Credentials::load(const char *realm) {
  if (source_ == "-") {
    if (!platform::isTerminal(stdin)) {
      std::fprintf(stderr, "vlm: %s credentials asked for, but there is no terminal\n",
                   what_.c_str());
      return false;
    }
    std::string prompt = what_ + " user";
    // A null or empty realm leaves the prompt at "<what> user: "; otherwise it reads "<what> user
    // for <realm>: ".
    if (realm != nullptr && *realm != '\0') prompt += std::string(" for ") + realm;
    prompt += ": ";
    std::string user, password;
    if (!askLine(prompt.c_str(), true, &user)) return false;
    if (!askLine("password: ", false, &password)) return false;
    value_ = user + ":" + password;
  } else {
    std::ifstream file(source_, std::ios::binary);
    // Only the first line counts. An empty first line is still read successfully and is turned
    // down below for having no colon.
    if (!file || !std::getline(file, value_)) {
      std::fprintf(stderr, "vlm: cannot read %s credentials from %s\n", what_.c_str(),
                   source_.c_str());
      return false;
    }
    // The file was opened in binary mode, so a CRLF file leaves its '\r' at the end of the line.
    trimLineEnd(&value_);
  }
  // This bound is what lets fill() copy without checking a size: 127 characters and the NUL fill
  // the 128-byte buffer exactly.
  if (value_.find(':') == std::string::npos || value_.size() > kMaxCredentialLength) {
    std::fprintf(stderr, "vlm: %s credentials must be \"user:password\", at most %zu characters\n",
                 what_.c_str(), kMaxCredentialLength);
    value_.clear();
    return false;
  }
  return true;
}

bool Credentials::fill(const char *realm, char *out) {
  if (source_.empty()) return false;
  if (!tried_) {
    // Set before loading so that a failure is remembered too: later calls return false without a
    // second prompt or error message. Only the realm of the first call reaches the prompt.
    tried_ = true;
    loaded_ = load(realm);
  }
  if (!loaded_) return false;
  // The extra byte copies the terminating NUL.
  std::memcpy(out, value_.c_str(), value_.size() + 1);
  return true;
}

}  // namespace vlm
