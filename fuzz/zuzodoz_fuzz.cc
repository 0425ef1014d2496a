// The security library's parsers take certificates and signatures from
// channel files and servers. Input: one byte of choices, a two-byte length
// and that many certificate bytes, a two-byte length and that many
// signature bytes, then the signed content. The seeds (corpus/zuzodoz_fuzz/)
// hold a certificate made for fuzzing only, its key thrown away, and a
// signature by it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "certificate.h"
#include "entry_points.h"

namespace {

struct Input {
  const std::uint8_t *data;
  std::size_t size;

  // The next length-prefixed piece; what is left when the length runs over.
  const std::uint8_t *piece(std::size_t *length) {
    std::size_t wanted = size >= 2 ? (std::size_t{data[0]} << 8 | data[1]) : 0;
    std::size_t skip = size >= 2 ? 2 : size;
    data += skip;
    size -= skip;
    *length = wanted < size ? wanted : size;
    const std::uint8_t *start = data;
    data += *length;
    size -= *length;
    return start;
  }
};

void readFields(CertRecord *record, bool issuer) {
  int count = 0;
  int result = issuer ? vlm_getIssuerNameAVACount(record, &count)
                      : vlm_getSubjectNameAVACount(record, &count);
  if (result != 0) __builtin_trap();  // a decoded record always answers
  for (int i = 0; i < count; i++) {
    char name[256], value[256];
    int nameLength = 0, valueLength = 0;
    result = issuer ? vlm_getIssuerNameAVA(record, i, name, &nameLength, 256, value,
                                           &valueLength, 256)
                    : vlm_getSubjectNameAVA(record, i, name, &nameLength, 256, value,
                                            &valueLength, 256);
    if (result == 0 && (nameLength < 0 || nameLength > 255 || valueLength < 0 ||
                        valueLength > 255 || std::strlen(value) != std::size_t(valueLength))) {
      __builtin_trap();
    }
  }
}

// The store keeps what an input decoded; left there, every input would look
// like a leak to libFuzzer, which then checks each one again.
struct ClearStoreAtEnd {
  ~ClearStoreAtEnd() { zuzodoz::storeClear(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  ClearStoreAtEnd clearStore;
  std::uint8_t choices = data[0];
  Input input{data + 1, size - 1};
  std::size_t certificateLength = 0, signatureLength = 0;
  const std::uint8_t *certificate = input.piece(&certificateLength);
  const std::uint8_t *signature = input.piece(&signatureLength);

  unsigned char decoded[512];
  int decodedLength = 0;
  vlm_B64Decode(data, static_cast<int>(size), decoded, &decodedLength, sizeof decoded);

  CertRecord record{};
  int format = (choices & 1) != 0 ? 2 : 1;
  if (vlm_decodeCertificate(&record, certificate, static_cast<int>(certificateLength), format,
                            1) != 0) {
    return 0;
  }
  readFields(&record, true);
  readFields(&record, false);
  unsigned char raw[128];
  int rawLength = 0;
  if (vlm_getSerialNumber(&record, raw, &rawLength, sizeof raw) == 0 &&
      (rawLength < 0 || rawLength > 128)) {
    __builtin_trap();
  }
  if (vlm_getFingerPrint(&record, raw, &rawLength, sizeof raw) != 0 || rawLength != 20) {
    __builtin_trap();
  }
  vlm_getStartDate(&record);
  vlm_getEndDate(&record);
  vlm_getVersion(&record);
  const unsigned char *encoding = nullptr;
  int encodingLength = 0;
  if (vlm_getCertEncoding(&record, &encoding, &encodingLength) != 0 || encodingLength <= 0) {
    __builtin_trap();
  }
  if ((choices & 2) != 0) {
    CertChainInfo info{};
    vlm_processCertChain(1, &info, &record);
    vlm_verifySignature(&record, nullptr, nullptr, nullptr, 0, 0,
                        (choices & 4) != 0 ? 0x800 : 0x1000);
  }

  void *verifier = vlm_verifyInit(signature, static_cast<int>(signatureLength), record.words[9],
                                  record.words[10]);
  if (verifier == nullptr) return 0;
  std::size_t half = input.size / 2;
  vlm_verifyUpdate(verifier, input.data, static_cast<int>(half));
  vlm_verifyUpdate(verifier, input.data + half, static_cast<int>(input.size - half));
  vlm_verifyFinal(verifier);
  vlm_destroySignature(verifier);
  return 0;
}
