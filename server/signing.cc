/*
 * Loads a private key with its certificate and signs version trees with them through OpenSSL. A
 * Signer comes only from load, which hands it out once key and certificate are known to match. The
 * function that step returns then adds the certificate to the tree, has sign digest the tree's
 * signed content piece by piece, and adds the Base64 result.
 */
#include "server/signing.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "security/signed_content.h"
#include "util/base64.h"

namespace vz::server {

namespace {

// Takes the oldest queued error and empties the queue, so that a later message cannot report this
// failure. A file that could not be opened queues nothing, which gives "no detail".
std::string opensslError() {
  unsigned long code = ERR_get_error();
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return code == 0 ? "no detail" : text;
}

}  // namespace

std::unique_ptr<Signer> Signer::load(const std::string &keyPath, const std::string &certPath,
                                     std::string *error) {
  std::unique_ptr<Signer> signer(new Signer);
  std::FILE *f = std::fopen(keyPath.c_str(), "r");
  EVP_PKEY *key = f != nullptr ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
  if (f != nullptr) std::fclose(f);
  if (key == nullptr) {
    *error = "cannot read the private key " + keyPath + " (PEM, no passphrase): " + opensslError();
    return nullptr;
  }
  // The signer owns the key from here on, so the returns below free it through the destructor.
  signer->key_ = key;
  f = std::fopen(certPath.c_str(), "r");
  X509 *cert = f != nullptr ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
  if (f != nullptr) std::fclose(f);
  if (cert == nullptr) {
    *error = "cannot read the certificate " + certPath + " (PEM): " + opensslError();
    return nullptr;
  }
  bool matches = X509_check_private_key(cert, key) == 1;
  // The certificate is encoded again from its parsed form, so certificate_ holds that one
  // certificate and no other text of the file.
  BIO *pem = BIO_new(BIO_s_mem());
  bool written = pem != nullptr && PEM_write_bio_X509(pem, cert) == 1;
  char *data = nullptr;
  long length = written ? BIO_get_mem_data(pem, &data) : 0;
  // data points into the BIO's memory, so it is copied before BIO_free.
  if (length > 0) signer->certificate_.assign(data, static_cast<std::size_t>(length));
  BIO_free(pem);
  X509_free(cert);
  if (!matches) {
    *error = "the certificate " + certPath + " is not the key's";
    // The failed comparison leaves an error in OpenSSL's queue that would otherwise show up in a
    // later message.
    ERR_clear_error();
    return nullptr;
  }
  if (signer->certificate_.empty()) {
    *error = "cannot encode the certificate " + certPath;
    return nullptr;
  }
  return signer;
}

Signer::~Signer() { EVP_PKEY_free(static_cast<EVP_PKEY *>(key_)); }

bool Signer::sign(const IndexNode *tree, std::string *signature, std::string *error) const {
  EVP_MD_CTX *md = EVP_MD_CTX_new();
  bool ok = md != nullptr &&
            EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY *>(key_)) == 1;
  ok = ok && writeSignedContent(tree, "/", [md](const void *bytes, std::size_t length) {
         return EVP_DigestSignUpdate(md, bytes, length) == 1;
       });
  std::size_t length = 0;
  // With a null buffer this only reports the largest size the signature can have.
  ok = ok && EVP_DigestSignFinal(md, nullptr, &length) == 1;
  std::vector<unsigned char> bytes(length);
  // This call sets length to the real size. An ECDSA signature can be shorter than the maximum, so
  // the encoding below goes by length and not by bytes.size().
  ok = ok && EVP_DigestSignFinal(md, bytes.data(), &length) == 1;
  EVP_MD_CTX_free(md);
  if (!ok) {
    *error = "cannot sign: " + opensslError();
    return false;
  }
  *signature = base64Bytes(bytes.data(), length);
  return true;
}

// The returned function captures this, so the Signer must outlive it.
BeforeWrite Signer::step() const {
  return [this](const IndexNode *tree, const AddFile &addFile, std::string *error) {
    // The certificate is part of what the signature covers.
    std::string signature;
    return addFile("channel.cert", certificate_, error) && sign(tree, &signature, error) &&
           addFile("channel.sig", signature, error);
  };
}

}  // namespace vz::server
