// The transmitter's HTTP/1.0 side on Boost.Asio: a fixed pool of threads
// runs every connection as a coroutine on its own strand, and a second fixed
// pool computes the answers (disk reads, listings, deltas); each connection
// holds at most one request and a 64 KiB send block at a time; idle and slow
// clients run into time-outs; SIGTERM stops accepting, lets the requests in
// flight finish and closes idle connections.
#ifndef VEZURU_SERVER_HTTP_SERVER_H
#define VEZURU_SERVER_HTTP_SERVER_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "server/transmitter.h"

namespace vz::server {

struct ServerLimits {
  unsigned threads = 4;                // move bytes
  unsigned workers = 4;                // answer requests (disk, listings, deltas)
  std::size_t maxConnections = 1024;   // beyond: "503 Service Unavailable"
  std::size_t maxHeaderBytes = 16 * 1024;
  std::size_t maxBodyBytes = 16u << 20;   // a 100,000-file index is about 4 MiB
  unsigned idleSeconds = 30;      // between requests on a kept connection
  unsigned ioSeconds = 60;        // without progress while reading or writing
  unsigned graceSeconds = 20;     // for requests in flight at shutdown
};

class HttpServer {
 public:
  HttpServer(Transmitter &transmitter, ServerLimits limits, std::FILE *log);
  ~HttpServer();

  // Binds host:port (port 0: a free one); false with *error. A second
  // listener, when metricsPort is given, answers GET /metrics only.
  bool listen(const std::string &host, std::uint16_t port, std::string *error);
  bool listenMetrics(const std::string &host, std::uint16_t port, std::string *error);
  // Takes TLS on the same port as plain HTTP, with a PEM certificate chain
  // and key (OpenSSL; TLS 1.2 and later). false with *error.
  bool useTls(const std::string &certificate, const std::string &key, std::string *error);
  std::uint16_t port() const;
  std::uint16_t metricsPort() const;

  // Serves until SIGTERM or SIGINT, then shuts down cleanly; returns when
  // every connection has ended (or the grace time has passed).
  void run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vz::server

#endif
