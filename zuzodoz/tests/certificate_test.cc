// Decoding certificates and reading their fields, against what `openssl
// x509` prints for the same certificate.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <utility>

#include "test_pki.h"

namespace zuzodoz_test {
namespace {

using vz::CertRecord;

// Format argument for decode. kText covers PEM and bare Base64 alike; the tests below pass both
// under it, and use 3 as a format that is neither.
constexpr int kDer = 1;
constexpr int kText = 2;

// One key infrastructure and one loaded library serve the whole suite, so certificates decoded by
// an earlier test may still be in the library's store. No test may assume that the store starts
// empty.
class Certificates : public testing::Test {
 protected:
  // GoogleTest runs this once, before the suite's first test. The root has to be made first
  // because the signer names it as its issuer.
  static void SetUpTestSuite() {
    pki = new Pki;
    pki->make({"root", "/CN=Test Root/O=Vezuru Tests", "", "rsa",
               "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign", 30, ""});
    // A serial whose first byte has the high bit set: DER puts a 0 before it.
    pki->make({"signer", "/C=CH/L=Zürich/O=Vezuru Tests/OU=Publishing/OU=Signing/CN=Signer One", "root",
               "ec", "extendedKeyUsage=codeSigning", 10, "0xF1E2D3C4B5A69788"});
    library = new RealLibrary("");
  }
  static void TearDownTestSuite() {
    delete library;
    delete pki;
  }

  // Static because GoogleTest constructs a new fixture object for each test, and because the
  // suite-wide set-up is itself static.
  static Pki *pki;
  static RealLibrary *library;
};

Pki *Certificates::pki = nullptr;
RealLibrary *Certificates::library = nullptr;

// What `openssl x509` prints: "key=value" lines, and the name fields as
// indented "NAME=value" lines below "subject=" and "issuer=".
struct Printed {
  // Kept as the text that was printed: the tests bring the library's raw bytes into this form with
  // hex(), and turn the dates into numbers with isoSeconds().
  std::string serial, fingerprint, notBefore, notAfter;
  // Ordered lists of pairs rather than maps, since a name may repeat a field (the signer has two
  // OU entries) and the order is part of what is compared.
  std::vector<std::pair<std::string, std::string>> subject, issuer;
};

Printed printedByOpenSsl(const std::string &pem) {
  std::string output = run("openssl x509 -in '" + pem +
                           "' -noout -serial -fingerprint -sha1 -dateopt iso_8601 -startdate "
                           "-enddate -subject -issuer -nameopt sep_multiline,sname,utf8");
  Printed printed;
  // The list that indented lines belong to. It is null until a "subject=" or "issuer=" line sets
  // it, so the parser depends on such a header coming before the first indented line.
  std::vector<std::pair<std::string, std::string>> *fields = nullptr;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first equals sign, so a value may contain more of them. A bare header such as
    // "subject=" gives an empty value.
    std::size_t equals = line.find('=');
    std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (line.rfind("    ", 0) == 0) {
      // Drops the four blanks of the indent and lowers the case, because the library reports short
      // names in lower case: "    CN=Signer One" becomes "cn" and "Signer One".
      std::string name = key.substr(4);
      for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      fields->emplace_back(name, value);
    } else if (key == "serial") {
      printed.serial = value;
    } else if (key.find("Fingerprint") != std::string::npos) {
      // The key also carries the name of the digest, which is why the condition looks for a word
      // inside it instead of comparing the whole key.
      printed.fingerprint = value;
    } else if (key == "notBefore") {
      printed.notBefore = value;
    } else if (key == "notAfter") {
      printed.notAfter = value;
    } else if (key == "subject") {
      fields = &printed.subject;
    } else if (key == "issuer") {
      fields = &printed.issuer;
    }
  }
  return printed;
}

// "2026-12-23 21:58:03Z" as seconds since 1970.
long long isoSeconds(const std::string &text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // EXPECT rather than ASSERT, since ASSERT can only return from a void function. After a failed
  // parse the fields not read stay 0 and the calculation still runs. The trailing "Z" is not read.
  EXPECT_EQ(std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute,
                        &second),
            6)
      << text;
  // Days since 1970 of a date in the proleptic Gregorian calendar (the
  // C library's timegm is not everywhere).
  long long y = month <= 2 ? year - 1 : year;
  // Years start in March here, which puts the leap day at the end of the year. Division truncates
  // toward zero, so 399 is subtracted from a negative year to round down: year -1 falls in era -1,
  // not 0.
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yearOfEra = y - era * 400;
  // Days since 1 March. December is month 9 in this count, so 23 December gives (153 * 9 + 2) / 5
  // = 275, plus 22, which is 297.
  long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days, and 719468 days lie between 1 March of year 0 and 1
  // January 1970. For 2026-12-23 this is 5 * 146097 + 9793 - 719468 = 20810.
  long long days = era * 146097 + dayOfEra - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

// Upper-case digits with the separator between bytes only, to match the printed text: F1 E2 with
// ":" gives "F1:E2".
std::string hex(const unsigned char *bytes, int count, const char *separator) {
  std::string text;
  for (int i = 0; i < count; i++) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    if (i > 0) text += separator;
    text += pair;
  }
  return text;
}

