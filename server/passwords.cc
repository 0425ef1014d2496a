/*
 * Loads a map from user to crypt hash, then tests Authorization values against it. load fills
 * users_ without a lock, so it has to finish before threads call check, which only reads the map.
 * check decodes the value, hashes the given password with the stored hash as its setting, and
 * compares the two strings. A value that passes goes whole into accepted_, which the mutex guards,
 * and the same value then skips the hash.
 */
#include "server/passwords.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace vz::server {

namespace {

constexpr std::size_t kMaxAccepted = 4096;

bool decodeBase64(const std::string &text, std::string *out) {
  if (text.empty() || text.size() % 4 != 0 || text.size() > 4096) return false;
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 1);
  int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char *>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t length = static_cast<std::size_t>(n);
  // "QQ==" decodes to n = 3; each '=' takes one off, leaving the single byte "A".
  if (text[text.size() - 1] == '=') length--;
  if (text[text.size() - 2] == '=') length--;
  out->assign(reinterpret_cast<char *>(bytes.data()), length);
  return true;
}

}  // namespace

bool Passwords::load(const std::string &path, std::string *error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the password file " + path;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    number++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::size_t colon = line.find(':');
    // At least three characters must follow the colon, so line[colon + 1] exists when it is read.
    if (colon == 0 || colon == std::string::npos || line.size() < colon + 4 ||
        line[colon + 1] != '$') {
      *error = path + " line " + std::to_string(number) +
               ": not \"user:hash\" with a crypt(3) hash (openssl passwd -6)";
      return false;
    }
    users_[line.substr(0, colon)] = line.substr(colon + 1);
  }
  if (users_.empty()) {
    *error = "no users in the password file " + path;
    return false;
  }
  return true;
}

bool Passwords::check(const std::string &authorization) {
  const std::string scheme = "Basic ";
  if (authorization.size() <= scheme.size() ||
      strncasecmp(authorization.c_str(), scheme.c_str(), scheme.size()) != 0)
    return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (accepted_.count(authorization) != 0) return true;
  }
  std::string credentials;
  if (!decodeBase64(authorization.substr(scheme.size()), &credentials)) return false;
  // The first colon ends the user name; the password may contain more of them.
  std::size_t colon = credentials.find(':');
  if (colon == std::string::npos) return false;
  auto user = users_.find(credentials.substr(0, colon));
  if (user == users_.end()) return false;
  std::string password = credentials.substr(colon + 1);
  // crypt_data takes many kilobytes, hence the heap, and must be zeroed before its first use by
  // crypt_r.
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof *data);
  const char *hashed = crypt_r(password.c_str(), user->second.c_str(), data.get());
  OPENSSL_cleanse(password.data(), password.size());
  OPENSSL_cleanse(credentials.data(), credentials.size());
  // The lengths must agree first, because CRYPTO_memcmp reads the same number of bytes from both
  // sides.
  bool ok = hashed != nullptr && hashed[0] != '*' && std::strlen(hashed) == user->second.size() &&
            CRYPTO_memcmp(hashed, user->second.data(), user->second.size()) == 0;
  if (ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A full set is emptied whole; each client then pays for one more hash.
    if (accepted_.size() >= kMaxAccepted) accepted_.clear();
    accepted_.insert(authorization);
  }
  return ok;
}

}  // namespace vz::server
