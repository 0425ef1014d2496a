/*
 * Runs host commands for the tests, makes keys, certificates and signatures with them, and binds a
 * copy of the library. A command goes through popen, or over a local socket to the wrapper when
 * its port is set; run and HostProcess both choose this way. Pki keeps its files in one directory
 * under name plus suffix, so make must come before sign, pem or der, and an issuer before what it
 * issues. RealLibrary has a directory of its own for the copy and its roots.
 */
#include "test_pki.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "links.h"
#include "platform/sockets.h"

namespace zuzodoz_test {

using vz::test::readFile;
using vz::test::writeFile;

namespace {

// The port of the wrapper that runs host commands, or 0 without one.
int relayPort() {
  const char *port = std::getenv("VEZURU_TEST_COMMAND_PORT");
  return port != nullptr ? std::atoi(port) : 0;
}

// Sends one request to the wrapper; the connection, or -1.
int relayOpen(const std::string &verb, const std::string &command) {
  vz::platform::socketsStart();
  int socket = vz::platform::socketConnect("127.0.0.1", relayPort());
  if (socket == vz::platform::kNoSocket) return -1;
  std::string request = verb + " " + command + "\n";
  // A partly sent request counts as failed; the socket is closed here, so a caller owns only a
  // socket it is given back.
  if (vz::platform::socketSend(socket, request.data(), static_cast<int>(request.size())) !=
      static_cast<int>(request.size())) {
    vz::platform::socketClose(socket);
    return -1;
  }
  return socket;
}

// Reads until the end of the stream, or up to and with the first '\n'.
std::string relayRead(int socket, bool oneLine) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    // For one line, bytes are taken singly so that none after the line break is lost with this
    // buffer.
    int count = vz::platform::socketReceive(socket, buffer, oneLine ? 1 : sizeof buffer, false);
    if (count <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
    if (oneLine && bytes.back() == '\n') break;
  }
  return bytes;
}

// One DER element at *at: its tag, and its contents in [*body, *next).
bool derElement(const unsigned char **at, const unsigned char *end, int *tag,
                const unsigned char **body, const unsigned char **next) {
  const unsigned char *p = *at;
  if (end - p < 2) return false;
  *tag = p[0];
  std::size_t length = p[1];
  p += 2;
  // High bit set: the low seven bits count the length bytes that follow. 30 82 01 0A has two, 01
  // and 0A, so 266 bytes of contents.
  if (length & 0x80) {
    std::size_t bytes = length & 0x7f;
    // 0x80, a length left open, is refused, and so are more than three length bytes.
    if (bytes == 0 || bytes > 3 || static_cast<std::size_t>(end - p) < bytes) return false;
    length = 0;
    while (bytes-- > 0) length = length << 8 | *p++;
  }
  if (static_cast<std::size_t>(end - p) < length) return false;
  *body = p;
  *next = p + length;
  *at = *next;
  return true;
}

// Whether the certificate's issuer signature is ECDSA with r or s shorter
// than a P-256 coordinate. Wine's crypt32 takes such a signature for an
// invalid one (Windows does not), so the Windows tests reissue those.
bool hasShortEcdsaInteger(const std::string &der) {
  const auto *at = reinterpret_cast<const unsigned char *>(der.data());
  const unsigned char *end = at + der.size(), *body, *next;
  int tag;
  if (!derElement(&at, end, &tag, &body, &next) || tag != 0x30) return false;
  at = body;
  end = next;
  const unsigned char *bits = nullptr, *bitsEnd = nullptr;
  // A certificate is a sequence of the signed part, the algorithm and the signature; after three
  // rounds bits is at the signature.
  for (int i = 0; i < 3; i++) {
    if (!derElement(&at, end, &tag, &body, &next)) return false;
    bits = body;
    bitsEnd = next;
  }
  if (tag != 0x03 || bitsEnd - bits < 1 || bits[0] != 0) return false;
  at = bits + 1;
  if (!derElement(&at, bitsEnd, &tag, &body, &next) || tag != 0x30) return false;  // RSA
  const unsigned char *sequenceEnd = next;
  at = body;
  for (int i = 0; i < 2; i++) {
    if (!derElement(&at, sequenceEnd, &tag, &body, &next) || tag != 0x02) return false;
    while (body < next && *body == 0) body++;
    // Leading zeros are dropped first, since DER puts 00 before a value with its top bit set: 00
    // and 32 bytes is full length, 00 and 31 bytes is short.
    if (next - body < 32) return true;
  }
  return false;
}

}  // namespace

