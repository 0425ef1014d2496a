// Whether a certificate is trusted for a purpose: chains to the roots file
// beside the library, expiry, key usages, offered intermediates and test
// certificates.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "test_pki.h"

namespace zuzodoz_test {
namespace {

using vz::CertRecord;

// Purpose values for the last argument of verifySignature. The cases below also pass 0x400, which
// matches neither, and expect a refusal.
constexpr int kSigner = 0x1000;
constexpr int kServer = 0x800;
// Extensions in OpenSSL's name=value form, one per line, so the newline separates two extensions.
constexpr char kCa[] = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign";
constexpr char kCodeSigning[] = "keyUsage=digitalSignature\nextendedKeyUsage=codeSigning";
constexpr char kServerAuth[] =
    "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth";

// Every test of this suite shares one set of certificates and one loaded library. A setting
// changed through the library therefore outlives the test that changed it and has to be put back.
class Trust : public testing::Test {
 protected:
  // Runs once before the first test of the suite, so the keys are generated only once.
  static void SetUpTestSuite() {
    pki = new Pki;
    // The third field names the issuer and is empty for a self-signed certificate. Each issuer
    // stands above the recipes that name it; keep that order when adding one. A lifetime of -1
    // yields a certificate that has already expired.
    const CertificateRecipe recipes[] = {
        {"root", "/CN=Test Root/O=Vezuru Tests", "", "rsa", kCa, 30, ""},
        {"intermediate", "/CN=Test Intermediate", "root", "ec", kCa, 30, ""},
        {"otherRoot", "/CN=Unknown Root", "", "ec", kCa, 30, ""},
        {"signer", "/CN=Signer", "root", "ec", kCodeSigning, 10, ""},
        {"server", "/CN=localhost", "root", "rsa", kServerAuth, 10, ""},
        {"plainServer", "/CN=localhost", "root", "ec", "basicConstraints=CA:FALSE", 10, ""},
        {"expiredSigner", "/CN=Signer", "root", "ec", kCodeSigning, -1, ""},
        {"signerWithoutUsage", "/CN=Signer", "root", "ec", "basicConstraints=CA:FALSE", 10, ""},
        {"signerWithoutSignatures", "/CN=Signer", "root", "ec",
         "keyUsage=keyEncipherment\nextendedKeyUsage=codeSigning", 10, ""},
        {"signerBelowIntermediate", "/CN=Signer", "intermediate", "ec", kCodeSigning, 10, ""},
        {"signerOfUnknownRoot", "/CN=Signer", "otherRoot", "ec", kCodeSigning, 10, ""},
        {"sha1Signer", "/CN=Signer", "root", "ec", kCodeSigning, 10, "", "sha1"},
        {"weakServer", "/CN=localhost", "root", "rsa1024", kServerAuth, 10, ""},
        {"selfSigned", "/CN=Self", "", "ec", kCodeSigning, 10, ""},
        {"expiredSelfSigned", "/CN=Self", "", "ec", kCodeSigning, -1, ""},
    };
    for (const CertificateRecipe &recipe : recipes) pki->make(recipe);
    // Only "root" goes into the roots file. "otherRoot" exists in the PKI but stays unknown to the
    // library, which the unknown CA cases depend on.
    library = new RealLibrary(pki->pem("root"));
  }
  static void TearDownTestSuite() {
    delete library;
    delete pki;
  }

