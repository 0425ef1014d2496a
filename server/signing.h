// Signing a version at publish: the signer's certificate goes into the
// channel as "channel.cert" (PEM), and "channel.sig" holds the Base64 of
// the SHA-256 signature over the version's signed content, as `openssl dgst
// -sha256 -sign KEY` makes it (RSA PKCS#1 v1.5, or ECDSA on P-256), which
// is what the security library checks.
#ifndef VEZURU_SERVER_SIGNING_H
#define VEZURU_SERVER_SIGNING_H

#include <memory>
#include <string>

#include "server/store.h"

namespace vz::server {

class Signer {
 public:
  // Reads a PEM private key and the PEM certificate that goes with it:
  // null with *error when either cannot be read or they do not match.
  static std::unique_ptr<Signer> load(const std::string &keyPath, const std::string &certPath,
                                      std::string *error);
  ~Signer();

  // The step publish runs before writing the version: adds channel.cert,
  // then channel.sig over the tree that holds it.
  BeforeWrite step() const;

  // The Base64 signature over the signed content of tree ("/" scope).
  bool sign(const IndexNode *tree, std::string *signature, std::string *error) const;

 private:
  Signer() = default;
  void *key_ = nullptr;  // EVP_PKEY
  std::string certificate_;  // PEM
};

}  // namespace vz::server

#endif
