// TLS client sessions on Schannel through SSPI. Schannel works on buffers:
// what it wants sent goes out through the caller's send callback at once,
// and whenever it needs more input, one whole record is read through the
// receive callback and added to what it has not consumed yet.
#define SECURITY_WIN32
#include "windows_backend.h"

#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace zuzodoz {
namespace windows {

namespace {

constexpr DWORD kContextRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                  ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                  ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;

constexpr unsigned char kAlertRecord = 21;

struct Tls {
  CredHandle credentials;
  CtxtHandle context;
  bool hasContext;
  std::wstring target;      // the SNI name; empty for an address
  std::string input;        // received bytes that Schannel has not consumed
  std::string plaintext;    // decrypted bytes not yet handed out
  SecPkgContext_StreamSizes sizes;
};

// An IPv4 or IPv6 literal, which SNI never carries.
bool isAddress(const char *host) {
  if (std::strchr(host, ':') != nullptr) return true;
  int dots = 0, digits = 0;
  for (const char *c = host; *c != '\0'; c++) {
    if (*c == '.') {
      if (digits == 0) return false;
      dots++;
      digits = 0;
    } else if (*c >= '0' && *c <= '9') {
      if (++digits > 3) return false;
    } else {
      return false;
    }
  }
  return dots == 3 && digits > 0;
}

bool sendToken(RecordChannel &io, SecBuffer &token) {
  bool ok = token.cbBuffer == 0 || token.pvBuffer == nullptr || io.send(token.pvBuffer, token.cbBuffer);
  if (token.pvBuffer != nullptr) FreeContextBuffer(token.pvBuffer);
  token.pvBuffer = nullptr;
  token.cbBuffer = 0;
  return ok;
}

// What Schannel left unconsumed of tls.input: the extra buffer's bytes, at
// the end of the input.
void keepExtra(Tls &tls, const SecBuffer &extra) {
  if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer > 0 &&
      extra.cbBuffer <= tls.input.size()) {
    tls.input.erase(0, tls.input.size() - extra.cbBuffer);
  } else {
    tls.input.clear();
  }
}

// Runs the handshake on what tls.input holds, reading records as Schannel
// asks for them, until it completes (SEC_E_OK) or fails.
SECURITY_STATUS continueHandshake(Tls &tls, RecordChannel &io, bool first) {
  for (;;) {
    SecBuffer in[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_EMPTY, nullptr}};
    in[0].cbBuffer = static_cast<unsigned long>(tls.input.size());
    in[0].pvBuffer = tls.input.empty() ? nullptr : &tls.input[0];
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
    unsigned long attributes = 0;
    SEC_WCHAR *target = tls.target.empty() ? nullptr : &tls.target[0];
    SECURITY_STATUS status = InitializeSecurityContextW(
        &tls.credentials, tls.hasContext ? &tls.context : nullptr, target, kContextRequest, 0, 0,
        first ? nullptr : &inDesc, 0, &tls.context, &outDesc, &attributes, nullptr);
    if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) tls.hasContext = true;
    first = false;
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      if (!io.readRecord(&tls.input)) return SEC_E_INCOMPLETE_MESSAGE;
      continue;
    }
    if (!sendToken(io, out[0])) return SEC_E_INTERNAL_ERROR;
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) return status;
    keepExtra(tls, in[1]);
    if (status == SEC_E_OK) return SEC_E_OK;
    if (tls.input.empty() && !io.readRecord(&tls.input)) return SEC_E_INCOMPLETE_MESSAGE;
  }
}

std::string encoded(PCCERT_CONTEXT certificate) {
  return std::string(reinterpret_cast<const char *>(certificate->pbCertEncoded),
                     certificate->cbCertEncoded);
}

// The server's chain: its certificate, then each issuer that it sent above
// it, then any other certificate it sent. Schannel gives the certificates
// in a store, not in the order of the wire.
bool serverChain(Tls &tls, std::vector<std::string> *chain) {
  PCCERT_CONTEXT leaf = nullptr;
  if (QueryContextAttributesW(&tls.context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf) != SEC_E_OK ||
      leaf == nullptr) {
    return false;
  }
  std::vector<PCCERT_CONTEXT> others;
  PCCERT_CONTEXT found = nullptr;
  while (leaf->hCertStore != nullptr &&
         (found = CertEnumCertificatesInStore(leaf->hCertStore, found)) != nullptr) {
    if (found->cbCertEncoded == leaf->cbCertEncoded &&
        std::memcmp(found->pbCertEncoded, leaf->pbCertEncoded, leaf->cbCertEncoded) == 0) {
      continue;
    }
    others.push_back(CertDuplicateCertificateContext(found));
  }
  chain->push_back(encoded(leaf));
  PCCERT_CONTEXT current = leaf;
  for (;;) {
    auto issuer = std::find_if(others.begin(), others.end(), [&](PCCERT_CONTEXT other) {
      return other != nullptr && CertCompareCertificateName(X509_ASN_ENCODING,
                                                            &current->pCertInfo->Issuer,
                                                            &other->pCertInfo->Subject);
    });
    if (issuer == others.end() || CertCompareCertificateName(X509_ASN_ENCODING,
                                                             &current->pCertInfo->Issuer,
                                                             &current->pCertInfo->Subject)) {
      break;
    }
    chain->push_back(encoded(*issuer));
    current = *issuer;
    *issuer = nullptr;
  }
  for (PCCERT_CONTEXT other : others) {
    if (other != nullptr) chain->push_back(encoded(other));
  }
  for (PCCERT_CONTEXT other : others) CertFreeCertificateContext(other);
  CertFreeCertificateContext(leaf);
  return true;
}

}  // namespace