  // The calls of the update library: the chain first when there is one,
  // then the verdict on the leaf.
  int verify(const std::string &leaf, const std::vector<std::string> &chain, int purpose) {
    // Returns 0 for trusted and -1 for refused, as verifySignature does, or -2 when the chain
    // itself was turned down. No case expects -2, so a refused chain can't pass for an untrusted
    // leaf.
    const vz::SecurityEntryPoints &entry = library->entry();
    // Both arrays live until the function returns, so they are still valid while the leaf is
    // judged.
    std::vector<CertRecord> records(chain.size());
    std::vector<vz::CertChainInfo> infos(chain.size());
    for (std::size_t i = 0; i < chain.size(); i++) {
      // The chain is decoded from DER with format 1, the leaf below from PEM with format 2, so
      // both encodings are exercised.
      EXPECT_EQ(library->decode(&records[i], pki->der(chain[i]), 1), 0) << chain[i];
    }
    // With an empty chain the call is skipped altogether, so a chain offered earlier would show up
    // in the verdict.
    if (!chain.empty() &&
        entry.processCertChain(static_cast<int>(chain.size()), infos.data(), records.data()) ==
            -1) {
      return -2;
    }
    CertRecord record{};
    EXPECT_EQ(library->decode(&record, pki->pem(leaf), 2), 0) << leaf;
    return entry.verifySignature(&record, nullptr, nullptr, nullptr, 0, 0, purpose);
  }

