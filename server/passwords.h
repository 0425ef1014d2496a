// Basic authentication against a password file: one "user:hash" line per
// user, the hash in crypt(3) form as `openssl passwd -6` (SHA-512) or
// `openssl passwd -5` makes it. Passwords are never stored in the clear;
// blank lines and lines starting with '#' are skipped.
#ifndef VEZURU_SERVER_PASSWORDS_H
#define VEZURU_SERVER_PASSWORDS_H

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace vz::server {

class Passwords {
 public:
  // false with *error when the file cannot be read or a line is malformed.
  bool load(const std::string &path, std::string *error);
  bool empty() const { return users_.empty(); }
  // true when authorization (the header's value) is "Basic " and the Base64
  // of "user:password" for a user of the file with that password.
  // Thread-safe.
  bool check(const std::string &authorization);

 private:
  std::map<std::string, std::string> users_;  // user -> crypt hash
  // Values already checked, so the costly hash runs once per client
  // credential, not once per request. Held in memory only.
  std::mutex mutex_;
  std::set<std::string> accepted_;
};

}  // namespace vz::server

#endif
