// A stand-in for the security library that only has to be bindable: every
// entry point exists (or all but one) and does nothing.
extern "C" {

#define FAKE_ENTRY(name) \
  int name() { return 0; }

FAKE_ENTRY(vlm_verifyInit)
FAKE_ENTRY(vlm_verifyUpdate)
FAKE_ENTRY(vlm_verifyFinal)
FAKE_ENTRY(vlm_destroySignature)
FAKE_ENTRY(vlm_B64Decode)
FAKE_ENTRY(vlm_B64Encode)
FAKE_ENTRY(vlm_decodeCertificate)
FAKE_ENTRY(vlm_processCertChain)
FAKE_ENTRY(vlm_verifySignature)
FAKE_ENTRY(vlm_getVersion)
FAKE_ENTRY(vlm_getStartDate)
FAKE_ENTRY(vlm_getEndDate)
FAKE_ENTRY(vlm_getSerialNumber)
FAKE_ENTRY(vlm_getFingerPrint)
FAKE_ENTRY(vlm_getIssuerNameAVACount)
FAKE_ENTRY(vlm_getIssuerNameAVA)
FAKE_ENTRY(vlm_getSubjectNameAVACount)
FAKE_ENTRY(vlm_getSubjectNameAVA)
FAKE_ENTRY(vlm_getCertEncoding)
FAKE_ENTRY(vlm_acceptTestCerts)
FAKE_ENTRY(vlm_native_SSLInit)
FAKE_ENTRY(vlm_native_SSLTerm)
FAKE_ENTRY(vlm_native_SSLFreeChain)
FAKE_ENTRY(vlm_native_DoSSLHandShake)
FAKE_ENTRY(vlm_native_SSLRead)
FAKE_ENTRY(vlm_native_SSLWrite)
#ifndef FAKE_SECURITY_WITHOUT_SSL_FLUSH
FAKE_ENTRY(vlm_native_SSLFlush)
#endif

}  // extern "C"
