// A fresh directory for one test, removed with everything in it afterwards.
#ifndef VEZURU_TESTS_TEMP_DIR_H
#define VEZURU_TESTS_TEMP_DIR_H

#include <string>

namespace vz::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  // The directory's path in the platform's own form, without a trailing
  // separator.
  const std::string &path() const { return path_; }
  // path() joined with a relative name that uses '/' between components.
  std::string file(const std::string &relative) const;

 private:
  std::string path_;
};

// The platform's path separator as a text: "\\" or "/".
std::string separator();

// Writes bytes to path, creating or truncating the file.
void writeFile(const std::string &path, const std::string &bytes);
// The whole file, or an empty text when it cannot be read.
std::string readFile(const std::string &path);
bool exists(const std::string &path);

}  // namespace vz::test

#endif
