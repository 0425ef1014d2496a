// The update library's own check of a signed channel, over this library:
// channel.cert and channel.sig made as a publisher makes them, with the
// openssl command line, over the signed content (each file's path and the
// upper-case hexadecimal MD5 of its bytes, in the listing's order, leaving
// out channel.sig).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "protocol/update_context.h"
#include "security/signed_channel.h"
#include "store/index_tree.h"
#include "store/properties.h"
#include "test_context.h"
#include "test_pki.h"
#include "util/checksum.h"

namespace zuzodoz_test {
namespace {

using vz::test::readFile;
using vz::test::writeFile;

// Builds small channels in a temporary directory and checks what channelVerify says of their
// signer and signature. The suite shares one set of certificates and one library copy that trusts
// only the root, while each test has its own directory, context and listing. A test calls put,
// which writes a file and lists its checksum in tree, then sign, which signs that listing and adds
// channel.sig. So channel.cert and any chain files must be put before sign.
constexpr char kCa[] = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign";
constexpr char kCodeSigning[] = "keyUsage=digitalSignature\nextendedKeyUsage=codeSigning";

class ClientBinding : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki = new Pki;
    // Issuers come before what they sign, because Pki::make reads the issuer's .pem and .key:
    // lowerSigner needs intermediate, which needs root.
    const CertificateRecipe recipes[] = {
        {"root", "/CN=Test Root", "", "rsa", kCa, 30, ""},
        {"intermediate", "/CN=Test Intermediate", "root", "ec", kCa, 30, ""},
        {"otherRoot", "/CN=Unknown Root", "", "ec", kCa, 30, ""},
        {"ecSigner", "/O=Vezuru Tests/CN=EC Publisher", "root", "ec", kCodeSigning, 10, ""},
        {"rsaSigner", "/O=Vezuru Tests/CN=RSA Publisher", "root", "rsa", kCodeSigning, 10, ""},
        {"otherKey", "/CN=Other", "root", "ec", kCodeSigning, 10, ""},
        {"lowerSigner", "/CN=Publisher", "intermediate", "ec", kCodeSigning, 10, ""},
        {"strangerSigner", "/CN=Publisher", "otherRoot", "ec", kCodeSigning, 10, ""},
        {"expiredSigner", "/CN=Publisher", "root", "ec", kCodeSigning, -1, ""},
        {"serverAsSigner", "/CN=localhost", "root", "ec", "extendedKeyUsage=serverAuth", 10, ""},
    };
    for (const CertificateRecipe &recipe : recipes) pki->make(recipe);
    library = new RealLibrary(pki->pem("root"));
  }
  static void TearDownTestSuite() {
    delete library;
    delete pki;
  }

  void SetUp() override {
    ctx = vz::test::openContext(dir.path(), 0, vz::test::ignoreEvents, nullptr, "http://t/chan");
    ASSERT_NE(ctx, nullptr);
    // The library beside the program trusts no test root: this copy does.
    ctx->security.reset();
    // The separate reset above lets go of the old binding first; passing the new state to a single
    // reset would load before releasing.
    ctx->security.reset(vz::securityLoadFrom(library->path().c_str(), nullptr));
    ASSERT_NE(ctx->security, nullptr);
  }
  void TearDown() override {
    vlmTermUpdate(ctx);
    vz::treeFree(tree);
  }

  // Writes a file of the channel and lists it.
  void put(const std::string &path, const std::string &bytes) {
    std::filesystem::path file = dir.file(path);
    std::filesystem::create_directories(file.parent_path());
    writeFile(file.string(), bytes);
    if (tree == nullptr) tree = vz::treeNewDirectory(nullptr, 0);
    tree = vz::treeInsert(tree, path.c_str(),
                          vz::treeNewFile(vz::checksumOf(bytes.data(), bytes.size()), 0644,
                                          static_cast<std::int64_t>(bytes.size()), 0));
  }

  // The signed content of what is listed, as a publisher computes it.
  std::string signedContent(const vz::IndexNode *node, const std::string &path) {
    if (vz::treeIsDirectory(node)) {
      std::string content;
      // The first call passes an empty path, so each path starts with a slash: a.txt and b/c.bin
      // give "/a.txt", its MD5, "/b/c.bin", its MD5, in the order of the children.
      for (int i = 0; i < node->childCount; i++) {
        content += signedContent(node->children[i], path + "/" + node->children[i]->name);
      }
      return content;
    }
    // The test is on the last 11 characters, so a channel.sig in a subdirectory is left out too.
    if (path.size() >= 11 && path.compare(path.size() - 11, 11, "channel.sig") == 0) return "";
    // With -r the digest comes first, so its 32 digits are cut off the front. openssl reads the
    // file on disk, which keeps this sum independent of checksumOf.
    std::string md5 = run("openssl dgst -md5 -r '" + dir.file(path.substr(1)) + "'").substr(0, 32);
    for (char &c : md5) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return path + md5;
  }

