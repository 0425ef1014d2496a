// Signed channels end to end with the real security library: the test
// transmitter publishes channels that tests/transmitter/sign_channel.py
// signed with the openssl command line, and an update installs a version
// only when its signature holds; the certificate queries then answer what
// `openssl x509` prints for the signer.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"
#include "protocol/update_context.h"
#include "security_binding/security_library.h"
#include "temp_dir.h"
#include "test_context.h"
#include "test_pki.h"
#include "transmitter_client.h"

namespace vz {
namespace {

using zuzodoz_test::CertificateRecipe;
using zuzodoz_test::Pki;
using zuzodoz_test::run;

// Exercises update runs against channels that an external script has signed. Each test writes a
// published directory, signs it, opens a context on a fresh local directory and runs vezUruate,
// then judges the run by its return value, the recorded event codes and the files and properties
// left behind. Keys and certificates are made once and shared by the suite, while the events,
// context and local directory belong to one test. Content must be written before it is signed, and
// a context must be closed before the next is opened, because open overwrites ctx.
constexpr char kCa[] = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign";
// Extensions of the signers meant to pass as such. The serverAsSigner recipe has serverAuth in
// their place, and that difference alone makes its channel end in 1045.
constexpr char kCodeSigning[] = "keyUsage=digitalSignature\nextendedKeyUsage=codeSigning";

struct Events {
  std::vector<int> codes;
  // A non-zero answer to 502 makes the run return -2. Clearing codes leaves the answers in place,
  // so a refusal lasts until a test sets the entry back to 0.
  std::map<int, int> answers;  // code -> answer; 0 for the others
  // Static because the context takes a plain function pointer; the object comes back through data,
  // so it must outlive the context it was registered with.
  static int VEZURU_CALL record(int code, const char *, void *data) {
    auto *self = static_cast<Events *>(data);
    self->codes.push_back(code);
    auto answer = self->answers.find(code);
    return answer != self->answers.end() ? answer->second : 0;
  }
  bool saw(int code) const {
    for (int c : codes) {
      if (c == code) return true;
    }
    return false;
  }
  // Used as the failure message of update assertions: codes 502 and 110 give "events: 502 110".
  std::string text() const {
    std::string all = "events:";
    for (int c : codes) all += " " + std::to_string(c);
    return all;
  }
};

class SignedChannel : public testing::Test {
 protected:
  // Runs once before the first test, as key generation need not be repeated: no test changes the
  // certificates.
  static void SetUpTestSuite() {
    pki = new Pki;
    // The third field names the issuer's recipe and the sixth is the validity in days, so -1
    // yields a certificate that has already expired. The ecSigner serial is fixed, with a leading
    // zero byte, because the query test compares it digit by digit.
    const CertificateRecipe recipes[] = {
        {"root", "/CN=Signing Test Root", "", "ec", kCa, 30, ""},
        {"ecSigner", "/O=Vezuru Tests/OU=Channels/OU=Daily/CN=EC Publisher", "root", "ec",
         kCodeSigning, 10, "0x00A1B2C3D4E5F60718"},
        {"rsaSigner", "/O=Vezuru Tests/CN=RSA Publisher", "root", "rsa", kCodeSigning, 10, ""},
        {"otherKey", "/O=Vezuru Tests/CN=Other Publisher", "root", "ec", kCodeSigning, 10, ""},
        {"expiredSigner", "/CN=Expired Publisher", "root", "ec", kCodeSigning, -1, ""},
        {"serverAsSigner", "/CN=localhost", "root", "ec", "extendedKeyUsage=serverAuth", 10, ""},
    };
    // Made in array order, which puts the root ahead of the certificates that name it as issuer.
    for (const CertificateRecipe &recipe : recipes) pki->make(recipe);
  }
  static void TearDownTestSuite() { delete pki; }

  void SetUp() override { client.reset(); }
  void TearDown() override {
    // The pointer is null when the test closed the context itself. A test left early by a failed
    // assertion still has its context closed here.
    if (ctx != nullptr) vlmTermUpdate(ctx);
  }

  std::string file(const std::string &directory, const std::string &name) const {
    return directory + test::separator() + name;
  }

