// The 27 entry points, as this library defines them. The update library
// binds them by name (zuzodoz.def) and calls them with the records of
// records.h.
#ifndef ZUZODOZ_ENTRY_POINTS_H
#define ZUZODOZ_ENTRY_POINTS_H

#include <cstdint>

#include "records.h"

extern "C" {

using zuzodoz::CertChainInfo;
using zuzodoz::CertRecord;
using zuzodoz::SslFlushRecord;
using zuzodoz::SslHandshakeRecord;
using zuzodoz::SslInitRecord;
using zuzodoz::SslIoRecord;
using zuzodoz::SslTermRecord;

// A signature check opens a handle here, feeds the content in pieces, finishes once and then
// destroys the handle. Null when the id names no stored certificate or length is outside 1 to
// 4096.
void *vlm_verifyInit(const void *signature, int length, std::uint32_t idLow, std::uint32_t idHigh);
int vlm_verifyUpdate(void *signature, const void *bytes, int length);
// 0 for a valid signature, 1 when the backend does not confirm it, -1 for a null or already
// finished handle, which still has to be destroyed.
int vlm_verifyFinal(void *signature);
void vlm_destroySignature(void *signature);
int vlm_B64Decode(const void *input, int length, void *output, int *outputLength, int capacity);
int vlm_B64Encode(const void *input, int length, void *output, int *outputLength, int capacity);
int vlm_decodeCertificate(CertRecord *record, const void *bytes, int length, int format, int flag);
// Call it on the thread that then calls vlm_verifySignature; one unknown record fails the call and
// leaves an earlier offer in place.
int vlm_processCertChain(int count, CertChainInfo *chain, CertRecord *records);
int vlm_verifySignature(CertRecord *record, const char *commonName, const char *organization,
                        const char *organizationalUnit, int reserved1, int reserved2, int purpose);
int vlm_getVersion(CertRecord *record);
// 0 for an unknown record; times beyond the range of int are clamped, so a date in 2040 reads as
// INT_MAX.
int vlm_getStartDate(CertRecord *record);
int vlm_getEndDate(CertRecord *record);
int vlm_getSerialNumber(CertRecord *record, void *output, int *length, int capacity);
int vlm_getFingerPrint(CertRecord *record, void *output, int *length, int capacity);
int vlm_getIssuerNameAVACount(CertRecord *record, int *count);
// Lengths exclude the terminator: "cn" gives 2 and needs a nameCapacity of 3.
int vlm_getIssuerNameAVA(CertRecord *record, int index, char *name, int *nameLength,
                         int nameCapacity, char *value, int *valueLength, int valueCapacity);
int vlm_getSubjectNameAVACount(CertRecord *record, int *count);
int vlm_getSubjectNameAVA(CertRecord *record, int index, char *name, int *nameLength,
                          int nameCapacity, char *value, int *valueLength, int valueCapacity);
int vlm_getCertEncoding(CertRecord *record, const unsigned char **bytes, int *length);
void vlm_acceptTestCerts(int accept);
int vlm_native_SSLInit(SslInitRecord *record, const char *host, int port);
void vlm_native_SSLTerm(SslTermRecord *record);
void vlm_native_SSLFreeChain(SslHandshakeRecord *record);
// Keeps readHandle in the session for later reads and writes. Free an earlier chain first, since
// the record's pointer is overwritten.
int vlm_native_DoSSLHandShake(SslHandshakeRecord *record, void *readHandle);
int vlm_native_SSLRead(SslIoRecord *record);
int vlm_native_SSLWrite(SslIoRecord *record);
int vlm_native_SSLFlush(SslFlushRecord *record);

}  // extern "C"

#endif