  // channel.sig over the listing so far, by the key of signer.
  void sign(const std::string &signer) {
    writeFile(pki->file("content", ""), signedContent(tree, ""));
    // The returned bytes are not needed: the call also leaves them in the signer's .sig file,
    // which is read below and by the truncation case.
    pki->sign(signer, pki->file("content", ""), "");
    put("channel.sig", run("openssl base64 -in '" + pki->file(signer, ".sig") + "'"));
  }

  vz::test::TempDir dir;
  UpdateContext *ctx = nullptr;
  vz::IndexNode *tree = nullptr;
  static Pki *pki;
  static RealLibrary *library;
};

Pki *ClientBinding::pki = nullptr;
RealLibrary *ClientBinding::library = nullptr;

TEST_F(ClientBinding, AChannelSignedWithTheOpenSslCommandLine) {
  put("a.txt", "first file");
  // The length is explicit because the first byte is zero.
  put("b/c.bin", std::string("\0\1\2", 3));
  put("channel.cert", pki->pem("ecSigner"));
  sign("ecSigner");
  EXPECT_EQ(vz::channelVerify(ctx, ctx->security.get(), tree), vz::SignatureCheck::kNewSigner);
  // The first success stored the signer in the context's properties, so the same channel now has a
  // known signer.
  EXPECT_EQ(vz::channelVerify(ctx, ctx->security.get(), tree), vz::SignatureCheck::kSameSigner);
  std::string stored = run("openssl base64 -A -in '" + pki->file("ecSigner", ".der") + "'");
  EXPECT_STREQ(vz::propGet(ctx->properties.get(), "signed.cert", nullptr), stored.c_str());

  // The stored text is format 2 again.
  vz::CertRecord record{};
  EXPECT_EQ(library->decode(&record, stored, 2), 0);
}

TEST_F(ClientBinding, SignersAndSignatures) {
  using Check = vz::SignatureCheck;
  // The kFailed rows keep a trusted certificate and spoil the signature; the kUntrustedSigner rows
  // sign correctly with the certificate's own key, so only the certificate can decide. RSA stands
  // first, while the context has no signer stored.
  const struct {
    const char *what;
    const char *certificate;  // channel.cert
    const char *key;          // whose key signs
    bool changeAfterSigning;
    bool truncate;
    Check result;
  } cases[] = {
      {"RSA", "rsaSigner", "rsaSigner", false, false, Check::kNewSigner},
      {"a file changed after signing", "ecSigner", "ecSigner", true, false, Check::kFailed},
      {"RSA, a file changed after signing", "rsaSigner", "rsaSigner", true, false,
       Check::kFailed},
      {"signed by another key", "ecSigner", "otherKey", false, false, Check::kFailed},
      {"a truncated signature", "rsaSigner", "rsaSigner", false, true, Check::kFailed},
      {"a signer of an unknown root", "strangerSigner", "strangerSigner", false, false,
       Check::kUntrustedSigner},
      {"an expired signer", "expiredSigner", "expiredSigner", false, false,
       Check::kUntrustedSigner},
      {"a server certificate", "serverAsSigner", "serverAsSigner", false, false,
       Check::kUntrustedSigner},
      {"a signer below an intermediate without the chain", "lowerSigner", "lowerSigner", false,
       false, Check::kUntrustedSigner},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    vz::treeFree(tree);
    tree = nullptr;
    put("a.txt", "first file");
    put("channel.cert", pki->pem(c.certificate));
    sign(c.key);
    // Disk and listing change together and still agree; only channel.sig covers the MD5 of the old
    // bytes.
    if (c.changeAfterSigning) put("a.txt", "first file, changed");
    if (c.truncate) {
      std::string signature = readFile(pki->file(c.key, ".sig"));
      // The byte is cut before the base64 step, so the text stays well formed and decodes to 255
      // bytes instead of 256.
      writeFile(pki->file("cut", ".sig"), signature.substr(0, signature.size() - 1));
      put("channel.sig", run("openssl base64 -in '" + pki->file("cut", ".sig") + "'"));
    }
    EXPECT_EQ(vz::channelVerify(ctx, ctx->security.get(), tree), c.result);
  }
}

TEST_F(ClientBinding, TheChainFilesCompleteTheChain) {
  // signinfo.txt names the intermediate that links lowerSigner to the trusted root; without these
  // two files the same signer is kUntrustedSigner above. Both are put before sign, so the
  // signature covers them.
  put(".signinfo/signinfo.txt", "velmora.channel.cert.chain=intermediate.der\r\n");
  put(".signinfo/intermediate.der", pki->der("intermediate"));
  put("a.txt", "first file");
  put("channel.cert", pki->pem("lowerSigner"));
  sign("lowerSigner");
  EXPECT_EQ(vz::channelVerify(ctx, ctx->security.get(), tree), vz::SignatureCheck::kNewSigner);
}

}  // namespace
}  // namespace zuzodoz_test