  // Publishes channel with two files and signs it: the signer's certificate
  // as channel.cert, the root as the chain file, the signature by key.
  std::string publish(const std::string &channel, const std::string &signer,
                      const std::string &key, const std::string &content, bool pss = false) {
    std::string published = client.channelDir(channel);
    // Both files must be in place before sign runs, since the signature covers their content.
    // Tests later change a.txt to make a new version or to break the signature.
    test::writeFile(file(published, "a.txt"), content);
    test::writeFile(file(published, "b.txt"), "second file");
    sign(published, signer, key, pss);
    return published;
  }
  void sign(const std::string &published, const std::string &signer, const std::string &key,
            bool pss = false, const std::string &scope = "/") {
    // The scope "/" covers the whole channel, "signed/" one directory and the properties. Called
    // again on the same directory, this signs the content as it is then, which a test does after
    // each change that should install.
    run("python3 '" TEST_CHANNEL_SIGNER "' '" + published + "' --key '" + pki->file(key, ".key") +
        "' --cert '" + pki->file(signer, ".pem") + "' --chain '" + pki->file("root", ".der") +
        "' --scope " + scope + (pss ? " --pss" : ""));
    if (signer != key) {
      // The certificate says signer; the signature is key's.
      test::writeFile(file(published, "channel.cert"), pki->pem(signer));
    }
  }

  void open(const std::string &channel) {
    // The counter gives local1, local2 and so on, so a case starts with no installed files and no
    // pinned signer from the one before.
    local = client.scratchDir("local" + std::to_string(++opened));
    std::string url = client.url(channel);
    ctx = test::openContext(local, 0, Events::record, &events, url.c_str());
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(ctx->security, nullptr) << "the security library lies beside the program";
    vlmAcceptTestCertificates(ctx);  // the root comes with the channel
    ASSERT_EQ(vlmPrepareEx(ctx, 1, nullptr, 0), 0);
    // Drops the events of preparing, so that later checks see only those of the update.
    events.codes.clear();
  }
  void close() {
    vlmTermUpdate(ctx);
    // Keeps TearDown from closing the same context again.
    ctx = nullptr;
  }