using FieldCount = int (*)(CertRecord *, int *);
using FieldAt = int (*)(CertRecord *, int, char *, int *, int, char *, int *, int);

// Reads a whole name through a pair of entry points, so that subject and issuer share one loop.
std::vector<std::pair<std::string, std::string>> fields(CertRecord *record, FieldCount count,
                                                        FieldAt at) {
  std::vector<std::pair<std::string, std::string>> out;
  // If the count call fails without writing a number, -1 keeps the loop from running.
  int n = -1;
  EXPECT_EQ(count(record, &n), 0);
  for (int i = 0; i < n; i++) {
    char name[256], value[256];
    int nameLength = 0, valueLength = 0;
    EXPECT_EQ(at(record, i, name, &nameLength, 256, value, &valueLength, 256), 0) << i;
    // Built from the returned lengths and not from a terminator, so a wrong length shows up in the
    // comparison.
    out.emplace_back(std::string(name, nameLength), std::string(value, valueLength));
  }
  return out;
}

TEST_F(Certificates, FieldsAreWhatOpenSslPrints) {
  const vz::SecurityEntryPoints &entry = library->entry();
  for (const char *name : {"root", "signer"}) {
    SCOPED_TRACE(name);
    Printed printed = printedByOpenSsl(pki->file(name, ".pem"));
    CertRecord record{};
    ASSERT_EQ(library->decode(&record, pki->pem(name), kText), 0);

    unsigned char raw[128];
    int length = 0;
    ASSERT_EQ(entry.getSerialNumber(&record, raw, &length, sizeof raw), 0);
    // For the signer this also checks that the 0 byte which DER puts before the serial is left
    // out: the printed form starts with F1.
    EXPECT_EQ(hex(raw, length, ""), printed.serial);
    ASSERT_EQ(entry.getFingerPrint(&record, raw, &length, sizeof raw), 0);
    EXPECT_EQ(hex(raw, length, ":"), printed.fingerprint);
    EXPECT_EQ(entry.getStartDate(&record), isoSeconds(printed.notBefore));
    EXPECT_EQ(entry.getEndDate(&record), isoSeconds(printed.notAfter));
    EXPECT_EQ(entry.getVersion(&record), 3);
    EXPECT_EQ(fields(&record, entry.getSubjectNameAVACount, entry.getSubjectNameAVA),
              printed.subject);
    EXPECT_EQ(fields(&record, entry.getIssuerNameAVACount, entry.getIssuerNameAVA),
              printed.issuer);
  }
}