void *tlsOpen(const char *host) {
  Tls *tls = new (std::nothrow) Tls{};
  if (tls == nullptr) return nullptr;
  if (host[0] != '\0' && !isAddress(host)) {
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, host, -1, nullptr, 0);
    if (length <= 0) {
      delete tls;
      return nullptr;
    }
    tls->target.resize(static_cast<std::size_t>(length));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, host, -1, &tls->target[0], length);
    tls->target.resize(static_cast<std::size_t>(length - 1));
  }
  SCHANNEL_CRED credentials{};
  credentials.dwVersion = SCHANNEL_CRED_VERSION;
  credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
  // The caller judges the server's chain and name itself.
  credentials.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS |
                        SCH_CRED_NO_SERVERNAME_CHECK;
  TimeStamp expiry;
  auto acquire = [&] {
    return AcquireCredentialsHandleW(nullptr, const_cast<SEC_WCHAR *>(UNISP_NAME_W),
                                     SECPKG_CRED_OUTBOUND, nullptr, &credentials, nullptr,
                                     nullptr, &tls->credentials, &expiry) == SEC_E_OK;
  };
  // A system whose Schannel cannot offer TLS 1.3 through these credentials
  // still gets TLS 1.2.
  bool acquired = acquire();
  if (!acquired) {
    credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    acquired = acquire();
  }
  if (!acquired) {
    delete tls;
    return nullptr;
  }
  return tls;
}

int tlsHandshake(void *session, RecordChannel &io, std::vector<std::string> *chain) {
  Tls &tls = *static_cast<Tls *>(session);
  if (tls.hasContext) return -1;
  if (continueHandshake(tls, io, true) != SEC_E_OK) return -1;
  if (QueryContextAttributesW(&tls.context, SECPKG_ATTR_STREAM_SIZES, &tls.sizes) != SEC_E_OK) {
    return -1;
  }
  return serverChain(tls, chain) ? 0 : -1;
}

int tlsRead(void *session, RecordChannel &io, void *buffer, int *count) {
  Tls &tls = *static_cast<Tls *>(session);
  int length = *count;
  *count = 0;
  if (length == 0) return 0;
  if (!tls.hasContext) return -1;
  while (tls.plaintext.empty()) {
    if (tls.input.empty() && !io.readRecord(&tls.input)) return -1;
    SecBuffer buffers[4] = {{0, SECBUFFER_DATA, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    buffers[0].cbBuffer = static_cast<unsigned long>(tls.input.size());
    buffers[0].pvBuffer = &tls.input[0];
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    // The record's content type, in clear in its header.
    bool alert = static_cast<unsigned char>(tls.input[0]) == kAlertRecord;
    SECURITY_STATUS status = DecryptMessage(&tls.context, &desc, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      if (!io.readRecord(&tls.input)) return -1;
      continue;
    }
    // SEC_I_CONTEXT_EXPIRED is the peer's close_notify: the end of the stream.
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) return -1;
    // Wine's Schannel answers an alert with SEC_E_OK and no data; read on,
    // and the session would wait for bytes that a closing peer never sends.
    if (alert) return -1;
    const SecBuffer *extra = nullptr;
    for (const SecBuffer &b : buffers) {
      if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) {
        tls.plaintext.append(static_cast<const char *>(b.pvBuffer), b.cbBuffer);
      } else if (b.BufferType == SECBUFFER_EXTRA) {
        extra = &b;
      }
    }
    if (extra != nullptr) {
      keepExtra(tls, *extra);
    } else {
      tls.input.clear();
    }
    // A TLS 1.3 message after the handshake (a new session ticket, a key
    // update) goes back to the handshake machinery.
    if (status == SEC_I_RENEGOTIATE && continueHandshake(tls, io, false) != SEC_E_OK) return -1;
  }
  std::size_t moved = std::min(tls.plaintext.size(), static_cast<std::size_t>(length));
  std::memcpy(buffer, tls.plaintext.data(), moved);
  tls.plaintext.erase(0, moved);
  *count = static_cast<int>(moved);
  return 0;
}

int tlsWrite(void *session, RecordChannel &io, const void *buffer, int *count) {
  Tls &tls = *static_cast<Tls *>(session);
  int length = *count;
  *count = 0;
  if (length == 0) return 0;
  if (!tls.hasContext || tls.sizes.cbMaximumMessage == 0) return -1;
  const char *next = static_cast<const char *>(buffer);
  std::string record;
  for (int left = length; left > 0;) {
    unsigned long piece = std::min<unsigned long>(static_cast<unsigned long>(left),
                                                  tls.sizes.cbMaximumMessage);
    record.assign(tls.sizes.cbHeader + piece + tls.sizes.cbTrailer, '\0');
    std::memcpy(&record[tls.sizes.cbHeader], next, piece);
    SecBuffer buffers[4] = {
        {tls.sizes.cbHeader, SECBUFFER_STREAM_HEADER, &record[0]},
        {piece, SECBUFFER_DATA, &record[tls.sizes.cbHeader]},
        {tls.sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, &record[tls.sizes.cbHeader + piece]},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    if (EncryptMessage(&tls.context, 0, &desc, 0) != SEC_E_OK) return -1;
    if (!io.send(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer)) {
      return -1;
    }
    next += piece;
    left -= static_cast<int>(piece);
  }
  *count = length;
  return 0;
}

void tlsClose(void *session) {
  auto *tls = static_cast<Tls *>(session);
  if (tls->hasContext) DeleteSecurityContext(&tls->context);
  FreeCredentialsHandle(&tls->credentials);
  delete tls;
}

}  // namespace windows
}  // namespace zuzodoz
