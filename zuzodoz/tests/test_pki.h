// Test keys and certificates, made by the openssl command line in a
// directory of their own, and the real security library bound from a copy
// beside which a roots file can lie.
#ifndef ZUZODOZ_TESTS_TEST_PKI_H
#define ZUZODOZ_TESTS_TEST_PKI_H

#include <cstdio>
#include <string>
#include <vector>

#include "security_binding/security_library.h"
#include "temp_dir.h"

namespace zuzodoz_test {

// Runs a shell command on the host; its standard output, or fails the test
// when it does not exit with 0. Under Wine the wrapper around the test
// program (run_with_host.py) runs it.
std::string run(const std::string &command);

// A host command that runs while the test talks to it: the first line of its
// output is read at the start, and the end waits for it to exit.
class HostProcess {
 public:
  explicit HostProcess(const std::string &command);
  ~HostProcess();
  HostProcess(const HostProcess &) = delete;
  HostProcess &operator=(const HostProcess &) = delete;

  const std::string &firstLine() const { return firstLine_; }

 private:
  FILE *pipe_ = nullptr;
  int relay_ = -1;
  std::string firstLine_;
};

struct CertificateRecipe {
  std::string name;     // files name.key, name.pem, name.der
  std::string subject;  // "/CN=.../O=..."
  std::string issuer;   // a name made before, or empty for self-signed
  std::string key;      // "rsa" (2048 bits), "rsa1024" or "ec" (P-256)
  std::string extensions;  // lines of an OpenSSL extension section
  int days = 30;           // -1: expired yesterday
  std::string serial;      // "0x..." or empty for a random one
  std::string digest = "sha256";  // of the issuer's signature
};

class Pki {
 public:
  Pki() = default;
  void make(const CertificateRecipe &recipe);

  std::string file(const std::string &name, const char *suffix) const;
  std::string pem(const std::string &name) const;
  std::string der(const std::string &name) const;

  // Signs file with name's key: "pkcs1", "pss" (32-byte salt) or the key's
  // default (ECDSA). The raw signature bytes.
  std::string sign(const std::string &name, const std::string &file, const std::string &padding);

  const vz::test::TempDir &dir() const { return dir_; }

 private:
  vz::test::TempDir dir_;
};

// The library built by this project, copied into a directory of its own
// with roots (PEM, may be empty: no roots file) beside it, and bound.
class RealLibrary {
 public:
  explicit RealLibrary(const std::string &roots);
  ~RealLibrary();
  RealLibrary(const RealLibrary &) = delete;
  RealLibrary &operator=(const RealLibrary &) = delete;

  vz::SecurityState *state() const { return state_; }
  // The copy's path: binding it again gives the same library.
  std::string path() const;
  const vz::SecurityEntryPoints &entry() const { return state_->entry; }

  // Decodes bytes into record in the given format; the library's result.
  int decode(vz::CertRecord *record, const std::string &bytes, int format) const;

 private:
  vz::test::TempDir dir_;
  vz::SecurityState *state_ = nullptr;
};

}  // namespace zuzodoz_test

#endif