TEST_F(Certificates, EveryFormOfOneCertificateIsTheSameCertificate) {
  std::string der = pki->der("signer");
  std::string base64 = run("openssl base64 -in '" + pki->file("signer", ".der") + "'");
  // The Base64 case is meant to cover line breaks within the text, so the first newline must not
  // be the final character.
  ASSERT_NE(base64.find('\n'), base64.size() - 1) << "line breaks inside";
  const struct {
    const char *form;
    std::string bytes;
    int format;
  } forms[] = {
      {"DER", der, kDer},
      {"PEM", pki->pem("signer"), kText},
      {"Base64 with line breaks", base64, kText},
      {"PEM after other text", "a note\n" + pki->pem("signer"), kText},
  };
  for (const auto &form : forms) {
    SCOPED_TRACE(form.form);
    CertRecord record{};
    ASSERT_EQ(library->decode(&record, form.bytes, form.format), 0);
    const unsigned char *encoding = nullptr;
    int length = 0;
    ASSERT_EQ(library->entry().getCertEncoding(&record, &encoding, &length), 0);
    // Whatever form went in, the record hands back the plain DER, so callers can compare encodings
    // byte by byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(encoding), length), der);
    // The two values the update library hands to vlm_verifyInit name it.
    CertRecord first{};
    ASSERT_EQ(library->decode(&first, der, kDer), 0);
    // Decoding a certificate that the store already holds must lead to the same identification,
    // not to a second one.
    EXPECT_EQ(record.words[9], first.words[9]);
    EXPECT_EQ(record.words[10], first.words[10]);
  }
}

TEST_F(Certificates, WhatIsNotOneCertificateIsRefused) {
  std::string der = pki->der("signer");
  std::string pem = pki->pem("signer");
  const struct {
    const char *what;
    // A std::string carries its length, so DER with NUL bytes inside, or one appended, reaches the
    // decoder whole.
    std::string bytes;
    int format;
  } refused[] = {
      {"PEM where DER is expected", pem, kDer},
      {"DER where text is expected", der, kText},
      {"DER with a byte after it", der + '\0', kDer},
      {"DER cut short", der.substr(0, der.size() - 1), kDer},
      {"PEM without its end line", pem.substr(0, pem.find("-----END")), kText},
      {"Base64 with a stray character", "MIIB*AAA", kText},
      {"Base64 of no certificate", "AAAA", kText},
      {"an unknown format", der, 3},
  };
  for (const auto &input : refused) {
    SCOPED_TRACE(input.what);
    CertRecord record{};
    EXPECT_EQ(library->decode(&record, input.bytes, input.format), -1);
    // A refused decode must leave the record all zero, the state in which the other entry points
    // answer nothing.
    for (std::uint32_t word : record.words) EXPECT_EQ(word, 0u);
  }
  CertRecord record{};
  // Called directly, because the pointer and the length have to disagree here: first real bytes
  // with length 0, then a null pointer with length 10.
  EXPECT_EQ(library->entry().decodeCertificate(&record, der.data(), 0, kDer, 1), -1);
  EXPECT_EQ(library->entry().decodeCertificate(&record, nullptr, 10, kDer, 1), -1);
}

TEST_F(Certificates, AnEmptyRecordAnswersNothing) {
  const vz::SecurityEntryPoints &entry = library->entry();
  CertRecord record{};
  unsigned char raw[128];
  int length = 0, count = 0;
  const unsigned char *encoding = nullptr;
  EXPECT_EQ(entry.getSerialNumber(&record, raw, &length, sizeof raw), -1);
  EXPECT_EQ(entry.getFingerPrint(&record, raw, &length, sizeof raw), -1);
  EXPECT_EQ(entry.getSubjectNameAVACount(&record, &count), -1);
  EXPECT_EQ(entry.getIssuerNameAVACount(&record, &count), -1);
  EXPECT_EQ(entry.getCertEncoding(&record, &encoding, &length), -1);
  // The date calls return their value directly and have no separate status, so 0 stands for no
  // answer.
  EXPECT_EQ(entry.getStartDate(&record), 0);
  EXPECT_EQ(entry.getEndDate(&record), 0);
  EXPECT_EQ(entry.verifyInit("x", 1, record.words[9], record.words[10]), nullptr);
  EXPECT_EQ(entry.verifySignature(&record, nullptr, nullptr, nullptr, 0, 0, 0x1000), -1);
}

