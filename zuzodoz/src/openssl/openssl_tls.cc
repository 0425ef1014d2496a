// TLS client sessions on OpenSSL over a pair of memory BIOs: records that
// the session writes go out through the caller's send callback at once, and
// whenever it wants input, one whole record is read through the receive
// callback.
#include <new>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "openssl_backend.h"

namespace zuzodoz {
namespace openssl {

namespace {

struct Tls {
  SSL *ssl;
  BIO *incoming;  // owned by ssl
  BIO *outgoing;  // owned by ssl
};

// SNI carries names only, never an address.
bool isAddress(const char *host) {
  ASN1_OCTET_STRING *address = a2i_IPADDRESS(host);
  ERR_clear_error();
  if (address == nullptr) return false;
  ASN1_OCTET_STRING_free(address);
  return true;
}

bool sendPending(Tls &tls, RecordChannel &io) {
  char buffer[16384];
  while (BIO_ctrl_pending(tls.outgoing) > 0) {
    int count = BIO_read(tls.outgoing, buffer, sizeof buffer);
    if (count <= 0) return false;
    if (!io.send(buffer, static_cast<std::size_t>(count))) return false;
  }
  return true;
}

bool receiveRecord(Tls &tls, RecordChannel &io) {
  std::string record;
  if (!io.readRecord(&record)) return false;
  return BIO_write(tls.incoming, record.data(), static_cast<int>(record.size())) ==
         static_cast<int>(record.size());
}

// After a call of the session that returned result: sends what it wrote,
// and when it waits for input, reads one record. true: call it again.
bool keepGoing(Tls &tls, RecordChannel &io, int result) {
  int error = SSL_get_error(tls.ssl, result);
  if (!sendPending(tls, io)) return false;
  return error == SSL_ERROR_WANT_READ && receiveRecord(tls, io);
}

}  // namespace

void *tlsOpen(const char *host) {
  SSL_CTX *context = clientContext();
  if (context == nullptr) return nullptr;
  SSL *ssl = SSL_new(context);
  BIO *incoming = BIO_new(BIO_s_mem());
  BIO *outgoing = BIO_new(BIO_s_mem());
  if (ssl == nullptr || incoming == nullptr || outgoing == nullptr) {
    SSL_free(ssl);
    BIO_free(incoming);
    BIO_free(outgoing);
    ERR_clear_error();
    return nullptr;
  }
  // An empty input BIO means "wait for more", not the end of the stream.
  BIO_set_mem_eof_return(incoming, -1);
  SSL_set_bio(ssl, incoming, outgoing);
  SSL_set_connect_state(ssl);
  if (host[0] != '\0' && !isAddress(host) && SSL_set_tlsext_host_name(ssl, host) != 1) {
    SSL_free(ssl);
    ERR_clear_error();
    return nullptr;
  }
  Tls *tls = new (std::nothrow) Tls{ssl, incoming, outgoing};
  if (tls == nullptr) SSL_free(ssl);
  return tls;
}

int tlsHandshake(void *session, RecordChannel &io, std::vector<std::string> *chain) {
  Tls &tls = *static_cast<Tls *>(session);
  for (;;) {
    int result = SSL_do_handshake(tls.ssl);
    if (result == 1) break;
    if (!keepGoing(tls, io, result)) {
      ERR_clear_error();
      return -1;
    }
  }
  if (!sendPending(tls, io)) return -1;
  STACK_OF(X509) *peer = SSL_get_peer_cert_chain(tls.ssl);  // the server's first
  for (int i = 0; i < sk_X509_num(peer); i++) {
    unsigned char *der = nullptr;
    int length = i2d_X509(sk_X509_value(peer, i), &der);
    if (length <= 0) {
      ERR_clear_error();
      return -1;
    }
    chain->emplace_back(reinterpret_cast<const char *>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
  }
  return 0;
}

namespace {

// Repeats call (SSL_read_ex or SSL_write_ex over the buffer's length) until
// it moves bytes: 0 with *count set to them, else -1. A read fails at the
// end of the stream (close_notify or a closed connection).
template <typename Call>
int transfer(Tls &tls, RecordChannel &io, int *count, Call call) {
  int length = *count;
  *count = 0;
  if (length == 0) return 0;
  for (;;) {
    std::size_t moved = 0;
    int result = call(static_cast<std::size_t>(length), &moved);
    if (result == 1) {
      // What the session owes the peer (a key update answer) goes out too.
      if (!sendPending(tls, io)) return -1;
      *count = static_cast<int>(moved);
      return 0;
    }
    if (!keepGoing(tls, io, result)) {
      ERR_clear_error();
      return -1;
    }
  }
}

}  // namespace

int tlsRead(void *session, RecordChannel &io, void *buffer, int *count) {
  Tls &tls = *static_cast<Tls *>(session);
  return transfer(tls, io, count, [&](std::size_t length, std::size_t *moved) {
    return SSL_read_ex(tls.ssl, buffer, length, moved);
  });
}

int tlsWrite(void *session, RecordChannel &io, const void *buffer, int *count) {
  Tls &tls = *static_cast<Tls *>(session);
  return transfer(tls, io, count, [&](std::size_t length, std::size_t *moved) {
    return SSL_write_ex(tls.ssl, buffer, length, moved);
  });
}

void tlsClose(void *session) {
  auto *tls = static_cast<Tls *>(session);
  SSL_free(tls->ssl);
  delete tls;
}

}  // namespace openssl
}  // namespace zuzodoz