  static Pki *pki;
  static RealLibrary *library;
};

Pki *Trust::pki = nullptr;
RealLibrary *Trust::library = nullptr;

TEST_F(Trust, ChainsPurposesAndTestCertificates) {
  const struct {
    const char *leaf;
    std::vector<std::string> chain;
    int purpose;
    bool acceptTest;
    bool trusted;
  } cases[] = {
      {"signer", {}, kSigner, false, true},
      {"server", {}, kServer, false, true},
      {"plainServer", {}, kServer, false, true},  // no usage named: any
      // Wrong purpose.
      {"signer", {}, kServer, false, false},
      {"server", {}, kSigner, false, false},
      {"signerWithoutUsage", {}, kSigner, false, false},
      {"signerWithoutSignatures", {}, kSigner, false, false},
      {"signer", {}, 0x400, false, false},
      // Weaker than the system's TLS policy: a SHA-1 signature, RSA 1024.
      {"sha1Signer", {}, kSigner, false, false},
      {"weakServer", {}, kServer, false, false},
      // Expired.
      {"expiredSigner", {}, kSigner, false, false},
      {"expiredSigner", {}, kSigner, true, false},
      // Intermediates come from the offered chain only.
      {"signerBelowIntermediate", {"intermediate"}, kSigner, false, true},
      {"signerBelowIntermediate", {}, kSigner, false, false},
      {"signerBelowIntermediate", {}, kSigner, true, false},
      // An unknown CA, and test certificates.
      {"signerOfUnknownRoot", {}, kSigner, false, false},
      {"signerOfUnknownRoot", {}, kSigner, true, false},
      {"signerOfUnknownRoot", {"otherRoot"}, kSigner, false, false},
      {"signerOfUnknownRoot", {"otherRoot"}, kSigner, true, true},
      {"selfSigned", {}, kSigner, false, false},
      {"selfSigned", {}, kSigner, true, true},
      {"selfSigned", {}, kServer, true, false},
      {"expiredSelfSigned", {}, kSigner, true, false},
  };
  for (const auto &c : cases) {
    // Names the failing row in the output. chain[0] is read only when the chain isn't empty.
    SCOPED_TRACE(std::string(c.leaf) + " purpose " + std::to_string(c.purpose) +
                 (c.acceptTest ? " accepting test certificates" : "") +
                 (c.chain.empty() ? "" : " with " + c.chain[0]));
    // Set for every row, off as well as on, so no row inherits the choice of the one before.
    library->entry().acceptTestCerts(c.acceptTest ? 1 : 0);
    EXPECT_EQ(verify(c.leaf, c.chain, c.purpose), c.trusted ? 0 : -1);
  }
  // Later tests share this library. The loop uses EXPECT, which carries on after a failure, so
  // this reset is still reached.
  library->entry().acceptTestCerts(0);
}

// The same leaf passes with its intermediate and fails right after without it, on one thread: the
// first verdict used up the offered chain.
TEST_F(Trust, AnOfferedChainServesOneVerdict) {
  EXPECT_EQ(verify("signerBelowIntermediate", {"intermediate"}, kSigner), 0);
  EXPECT_EQ(verify("signerBelowIntermediate", {}, kSigner), -1);
}

// Contexts on other threads verify at the same time: a chain offered on one
// thread completes no chain on another.
TEST_F(Trust, AnOfferedChainServesItsOwnThread) {
  // The promises fix the order: the other thread offers its chain, this thread asks for a verdict,
  // then the other thread asks for its own.
  std::promise<void> offered, checked;
  std::thread other([&] {
    vz::CertRecord records[1] = {};
    vz::CertChainInfo infos[1] = {};
    // EXPECT rather than ASSERT: returning early would leave "offered" unset by this thread.
    EXPECT_EQ(library->decode(&records[0], pki->der("intermediate"), 1), 0);
    EXPECT_NE(library->entry().processCertChain(1, infos, records), -1);
    offered.set_value();
    checked.get_future().wait();
    // Passes no chain, so success depends on the one offered above, which the other thread's
    // verdict must not have consumed.
    EXPECT_EQ(verify("signerBelowIntermediate", {}, kSigner), 0);
  });
  offered.get_future().wait();
  // An ASSERT failing here would return while the thread is still joinable, and destroying it then
  // ends the process.
  EXPECT_EQ(verify("signerBelowIntermediate", {}, kSigner), -1);
  checked.set_value();
  other.join();
}

TEST_F(Trust, AChainOfUndecodedRecordsIsRefused) {
  // Only the first record gets decoded. A count of 2 takes in the blank one and is refused, while
  // a count of 1 passes, so the blank record is what causes the refusal.
  std::vector<CertRecord> records(2);
  std::vector<vz::CertChainInfo> infos(2);
  ASSERT_EQ(library->decode(&records[0], pki->der("intermediate"), 1), 0);
  EXPECT_EQ(library->entry().processCertChain(2, infos.data(), records.data()), -1);
  EXPECT_EQ(library->entry().processCertChain(-1, infos.data(), records.data()), -1);
  EXPECT_NE(library->entry().processCertChain(1, infos.data(), records.data()), -1);
}

// Uses its own library because the fixture's is built with its root. The signer has the right
// usage and is in date, so neither explains the -1.
TEST(TrustWithoutRootsFile, TheTestRootIsNotTrusted) {
  Pki pki;
  pki.make({"root", "/CN=Test Root", "", "rsa", kCa, 30, ""});
  pki.make({"signer", "/CN=Signer", "root", "ec", kCodeSigning, 10, ""});
  RealLibrary library("");
  CertRecord record{};
  ASSERT_EQ(library.decode(&record, pki.der("signer"), 1), 0);
  EXPECT_EQ(library.entry().verifySignature(&record, nullptr, nullptr, nullptr, 0, 0, kSigner), -1);
}

// Each signer hangs from a different root, one EC and one RSA. Reading only the first block of the
// file would fail secondSigner.
TEST(TrustRootsFile, EveryCertificateOfTheFileIsTrusted) {
  Pki pki;
  pki.make({"first", "/CN=First Root", "", "ec", kCa, 30, ""});
  pki.make({"second", "/CN=Second Root", "", "rsa", kCa, 30, ""});
  pki.make({"firstSigner", "/CN=Signer", "first", "ec", kCodeSigning, 10, ""});
  pki.make({"secondSigner", "/CN=Signer", "second", "ec", kCodeSigning, 10, ""});
  // Text around and between the blocks, as a hand-kept file has.
  RealLibrary library("# test roots\n" + pki.pem("first") + "\nsecond:\n" + pki.pem("second"));
  for (const char *signer : {"firstSigner", "secondSigner"}) {
    CertRecord record{};
    ASSERT_EQ(library.decode(&record, pki.der(signer), 1), 0);
    EXPECT_EQ(library.entry().verifySignature(&record, nullptr, nullptr, nullptr, 0, 0, kSigner), 0)
        << signer;
  }
}

}  // namespace
}  // namespace zuzodoz_test