TEST_F(Certificates, OutputThatDoesNotFitIsRefused) {
  const vz::SecurityEntryPoints &entry = library->entry();
  CertRecord record{};
  ASSERT_EQ(library->decode(&record, pki->der("signer"), kDer), 0);
  // Subject field 5 is cn "Signer One": the text and its terminator must fit.
  char name[256], value[256];
  int nameLength = 0, valueLength = 0;
  // "Signer One" has 10 characters, so a buffer of 10 leaves no room for the terminator. The next
  // call gives exactly enough: 3 for "cn" and 11 for the value, while the returned lengths leave
  // the terminator out.
  EXPECT_EQ(entry.getSubjectNameAVA(&record, 5, name, &nameLength, 256, value, &valueLength, 10),
            -1);
  ASSERT_EQ(entry.getSubjectNameAVA(&record, 5, name, &nameLength, 3, value, &valueLength, 11), 0);
  EXPECT_EQ(std::string(name, nameLength), "cn");
  EXPECT_EQ(std::string(value, valueLength), "Signer One");
  // The subject's fields are C, L, O, OU, OU and CN, numbered 0 to 5, so 6 is the first index past
  // the end.
  EXPECT_EQ(entry.getSubjectNameAVA(&record, 6, name, &nameLength, 256, value, &valueLength, 256),
            -1);
  EXPECT_EQ(entry.getSubjectNameAVA(&record, -1, name, &nameLength, 256, value, &valueLength, 256),
            -1);
  unsigned char raw[128];
  int length = 0;
  // A SHA-1 fingerprint is 20 bytes and the serial 8. Both are raw bytes without a terminator, so
  // a buffer of exactly that size is enough.
  EXPECT_EQ(entry.getFingerPrint(&record, raw, &length, 19), -1);
  EXPECT_EQ(entry.getFingerPrint(&record, raw, &length, 20), 0);
  EXPECT_EQ(length, 20);
  EXPECT_EQ(entry.getSerialNumber(&record, raw, &length, 7), -1);
  EXPECT_EQ(entry.getSerialNumber(&record, raw, &length, 8), 0);
}

// "bank.example\0.evil.example" must not reach the caller as
// "bank.example". The patched byte breaks the signature, which decoding
// does not check.
TEST_F(Certificates, AFieldWithANulByteIsNotHandedOut) {
  const vz::SecurityEntryPoints &entry = library->entry();
  std::string der = pki->der("signer");
  std::size_t at = der.find("Signer One");
  ASSERT_NE(at, std::string::npos);
  // Replaces the blank between the two words. The length stays the same, so the DER around it
  // remains well formed and decoding succeeds.
  der[at + 6] = '\0';
  CertRecord record{};
  ASSERT_EQ(library->decode(&record, der, kDer), 0);
  int count = 0;
  ASSERT_EQ(entry.getSubjectNameAVACount(&record, &count), 0);
  // The field is still counted and keeps its index; only reading it fails, and its neighbour can
  // still be read.
  EXPECT_EQ(count, 6);
  char name[256], value[256];
  int nameLength = 0, valueLength = 0;
  EXPECT_EQ(entry.getSubjectNameAVA(&record, 5, name, &nameLength, 256, value, &valueLength, 256),
            -1);
  EXPECT_EQ(entry.getSubjectNameAVA(&record, 4, name, &nameLength, 256, value, &valueLength, 256),
            0);
}