  test::TransmitterClient client;
  Events events;
  UpdateContext *ctx = nullptr;
  std::string local;
  int opened = 0;
  static Pki *pki;
};

Pki *SignedChannel::pki = nullptr;

// The first update of a fresh directory meets an unknown signer and reports 502; accepting it pins
// the certificate. The second, by the same signer, then reports 500 instead.
TEST_F(SignedChannel, ASignatureThatHoldsInstalls) {
  const struct {
    const char *what;
    const char *signer;
    bool pss;
  } cases[] = {
      {"ECDSA", "ecSigner", false},
      {"RSA PKCS#1 v1.5", "rsaSigner", false},
      {"RSA PSS", "rsaSigner", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The two RSA cases share a signer, so the "pss" part keeps their channels apart:
    // "goodrsaSigner" and "goodpssrsaSigner".
    std::string channel = std::string("good") + (c.pss ? "pss" : "") + c.signer;
    std::string published = publish(channel, c.signer, c.signer, "version 1", c.pss);
    open(channel);
    ASSERT_EQ(vezUruate(ctx, nullptr, 0), 0) << events.text();
    EXPECT_TRUE(events.saw(502)) << "a new signer";
    EXPECT_EQ(test::readFile(file(local, "a.txt")), "version 1");
    EXPECT_EQ(vlmIsChannelSigned(ctx), 1);
    // With -A the base64 is a single line without a newline, so it can be compared to the property
    // as a whole string.
    std::string pinned = run("openssl base64 -A -in '" + pki->file(c.signer, ".der") + "'");
    EXPECT_STREQ(vlmGetProperty(ctx, "signed.cert", nullptr), pinned.c_str());

    // The next version by the same signer.
    test::writeFile(file(published, "a.txt"), "version 2");
    // Without signing again, the changed a.txt would no longer match the signature and the run
    // would end in 1042.
    sign(published, c.signer, c.signer, c.pss);
    events.codes.clear();
    ASSERT_EQ(vezUruate(ctx, nullptr, 0), 0) << events.text();
    EXPECT_TRUE(events.saw(500)) << "the same signer";
    EXPECT_FALSE(events.saw(502));
    EXPECT_EQ(test::readFile(file(local, "a.txt")), "version 2");
    close();
  }
}

// Event 1042 stands for a signature that does not match the content or the certificate, 1045 for a
// signer whose certificate is itself not acceptable.
TEST_F(SignedChannel, ASignatureThatFailsInstallsNothing) {
  enum Fault { kNone, kChangedAfterSigning, kTruncated };
  const struct {
    const char *what;
    const char *signer;  // channel.cert
    const char *key;     // whose key signs
    Fault fault;
    int event;
  } cases[] = {
      {"a file changed after signing (ECDSA)", "ecSigner", "ecSigner", kChangedAfterSigning, 1042},
      {"a file changed after signing (RSA)", "rsaSigner", "rsaSigner", kChangedAfterSigning, 1042},
      {"another key's signature", "ecSigner", "otherKey", kNone, 1042},
      {"another key's signature (RSA certificate)", "rsaSigner", "ecSigner", kNone, 1042},
      {"a truncated signature (ECDSA)", "ecSigner", "ecSigner", kTruncated, 1042},
      {"a truncated signature (RSA)", "rsaSigner", "rsaSigner", kTruncated, 1042},
      {"an expired signer", "expiredSigner", "expiredSigner", kNone, 1045},
      {"a server certificate as signer", "serverAsSigner", "serverAsSigner", kNone, 1045},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string channel = "bad" + std::to_string(++n);
    std::string published = publish(channel, c.signer, c.key, "signed text");
    if (c.fault == kChangedAfterSigning) test::writeFile(file(published, "a.txt"), "changed text");
    if (c.fault == kTruncated) {
      std::string signature = file(published, "channel.sig");
      // Cuts the last byte of the decoded signature, so the file remains valid base64 and only the
      // signature is short. The result goes to a second file first, because writing to the file
      // the pipeline is reading would empty it.
      run("openssl base64 -d -in '" + signature + "' | head -c -1 | openssl base64 -out '" +
          signature + ".cut' && mv '" + signature + ".cut' '" + signature + "'");
    }
    open(channel);
    // The gate's event, then the run stops.
    EXPECT_EQ(vezUruate(ctx, nullptr, 0), -2);
    // Guards the index below: with fewer than two events, size() - 2 would wrap around.
    ASSERT_GE(events.codes.size(), 2u);
    EXPECT_EQ(events.codes[events.codes.size() - 2], c.event);
    EXPECT_EQ(events.codes.back(), 111);
    EXPECT_FALSE(events.saw(500));
    EXPECT_FALSE(events.saw(502));
    EXPECT_FALSE(test::exists(file(local, "a.txt")));
    EXPECT_FALSE(test::exists(file(local, "channel.cert")));
    // A refused first version must not pin its signer, or a later run would take it as known.
    EXPECT_EQ(vlmGetProperty(ctx, "signed.cert", nullptr), nullptr);
    close();
  }
}

// A new signer is the application's to accept: refused, the old version and
// the pinned signer stay, and the next update asks again.
TEST_F(SignedChannel, ASignerChangeIsAskedAboutUntilAccepted) {
  std::string published = publish("handover", "ecSigner", "ecSigner", "by the EC publisher");
  open("handover");
  ASSERT_EQ(vezUruate(ctx, nullptr, 0), 0) << events.text();
  // Copied into a string, so the comparisons after later runs are with the value of this moment.
  std::string pinned = vlmGetProperty(ctx, "signed.cert", nullptr);

  test::writeFile(file(published, "a.txt"), "by the RSA publisher");
  sign(published, "rsaSigner", "rsaSigner");
  // The second round shows that a refusal is not remembered: the same published version raises 502
  // again.
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    events.codes.clear();
    events.answers[502] = 1;
    EXPECT_EQ(vezUruate(ctx, nullptr, 0), -2);
    EXPECT_TRUE(events.saw(502));
    EXPECT_EQ(test::readFile(file(local, "a.txt")), "by the EC publisher");
    EXPECT_EQ(vlmGetProperty(ctx, "signed.cert", nullptr), pinned);
  }
  events.codes.clear();
  // Nothing is published anew here; only the answer changes, and the version refused twice
  // installs.
  events.answers[502] = 0;
  ASSERT_EQ(vezUruate(ctx, nullptr, 0), 0) << events.text();
  EXPECT_TRUE(events.saw(502));
  EXPECT_EQ(test::readFile(file(local, "a.txt")), "by the RSA publisher");
  EXPECT_NE(vlmGetProperty(ctx, "signed.cert", nullptr), pinned);
}

// A pair under signed/ signs the root's properties.txt and what lies under
// signed/, nothing else.
TEST_F(SignedChannel, TheSignedScopeCoversItsDirectoryAndTheProperties) {
  std::string published = client.channelDir("scoped");
  std::string scoped = file(published, "signed");
  ASSERT_TRUE(platform::makeDirectory(scoped.c_str()));
  ASSERT_TRUE(platform::makeDirectory(file(scoped, "sub").c_str()));
  test::writeFile(file(published, "properties.txt"), "edition=1\r\n");
  test::writeFile(file(published, "outside.txt"), "outside, first");
  test::writeFile(file(published, "signed" + test::separator() + "a.txt"), "in scope");
  test::writeFile(file(published, "signed" + test::separator() + "sub" + test::separator() +
                                      "b.txt"),
                  "deeper");
  sign(published, "rsaSigner", "rsaSigner", false, "signed/");
  open("scoped");
  ASSERT_EQ(vezUruate(ctx, nullptr, 0), 0) << events.text();
  EXPECT_TRUE(events.saw(502));
  EXPECT_EQ(test::readFile(file(local, "signed" + test::separator() + "a.txt")), "in scope");
  char scope[16];
  int length = sizeof scope;
  ASSERT_EQ(vlmGetSigningScope(ctx, scope, &length), 0);
  EXPECT_STREQ(scope, "signed/");

  // The cases run in order on one context and one channel. The installing case leaves its change
  // in place and has nothing to restore; the other two must put their content back.
  const struct {
    const char *what;
    const char *path;  // under the channel, changed without signing again
    const char *content;
    const char *restore;  // its content before, put back afterwards
    bool installs;
  } cases[] = {
      {"a file outside the scope", "outside.txt", "outside, second", nullptr, true},
      {"a file in the scope", "signed/sub/b.txt", "deeper, changed", "deeper", false},
      {"the properties", "properties.txt", "edition=2\r\n", "edition=1\r\n", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = c.path;
    // The table writes paths with '/', which becomes the platform's separator before the path is
    // used on disk.
    for (char &ch : path) {
      if (ch == '/') ch = test::separator()[0];
    }
    test::writeFile(file(published, path), c.content);
    events.codes.clear();
    if (c.installs) {
      ASSERT_EQ(vezUruate(ctx, nullptr, 0), 0) << events.text();
      EXPECT_TRUE(events.saw(500));
      EXPECT_EQ(test::readFile(file(local, path)), c.content);
    } else {
      EXPECT_EQ(vezUruate(ctx, nullptr, 0), -2);
      EXPECT_TRUE(events.saw(1042)) << events.text();
      EXPECT_EQ(test::readFile(file(local, path)), c.restore);
      // Without this, the properties case would fail on the altered b.txt as well and prove
      // nothing about properties.txt.
      test::writeFile(file(published, path), c.restore);
    }
  }
}

std::string upper(std::string text) {
  // The cast matters because toupper is undefined for negative values, which a plain char may
  // hold.
  for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The value after '=' of an `openssl x509` line such as "serial=...".
std::string afterEquals(const std::string &line) {
  // Without an '=' find gives npos, and npos + 1 wraps to 0, so the whole line is kept.
  std::string value = line.substr(line.find('=') + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

// "AB:CD" of the hexadecimal digits "ABCD".
std::string pairs(const std::string &hex) {
  std::string text;
  // Takes two digits a step: "A1B2C3" gives "A1:B2:C3". An odd last digit is left out.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (!text.empty()) text += ':';
    text += hex.substr(i, 2);
  }
  return text;
}

// Both queries answer from the signer of the last verified version, and
// again from the pinned "signed.cert" in a context opened later.
TEST_F(SignedChannel, CertificateQueriesAnswerWhatOpensslPrints) {
  publish("queried", "ecSigner", "ecSigner", "queried");
  open("queried");
  ASSERT_EQ(vezUruate(ctx, nullptr, 0), 0) << events.text();
  std::string pem = pki->file("ecSigner", ".pem");
  std::string serial = pairs(afterEquals(run("openssl x509 -noout -serial -in '" + pem + "'")));
  // Needs no pairs(), as openssl prints the fingerprint with colons already.
  std::string fingerprint =
      afterEquals(run("openssl x509 -noout -fingerprint -sha1 -in '" + pem + "'"));
  // Turns the printed date into seconds since 1970 in UTC, the form vlmGetCertDates answers in;
  // stol stops at the trailing newline.
  long start = std::stol(run("date -u +%s -d \"$(openssl x509 -noout -startdate -in '" + pem +
                             "' | cut -d= -f2)\""));
  long end = std::stol(run("date -u +%s -d \"$(openssl x509 -noout -enddate -in '" + pem +
                           "' | cut -d= -f2)\""));

  for (int reopened = 0; reopened < 2; reopened++) {
    SCOPED_TRACE(reopened ? "reopened" : "after the update");
    if (reopened) {
      close();
      // Opens the same local directory again, where open() would make a fresh one. Without a URL
      // or an update, the answers can come only from what the first run stored.
      ctx = test::openContext(local, 0, Events::record, &events, nullptr);
      ASSERT_NE(ctx, nullptr);
    }
    char text[128];
    // In, the size of the buffer; out, the number of bytes described rather than characters
    // written: 8 for the serial, 20 for SHA-1. It must therefore be set again before each call.
    int length = sizeof text;
    ASSERT_EQ(vlmGetCertSerialNo(ctx, text, &length), 0);
    EXPECT_EQ(text, upper(serial));
    EXPECT_EQ(text, std::string("A1:B2:C3:D4:E5:F6:07:18"));  // no leading 0 byte
    EXPECT_EQ(length, 8);
    length = sizeof text;
    ASSERT_EQ(vlmGetCertFingerPrint(ctx, text, &length), 0);
    EXPECT_EQ(text, fingerprint);
    EXPECT_EQ(length, 20);
    int from = 0, to = 0;
    ASSERT_EQ(vlmGetCertDates(ctx, &from, &to), 0);
    EXPECT_EQ(from, start);
    EXPECT_EQ(to, end);
    EXPECT_EQ(vlmGetCertIsExpired(ctx), 0);

    ASSERT_NE(vlmGetCertField(ctx, 1, "cn"), nullptr);
    EXPECT_STREQ(vlmGetCertField(ctx, 1, "cn"), "EC Publisher");
    EXPECT_STREQ(vlmGetCertField(ctx, 1, "o"), "Vezuru Tests");
    // Repeated fields are joined with '+' in certificate order, yet the count below takes them
    // singly: O, two OUs and CN make 4.
    EXPECT_STREQ(vlmGetCertField(ctx, 1, "ou"), "Channels+Daily");
    EXPECT_STREQ(vlmGetCertField(ctx, 2, "cn"), "Signing Test Root");
    EXPECT_EQ(vlmGetCertField(ctx, 2, "o"), nullptr);
    EXPECT_EQ(vlmGetCertFieldCount(ctx, 1), 4);  // both OUs count
    EXPECT_EQ(vlmGetCertFieldCount(ctx, 2), 1);
    // In the certificate's order: O, OU, OU, CN.
    char name[32], value[64];
    int nameLength = sizeof name - 1, valueLength = sizeof value - 1;
    // The index starts at 0, so 3 is the CN, the last of the four fields. The value's length comes
    // back as 12, without the terminator.
    ASSERT_EQ(vlmGetCertFieldByIndex(ctx, 1, 3, name, &nameLength, value, &valueLength), 0);
    EXPECT_STREQ(name, "cn");
    EXPECT_STREQ(value, "EC Publisher");
    EXPECT_EQ(valueLength, 12);
    length = sizeof text;
    ASSERT_EQ(vlmGetSigningScope(ctx, text, &length), 0);
    EXPECT_STREQ(text, "/");
    EXPECT_EQ(vlmIsChannelSigned(ctx), 1);
  }
}

}  // namespace
}  // namespace vz
