// The records that the update library hands to the entry points by address,
// laid out exactly as it lays them out. Words that the update library does
// not name are ours or unused.
#ifndef ZUZODOZ_RECORDS_H
#define ZUZODOZ_RECORDS_H

#include <cstdint>

namespace zuzodoz {

// 76 bytes of the caller's memory, zeroed before the first decode. Word 0
// marks a decoded record; words 9 and 10 (byte offsets 36 and 40, the two
// values the caller passes to vlm_verifyInit) hold the low and high halves
// of the certificate's id in the certificate store. The rest stays zero.
struct CertRecord {
  std::uint32_t words[19];
};
static_assert(sizeof(CertRecord) == 76, "CertRecord is 76 bytes");

constexpr std::uint32_t kCertRecordMagic = 0x315A555AU;  // "ZUZ1"
constexpr int kCertRecordIdLow = 9;
constexpr int kCertRecordIdHigh = 10;

// One certificate of a chain; the caller fills the name texts, which we do
// not need: the certificates themselves say who issued whom.
struct CertChainInfo {
  std::uintptr_t reserved0;
  const char *commonName;
  const char *organization;
  const char *organizationalUnit;
  std::uintptr_t reserved4;
  unsigned char libraryPart[1044 - 5 * sizeof(std::uintptr_t)];
};

// The caller's raw I/O: move exactly length bytes (fewer only when the peer
// is gone), store the count; 0, or kIoFailure / kPeerNotTls.
using ReceiveCallback = int (*)(int length, void *buffer, int *count, void *handle);
using SendCallback = int (*)(int length, const void *buffer, int *count, void *handle);
constexpr int kIoFailure = -6992;
constexpr int kPeerNotTls = -6995;

struct SslInitRecord {
  void **sessionSlot;
  ReceiveCallback receive;
  SendCallback send;
  std::uintptr_t unused[2];
};
struct SslTermRecord {
  void **session;
};
struct SslChainEntry {
  std::uint32_t length;
  const unsigned char *bytes;
};
struct SslHandshakeRecord {
  void **session;
  std::uintptr_t unused[2];
  SslChainEntry *chain;  // set by the handshake, freed by vlm_native_SSLFreeChain
  int chainCount;
};
struct SslIoRecord {
  void *session;
  void *buffer;
  int *count;  // in: the buffer's length; out: the bytes moved
};
struct SslFlushRecord {
  void *session;
};

// The purposes of vlm_verifySignature.
constexpr int kPurposeSslServer = 0x800;
constexpr int kPurposeCodeSigning = 0x1000;

// Certificate formats of vlm_decodeCertificate.
constexpr int kFormatDer = 1;   // chain files and the SSL chain
constexpr int kFormatText = 2;  // Base64 of DER, or PEM

}  // namespace zuzodoz

#endif