// The store keeps 1024 certificates; the one used longest ago goes first and
// its record then reads as not decoded. Certificates that differ in their
// last signature byte are distinct to the store (decoding checks no
// signature).
TEST_F(Certificates, TheStoreDropsTheLeastRecentlyUsed) {
  const vz::SecurityEntryPoints &entry = library->entry();
  std::string der = pki->der("signer");
  // Writes i into the last two bytes, since one byte could tell only 256 variants apart. For 1024
  // they are 04 00. The size does not change, so the DER still parses.
  auto variant = [&](int i) {
    std::string bytes = der;
    bytes[bytes.size() - 1] = static_cast<char>(i & 0xFF);
    bytes[bytes.size() - 2] = static_cast<char>(i >> 8 & 0xFF);
    return bytes;
  };
  CertRecord oldest{}, kept{};
  ASSERT_EQ(library->decode(&oldest, variant(0), kDer), 0);
  ASSERT_EQ(library->decode(&kept, variant(1), kDer), 0);
  // With the two above, this makes 1024 distinct certificates, which fill the store. Any left by
  // earlier tests were used longer ago and have to go first.
  for (int i = 2; i < 1024; i++) {
    CertRecord record{};
    ASSERT_EQ(library->decode(&record, variant(i), kDer), 0) << i;
  }
  int count = 0;
  ASSERT_EQ(entry.getSubjectNameAVACount(&kept, &count), 0);  // now the most recent
  CertRecord newest{};
  // One certificate more than the store holds. variant(0) has not been used since it was decoded,
  // so it is the one to go.
  ASSERT_EQ(library->decode(&newest, variant(1024), kDer), 0);

  const unsigned char *encoding = nullptr;
  int length = 0;
  EXPECT_EQ(entry.getCertEncoding(&oldest, &encoding, &length), -1);
  EXPECT_EQ(entry.getSubjectNameAVACount(&oldest, &count), -1);
  EXPECT_EQ(entry.verifyInit("x", 1, oldest.words[9], oldest.words[10]), nullptr);
  ASSERT_EQ(entry.getCertEncoding(&kept, &encoding, &length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(encoding), length), variant(1));
  // Decoded again, it comes back under a new id.
  CertRecord again{};
  ASSERT_EQ(library->decode(&again, variant(0), kDer), 0);
  // An old record therefore does not come back to life when its certificate is decoded again; the
  // caller has to use the new record.
  EXPECT_NE(again.words[9], oldest.words[9]);
  EXPECT_EQ(entry.getCertEncoding(&again, &encoding, &length), 0);
}

TEST_F(Certificates, Base64BothWays) {
  const vz::SecurityEntryPoints &entry = library->entry();
  const struct {
    // Blanks and line breaks are skipped. Padding may be missing, but where present it must
    // complete the last group of four and end the text. A single left-over character carries 6
    // bits, too few for a byte.
    const char *text;
    const char *bytes;  // null: refused
  } cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJD\r\nRA==\n", "ABCD"},
      {" QU JD ", "ABC"},
      {"QQ", "A"},  // padding left out
      {"QUI", "AB"},
      {"Q", nullptr},
      {"QQ=", nullptr},
      {"Q===", nullptr},
      {"QQ==QQ==", nullptr},
      {"QU=I", nullptr},
      {"QUJ*", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    char out[16];
    // Starts at -1 so that the empty text, too, must have its length of 0 written.
    int length = -1;
    int result = entry.b64Decode(c.text, static_cast<int>(std::strlen(c.text)), out, &length,
                                 sizeof out);
    if (c.bytes == nullptr) {
      EXPECT_NE(result, 0);
      continue;
    }
    ASSERT_EQ(result, 0);
    EXPECT_EQ(std::string(out, length), c.bytes);
  }
  char out[8];
  int length = 0;
  // Four characters decode to three bytes, one more than the buffer is said to hold.
  EXPECT_NE(entry.b64Decode("QUJD", 4, out, &length, 2), 0);
  // Four bytes take two groups of four characters. A size of exactly 8 is enough, so no terminator
  // is counted, unlike the name fields; 7 is refused.
  ASSERT_EQ(entry.b64Encode("ABCD", 4, out, &length, 8), 0);
  EXPECT_EQ(std::string(out, length), "QUJDRA==");
  EXPECT_NE(entry.b64Encode("ABCD", 4, out, &length, 7), 0);
}

}  // namespace
}  // namespace zuzodoz_test