std::string run(const std::string &command) {
  std::string output;
  if (relayPort() != 0) {
    int socket = relayOpen("run", command);
    if (socket < 0) {
      ADD_FAILURE() << "cannot reach the host command wrapper for " << command;
      return output;
    }
    output = relayRead(socket, false);
    vz::platform::socketClose(socket);
    // The wrapper sends the exit status as the first line and the output after it. A reply without
    // a line break fails the check and gives an empty string.
    std::size_t newline = output.find('\n');
    EXPECT_EQ(newline == std::string::npos ? std::string() : output.substr(0, newline), "0")
        << command;
    return newline == std::string::npos ? std::string() : output.substr(newline + 1);
  }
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

HostProcess::HostProcess(const std::string &command) {
  if (relayPort() != 0) {
    relay_ = relayOpen("start", command);
    if (relay_ >= 0) firstLine_ = relayRead(relay_, true);
    return;
  }
  pipe_ = popen(command.c_str(), "r");
  char line[256] = {};
  // fgets waits for the line. If nothing starts or nothing is printed, firstLine_ stays empty and
  // no failure is added here, so the caller has to check it.
  if (pipe_ != nullptr && std::fgets(line, sizeof line, pipe_) != nullptr) firstLine_ = line;
}

HostProcess::~HostProcess() {
  if (relay_ >= 0) {
    relayRead(relay_, false);  // ends when the command has exited
    vz::platform::socketClose(relay_);
  }
  // Waits for the exit, so whatever the command waits for must have ended before this object goes.
  if (pipe_ != nullptr) pclose(pipe_);
}

std::string Pki::file(const std::string &name, const char *suffix) const {
  return dir_.file(name + suffix);
}

std::string Pki::pem(const std::string &name) const { return readFile(file(name, ".pem")); }

std::string Pki::der(const std::string &name) const { return readFile(file(name, ".der")); }

void Pki::make(const CertificateRecipe &recipe) {
  std::string key = file(recipe.name, ".key");
  std::string pem = file(recipe.name, ".pem");
  std::string config = file(recipe.name, ".cnf");
  // One file serves both steps: req needs the empty [dn] section, as -subj gives the name, and
  // x509 takes the extensions from [ext].
  writeFile(config, "[req]\ndistinguished_name = dn\n[dn]\n[ext]\n" + recipe.extensions + "\n");
  run("openssl genpkey -out '" + key + "' " +
      (recipe.key == "ec"        ? "-algorithm EC -pkeyopt ec_paramgen_curve:P-256"
       : recipe.key == "rsa1024" ? "-algorithm RSA -pkeyopt rsa_keygen_bits:1024"
                                 : "-algorithm RSA -pkeyopt rsa_keygen_bits:2048"));
  std::string csr = file(recipe.name, ".csr");
  run("openssl req -new -utf8 -key '" + key + "' -config '" + config + "' -subj '" +
      recipe.subject + "' -out '" + csr + "'");
  // Self-signed with -signkey: unlike req -x509, it takes an expiry in the past.
  std::string signing = recipe.issuer.empty()
                            ? " -signkey '" + key + "'"
                            : " -CA '" + file(recipe.issuer, ".pem") + "' -CAkey '" +
                                  file(recipe.issuer, ".key") + "'";
  // A given serial, else a random one (openssl's own for a self-signed
  // certificate, a serial file per certificate for an issued one).
  std::string serial;
  if (!recipe.serial.empty()) {
    serial = " -set_serial " + recipe.serial;
  } else if (!recipe.issuer.empty()) {
    serial = " -CAcreateserial -CAserial '" + file(recipe.name, ".srl") + "'";
  }
  // Another round helps because ECDSA signs with a fresh random number each time. Outside Wine the
  // body runs once.
  do {
    run("openssl x509 -req -in '" + csr + "'" + signing + " -extfile '" + config +
        "' -extensions ext -" + recipe.digest + " -days " + std::to_string(recipe.days) + serial +
        " -out '" + pem + "'");
    run("openssl x509 -in '" + pem + "' -outform DER -out '" + file(recipe.name, ".der") + "'");
  } while (vz::test::runningUnderWine() && hasShortEcdsaInteger(der(recipe.name)));
}

std::string Pki::sign(const std::string &name, const std::string &content,
                      const std::string &padding) {
  std::string signature = file(name, ".sig");
  // With no padding given, openssl signs with PKCS#1 v1.5 for an RSA key and ECDSA for an EC key.
  std::string options;
  if (padding == "pss") {
    options = " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest";
  } else if (padding == "pkcs1") {
    options = " -sigopt rsa_padding_mode:pkcs1";
  }
  // content is the path of a file, not the bytes. Each call overwrites the .sig file of that name.
  run("openssl dgst -sha256 -sign '" + file(name, ".key") + "'" + options + " -out '" + signature +
      "' '" + content + "'");
  return readFile(signature);
}

std::string RealLibrary::path() const {
  return dir_.file(std::filesystem::path(ZUZODOZ_LIBRARY).filename().string());
}

RealLibrary::RealLibrary(const std::string &roots) {
  std::string copy = path();
  std::filesystem::copy_file(ZUZODOZ_LIBRARY, copy);
  // Written before the load, so that the library finds it beside itself from the start.
  if (!roots.empty()) writeFile(dir_.file("zuzodoz-roots.pem"), roots);
  std::string missing;
  state_ = vz::securityLoadFrom(copy.c_str(), &missing);
  EXPECT_NE(state_, nullptr) << "missing entry point: " << missing;
}

// The body runs before dir_ is destroyed, so the copy is unloaded before its directory goes.
RealLibrary::~RealLibrary() { vz::securityUnload(state_); }

int RealLibrary::decode(vz::CertRecord *record, const std::string &bytes, int format) const {
  return state_->entry.decodeCertificate(record, bytes.data(), static_cast<int>(bytes.size()),
                                         format, 1);
}

}  // namespace zuzodoz_test
