// Signatures made by `openssl dgst -sha256 -sign` over content fed in pieces,
// checked with the public key of the signer's certificate.
#include <gtest/gtest.h>

#include <cstring>

#include "test_pki.h"

namespace zuzodoz_test {
namespace {

using vz::CertRecord;

// Drives the library's verifyInit, verifyUpdate, verifyFinal and destroySignature with signatures
// that openssl made over one fixed content. The suite makes three self-signed certificates and
// writes kContent to a file; sign has openssl sign that file, and check runs the library over
// whatever content and signature it is given. Bad signatures are cut by a byte or go through
// flipped, which changes one bit of the middle byte and keeps the length.
std::string flipped(std::string bytes) {
  bytes[bytes.size() / 2] ^= 0x10;
  return bytes;
}

class Signatures : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki = new Pki;
    pki->make({"rsa", "/CN=RSA Signer", "", "rsa", "extendedKeyUsage=codeSigning", 10, ""});
    pki->make({"ec", "/CN=EC Signer", "", "ec", "extendedKeyUsage=codeSigning", 10, ""});
    pki->make({"otherEc", "/CN=Other", "", "ec", "extendedKeyUsage=codeSigning", 10, ""});
    vz::test::writeFile(pki->dir().file("content"), kContent);
    // No roots are given: check uses a certificate only for its decoded words and builds no chain.
    library = new RealLibrary("");
  }
  static void TearDownTestSuite() {
    delete library;
    delete pki;
  }

  // 0 valid, 1 invalid, -1 when vlm_verifyInit gave no signature object;
  // the content goes in pieces of the given size.
  static int check(const std::string &signer, const std::string &signature,
                   const std::string &content, std::size_t piece = 7) {
    const vz::SecurityEntryPoints &entry = library->entry();
    CertRecord record{};
    EXPECT_EQ(library->decode(&record, pki->pem(signer), 2), 0);
    void *object = entry.verifyInit(signature.data(), static_cast<int>(signature.size()),
                                    record.words[9], record.words[10]);
    if (object == nullptr) return -1;
    // substr shortens the last piece: the 78 bytes of kContent go as eleven pieces of 7 and one of
    // 1. With a piece of 0 the loop would not end.
    for (std::size_t at = 0; at < content.size(); at += piece) {
      std::string part = content.substr(at, piece);
      EXPECT_EQ(entry.verifyUpdate(object, part.data(), static_cast<int>(part.size())), 0);
    }
    // Any nonzero result counts as 1, so the cases do not depend on the library's error codes.
    int result = entry.verifyFinal(object) == 0 ? 0 : 1;
    entry.destroySignature(object);
    return result;
  }

  static std::string sign(const std::string &key, const std::string &padding) {
    return pki->sign(key, pki->dir().file("content"), padding);
  }

  static constexpr const char *kContent =
      "/a.txt0123456789ABCDEF0123456789ABCDEF/b/c.bin00112233445566778899AABBCCDDEEFF";
  static Pki *pki;
  static RealLibrary *library;
};

Pki *Signatures::pki = nullptr;
RealLibrary *Signatures::library = nullptr;

TEST_F(Signatures, GoodAndBad) {
  std::string content = kContent;
  std::string changed = content;
  changed[3] ^= 1;
  std::string pkcs1 = sign("rsa", "pkcs1");
  std::string pss = sign("rsa", "pss");
  std::string ecdsa = sign("ec", "");
  const struct {
    const char *what;
    const char *signer;
    std::string signature;
    std::string content;
    // Only the RSA signature cut to 255 bytes expects -1: it does not fit the 256 bytes of a
    // 2048-bit key and is refused at verifyInit. The other bad ones get an object and fail at
    // verifyFinal.
    int result;
  } cases[] = {
      {"RSA PKCS#1 v1.5", "rsa", pkcs1, content, 0},
      {"RSA PSS", "rsa", pss, content, 0},
      {"ECDSA P-256", "ec", ecdsa, content, 0},
      {"RSA, content changed", "rsa", pkcs1, changed, 1},
      {"RSA PSS, content changed", "rsa", pss, changed, 1},
      {"ECDSA, content changed", "ec", ecdsa, changed, 1},
      {"ECDSA, content cut", "ec", ecdsa, content.substr(0, content.size() - 1), 1},
      {"ECDSA by another key", "otherEc", ecdsa, content, 1},
      {"RSA signature for an EC key", "ec", pkcs1, content, 1},
      {"RSA truncated", "rsa", pkcs1.substr(0, pkcs1.size() - 1), content, -1},
      {"RSA with a bit changed", "rsa", flipped(pkcs1), content, 1},
      {"ECDSA with a bit changed", "ec", flipped(ecdsa), content, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check(c.signer, c.signature, c.content), c.result);
  }
  // A truncated ECDSA signature is not DER any more: whether the object is
  // made or not, it never verifies.
  EXPECT_NE(check("ec", ecdsa.substr(0, ecdsa.size() - 1), content), 0);
}

TEST_F(Signatures, PiecesOfAnySizeMakeTheSameContent) {
  std::string ecdsa = sign("ec", "");
  // One byte at a time, then 15 pieces of 5 with a last one of 3, then everything in one call.
  for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{1000}}) {
    EXPECT_EQ(check("ec", ecdsa, kContent, piece), 0) << piece;
  }
}

TEST_F(Signatures, ThePublishedTextForm) {
  // What a publisher writes as channel.sig: `openssl base64` of the signature.
  std::string signature = sign("rsa", "pkcs1");
  std::string text = run("openssl base64 -in '" + pki->file("rsa", ".sig") + "'");
  // Base64 text is longer than what it encodes, so its size is room enough: 256 bytes become 344
  // characters and 6 line breaks.
  std::string decoded(text.size(), '\0');
  int length = 0;
  ASSERT_EQ(library->entry().b64Decode(text.data(), static_cast<int>(text.size()), &decoded[0],
                                       &length, static_cast<int>(text.size())),
            0);
  // Cuts off the unused zero bytes of the buffer, which would make the comparison fail.
  decoded.resize(length);
  EXPECT_EQ(decoded, signature);
  EXPECT_EQ(check("rsa", decoded, kContent), 0);
}

TEST_F(Signatures, AnObjectIsFinishedOnce) {
  const vz::SecurityEntryPoints &entry = library->entry();
  std::string signature = sign("ec", "");
  CertRecord record{};
  ASSERT_EQ(library->decode(&record, pki->pem("ec"), 2), 0);
  void *object = entry.verifyInit(signature.data(), static_cast<int>(signature.size()),
                                  record.words[9], record.words[10]);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(entry.verifyUpdate(object, kContent, static_cast<int>(std::strlen(kContent))), 0);
  // A negative length is refused without harm to the object: verifyFinal still finds the signature
  // valid.
  EXPECT_EQ(entry.verifyUpdate(object, kContent, -1), -1);
  EXPECT_EQ(entry.verifyFinal(object), 0);
  // After verifyFinal the object only reports failure, but it still has to be destroyed.
  EXPECT_NE(entry.verifyUpdate(object, "x", 1), 0);
  EXPECT_NE(entry.verifyFinal(object), 0);
  entry.destroySignature(object);
  EXPECT_EQ(entry.verifyInit(signature.data(), 0, record.words[9], record.words[10]), nullptr);
  // A first word that does not come from the decoded certificate gives no object either, so there
  // is nothing to destroy.
  EXPECT_EQ(entry.verifyInit(signature.data(), static_cast<int>(signature.size()),
                             record.words[9] + 1000, record.words[10]),
            nullptr);
}

}  // namespace
}  // namespace zuzodoz_test
