// Credentials for the transmitter or the proxy: read from a file or asked
// for on the terminal (the password without echo), never taken from the
// command line.
#ifndef VLM_CREDENTIALS_H
#define VLM_CREDENTIALS_H

#include <string>

namespace vlm {

class Credentials {
 public:
  // source: "" for none, "-" to ask on the terminal, otherwise a file whose
  // first line is "user:password". what names them in prompts and errors.
  Credentials(std::string source, std::string what);

  // Writes "user:password" into out (128 bytes, as the library's callbacks
  // give it) and returns true, or false when there are none. A file is read
  // once; a prompt is asked once and its answer kept for the run.
  bool fill(const char *realm, char *out);

 private:
  bool load(const char *realm);

  std::string source_;
  std::string what_;
  std::string value_;
  bool tried_ = false;
  bool loaded_ = false;
};

}  // namespace vlm

#endif
