// The OpenSSL backend's table, and the objects it shares between calls.
#include "openssl_backend.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include <openssl/err.h>

namespace zuzodoz {

namespace openssl {

namespace {

// Trusted besides the system's roots, when it is there: PEM certificates.
constexpr char kRootsFileName[] = "zuzodoz-roots.pem";

void initialize() { OPENSSL_init_ssl(0, nullptr); }

// The directory of this library, with its trailing '/'; empty when unknown.
std::string libraryDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&initialize), &info) == 0 || info.dli_fname == nullptr) {
    return std::string();
  }
  std::string path = info.dli_fname;
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

class Shared {
 public:
  Shared() {
    initialize();  // before this object, so that OpenSSL stops after it
    context_ = SSL_CTX_new(TLS_client_method());
    if (context_ != nullptr) {
      SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
      SSL_CTX_set_max_proto_version(context_, TLS1_3_VERSION);
      // The caller judges the server's chain and name itself.
      SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);
      SSL_CTX_set_options(context_, SSL_OP_NO_RENEGOTIATION);
    }
    store_ = X509_STORE_new();
    if (store_ != nullptr) {
      X509_STORE_set_default_paths(store_);
      std::string roots = libraryDirectory() + kRootsFileName;
      if (FILE *probe = std::fopen(roots.c_str(), "rb")) {
        std::fclose(probe);
        X509_STORE_load_file(store_, roots.c_str());
      }
    }
    // A missing system store or a bad roots file leaves fewer roots, no error.
    ERR_clear_error();
  }
  ~Shared() {
    SSL_CTX_free(context_);
    X509_STORE_free(store_);
  }
  Shared(const Shared &) = delete;
  Shared &operator=(const Shared &) = delete;

  SSL_CTX *context() const { return context_; }
  X509_STORE *store() const { return store_; }

 private:
  SSL_CTX *context_;
  X509_STORE *store_;
};

Shared &shared() {
  static Shared instance;
  return instance;
}

}  // namespace

SSL_CTX *clientContext() { return shared().context(); }

X509_STORE *trustStore() { return shared().store(); }

}  // namespace openssl

const SecurityBackend &securityBackend() {
  static const SecurityBackend kOpenSsl = {
      /* name */ "openssl",
      /* initialize */ openssl::initialize,
      /* parseCertificate */ openssl::parseCertificate,
      /* freeCertificate */ openssl::freeCertificate,
      /* verifyCertificate */ openssl::verifyCertificate,
      /* verifierOpen */ openssl::verifierOpen,
      /* verifierUpdate */ openssl::verifierUpdate,
      /* verifierFinal */ openssl::verifierFinal,
      /* verifierClose */ openssl::verifierClose,
      /* tlsOpen */ openssl::tlsOpen,
      /* tlsHandshake */ openssl::tlsHandshake,
      /* tlsRead */ openssl::tlsRead,
      /* tlsWrite */ openssl::tlsWrite,
      /* tlsClose */ openssl::tlsClose,
  };
  return kOpenSsl;
}

}  // namespace zuzodoz
