#include "test_pki.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace zuzodoz_test {

using vz::test::readFile;
using vz::test::writeFile;

std::string run(const std::string &command) {
  std::string output;
  FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return output;
  }
  char buffer[4096];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
  int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  return output;
}

std::string Pki::file(const std::string &name, const char *suffix) const {
  return dir_.file(name + suffix);
}

std::string Pki::pem(const std::string &name) const { return readFile(file(name, ".pem")); }

std::string Pki::der(const std::string &name) const { return readFile(file(name, ".der")); }

void Pki::make(const CertificateSpec &spec) {
  std::string key = file(spec.name, ".key");
  std::string pem = file(spec.name, ".pem");
  std::string config = file(spec.name, ".cnf");
  writeFile(config, "[req]\ndistinguished_name = dn\n[dn]\n[ext]\n" + spec.extensions + "\n");
  run("openssl genpkey -out '" + key + "' " +
      (spec.key == "ec"        ? "-algorithm EC -pkeyopt ec_paramgen_curve:P-256"
       : spec.key == "rsa1024" ? "-algorithm RSA -pkeyopt rsa_keygen_bits:1024"
                               : "-algorithm RSA -pkeyopt rsa_keygen_bits:2048"));
  std::string csr = file(spec.name, ".csr");
  run("openssl req -new -utf8 -key '" + key + "' -config '" + config + "' -subj '" + spec.subject +
      "' -out '" + csr + "'");
  // Self-signed with -signkey: unlike req -x509, it takes an expiry in the past.
  std::string signing = spec.issuer.empty()
                            ? " -signkey '" + key + "'"
                            : " -CA '" + file(spec.issuer, ".pem") + "' -CAkey '" +
                                  file(spec.issuer, ".key") + "'";
  std::string serial = spec.serial.empty() ? (spec.issuer.empty() ? std::string()
                                                                   : " -CAcreateserial -CAserial '" +
                                                                         file(spec.name, ".srl") + "'")
                                           : " -set_serial " + spec.serial;
  run("openssl x509 -req -in '" + csr + "'" + signing + " -extfile '" + config +
      "' -extensions ext -" + spec.digest + " -days " + std::to_string(spec.days) + serial +
      " -out '" + pem + "'");
  run("openssl x509 -in '" + pem + "' -outform DER -out '" + file(spec.name, ".der") + "'");
}

std::string Pki::sign(const std::string &name, const std::string &content,
                      const std::string &padding) {
  std::string signature = file(name, ".sig");
  std::string options;
  if (padding == "pss") {
    options = " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest";
  } else if (padding == "pkcs1") {
    options = " -sigopt rsa_padding_mode:pkcs1";
  }
  run("openssl dgst -sha256 -sign '" + file(name, ".key") + "'" + options + " -out '" + signature +
      "' '" + content + "'");
  return readFile(signature);
}

RealLibrary::RealLibrary(const std::string &roots) {
  std::string copy = dir_.file("libzuzodoz.so");
  std::filesystem::copy_file(ZUZODOZ_LIBRARY, copy);
  if (!roots.empty()) writeFile(dir_.file("zuzodoz-roots.pem"), roots);
  std::string missing;
  state_ = vz::securityLoadFrom(copy.c_str(), &missing);
  EXPECT_NE(state_, nullptr) << "missing entry point: " << missing;
}

RealLibrary::~RealLibrary() { vz::securityUnload(state_); }

int RealLibrary::decode(vz::CertRecord *record, const std::string &bytes, int format) const {
  return state_->entry.decodeCertificate(record, bytes.data(), static_cast<int>(bytes.size()),
                                         format, 1);
}

}  // namespace zuzodoz_test
