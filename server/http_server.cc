// Connections as coroutines: read a request (headers, then the counted
// body), let the Transmitter answer, send the reply from memory and open
// files in blocks, keep the connection when the client asks for it.
//
// Every connection runs on its own strand, so its session and its
// watchdog never run at once; the watchdog closes the socket when the
// connection's deadline passes (no progress, or idle too long).
#include <utility>  // before Asio: its awaitable needs std::exchange

#include "server/http_server.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vz::server {

namespace asio = boost::asio;
using asio::awaitable;
using asio::redirect_error;
using asio::use_awaitable;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Upper bound of one write in sendReply, and so of the bytes that share one progress deadline and
// one pacing step.
constexpr std::size_t kSendBlock = 64 * 1024;

// Held through shared_ptr by the session, the watchdog and the server's set, so it lives until the
// last of them lets go. The timer is built on the socket's executor, the connection's strand;
// socket must stay declared before timer, whose initialiser reads it.
struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}
  tcp::socket socket;
  asio::steady_timer timer;
  Clock::time_point deadline = Clock::now();
  bool idle = true;       // waiting for a request
  bool timedOut = false;
  std::string peer;
};

// Only an earlier deadline has to wake the watchdog. With the timer set for 60 s from now, a move
// to 2 s cancels the wait; a move to 90 s does nothing here, as the watchdog wakes at 60 s, sees
// the later deadline and sleeps again. That keeps the call cheap enough to make before each write.
void setDeadline(Connection &c, Clock::duration from_now) {
  c.deadline = Clock::now() + from_now;
  if (c.deadline < c.timer.expiry()) c.timer.cancel();  // the watchdog re-arms
}

// UTC with milliseconds cut, not rounded: 7999 microseconds print as ".007". gmtime_r fills a
// local struct because several threads may log at once.
std::string timeText() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm utc;
  gmtime_r(&tv.tv_sec, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(tv.tv_usec / 1000));
  return text;
}

}  // namespace

struct HttpServer::Impl {
  Impl(Transmitter &t, ServerLimits l, std::FILE *f) : transmitter(t), limits(l), log(f) {}

  Transmitter &transmitter;
  ServerLimits limits;
  std::FILE *log;
  // Declared before the acceptors, signals and grace timer: they are built on it, and members are
  // destroyed in reverse order, so they go before it does.
  asio::io_context io;
  asio::thread_pool workers{limits.workers};
  tcp::acceptor acceptor{io};
  tcp::acceptor metrics{io};
  // Registered as soon as the server is constructed. A signal that arrives before run() waits for
  // it is queued by Asio and delivered then.
  asio::signal_set signals{io, SIGTERM, SIGINT};
  asio::steady_timer grace{io};
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  // The connections whose sessions have not ended, guarded by mutex. shutdown() walks the set, and
  // the session that empties it ends the grace wait.
  std::set<std::shared_ptr<Connection>> connections;
  std::mutex logMutex;
  std::unique_ptr<asio::ssl::context> tls;  // null: plain HTTP only

  bool bind(tcp::acceptor &a, const std::string &host, std::uint16_t port, std::string *error) {
    boost::system::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address(host, ec), port);
    if (!ec) a.open(endpoint.protocol(), ec);
    if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) a.bind(endpoint, ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message();
    return !ec;
  }

  // The result of the wait is ignored on purpose: whether the timer ran out or setDeadline
  // cancelled it, the loop compares the current deadline with the clock. Closing the socket makes
  // the session's pending read or write fail, which is how the session learns of the time-out.
  // Time-outs of idle connections are not counted.
  awaitable<void> watchdog(std::shared_ptr<Connection> c) {
    while (c->socket.is_open()) {
      c->timer.expires_at(c->deadline);
      boost::system::error_code ec;
      co_await c->timer.async_wait(redirect_error(use_awaitable, ec));
      if (!c->socket.is_open()) break;
      if (c->deadline <= Clock::now()) {
        if (!c->idle) transmitter.counters().timeouts++;
        c->timedOut = true;
        c->socket.close(ec);
        break;
      }
    }
  }

  // Writes bytes with the progress time-out; false when the peer is gone.
  template <class Stream>
  awaitable<bool> send(Connection &c, Stream &stream, const void *data, std::size_t n) {
    boost::system::error_code ec;
    // One deadline covers the whole write, so n has to stay small enough for a slow client to take
    // it within ioSeconds.
    setDeadline(c, std::chrono::seconds(limits.ioSeconds));
    co_await asio::async_write(stream, asio::buffer(data, n), redirect_error(use_awaitable, ec));
    if (!ec) transmitter.counters().bytesOut += n;
    co_return !ec;
  }

  // Waits so that sent bytes keep to rate bytes per second since start.
  awaitable<void> pace(Connection &c, Clock::time_point start, std::uint64_t sent,
                       std::uint64_t rate) {
    if (rate == 0) co_return;
    // The due time is counted from the start of the reply, so a late block is made up for by
    // shorter waits later. At a rate of 1,000,000 bytes per second, 65,536 bytes sent are due
    // 65,536 microseconds after start.
    auto due = start + std::chrono::microseconds(sent * 1000000 / rate);
    if (due <= Clock::now()) co_return;
    // A timer of its own, since c.timer belongs to the watchdog.
    asio::steady_timer wait(c.socket.get_executor());
    wait.expires_at(due);
    // The pause is added to the deadline; otherwise a low rate would look like a stalled client
    // and the watchdog would close the socket.
    setDeadline(c, due - Clock::now() + std::chrono::seconds(limits.ioSeconds));
    boost::system::error_code ec;
    co_await wait.async_wait(redirect_error(use_awaitable, ec));
  }

  // The head and body go out in blocks of kSendBlock: bytes in memory and
  // file ranges are packed together, so a reply of thousands of small
  // files takes one write per block instead of two per file (each write
  // is a system call and a hand-over between the pool's threads).
  template <class Stream>
  awaitable<bool> sendReply(Connection &c, Stream &stream, const Reply &reply, bool keepAlive) {
    std::string head = "HTTP/1.0 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto &[name, value] : reply.headers) head += name + ": " + value + "\r\n";
    head += "Content-length: " + std::to_string(reply.length) + "\r\n";
    if (keepAlive) head += "Connection: Keep-Alive\r\n";
    head += "\r\n";
    // Held only while this reply is sent, and no larger than it.
    std::vector<char> block(static_cast<std::size_t>(
        std::min<std::uint64_t>(kSendBlock, head.size() + reply.length)));
    // filled counts the bytes waiting in block, sent those already written, head included. A reply
    // that fits in one block, say a 200-byte head with 1,000 bytes of body, gets a block of 1,200
    // bytes and leaves in the single flush at the end.
    std::size_t filled = 0;
    auto start = Clock::now();
    std::uint64_t sent = 0;
    // The lambdas here are coroutines that reach their captures through the lambda object, so they
    // must be awaited while sendReply's frame is alive, as each call below does.
    auto flush = [&]() -> awaitable<bool> {
      if (filled == 0) co_return true;
      if (!co_await send(c, stream, block.data(), filled)) co_return false;
      sent += filled;
      filled = 0;
      co_await pace(c, start, sent, reply.rate);
      co_return true;
    };
    // Bytes in memory: through the block (larger ones straight after it).
    auto put = [&](const char *data, std::size_t n) -> awaitable<bool> {
      // A part is not split to fill up the block. With 60,000 of 65,536 bytes filled and 10,000
      // arriving, the 60,000 go out first and the 10,000 start the block afresh. A part larger
      // than the block is sent from its own memory without a copy, after the flush that keeps the
      // bytes in order.
      if (filled + n > block.size()) {
        if (!co_await flush()) co_return false;
        if (n > block.size()) {
          for (std::size_t at = 0; at < n; at += kSendBlock) {
            std::size_t piece = std::min(kSendBlock, n - at);
            if (!co_await send(c, stream, data + at, piece)) co_return false;
            sent += piece;
            co_await pace(c, start, sent, reply.rate);
          }
          co_return true;
        }
      }
      std::memcpy(block.data() + filled, data, n);
      filled += n;
      co_return true;
    };
    if (!co_await put(head.data(), head.size())) co_return false;
    for (const BodyPart &p : reply.body) {
      if (p.file.empty()) {
        if (!co_await put(p.bytes.data(), p.bytes.size())) co_return false;
        continue;
      }
      // An empty range needs no file, so a missing one does not fail the reply.
      if (p.length == 0) continue;
      int fd = open(p.file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) co_return false;  // pruned meanwhile: the reply cannot be whole
      std::uint64_t at = p.offset, left = p.length;
      while (left > 0) {
        // Unlike bytes in memory, a file range is split to fill the block to its end. The flush
        // comes only when more bytes are wanted, so room below is never 0, which would make pread
        // return 0 and look like the end of the file.
        if (filled == block.size() && !co_await flush()) {
          close(fd);
          co_return false;
        }
        std::size_t room = block.size() - filled;
        std::size_t want = left < room ? static_cast<std::size_t>(left) : room;
        ssize_t n = pread(fd, block.data() + filled, want, static_cast<off_t>(at));
        // Zero means the file ends before the promised range does. The Content-length is already
        // in the head, so the only way to tell the client is to return false, upon which serve
        // ends the connection with the body short.
        if (n <= 0) {
          close(fd);
          co_return false;
        }
        filled += static_cast<std::size_t>(n);
        at += static_cast<std::uint64_t>(n);
        left -= static_cast<std::uint64_t>(n);
      }
      close(fd);
    }
    co_return co_await flush();
  }

  void logLine(const Connection &c, const HttpRequest &request, const Reply &reply,
               std::size_t in, bool sent, Clock::time_point began) {
    // in counts head and body as received; out is the length of the reply's body, even when not
    // all of it was sent. The line is built before the lock is taken and written in one call, so
    // lines from different threads do not mix.
    if (log == nullptr) return;
    long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count());
    std::string line = timeText() + " " + c.peer + " \"" + request.method + " " + request.target +
                       "\" " + std::to_string(reply.status) + " " + reply.note +
                       " in=" + std::to_string(in) + " out=" + std::to_string(reply.length) +
                       (sent ? "" : " (not all sent)") + " ms=" + std::to_string(ms) + "\n";
    std::lock_guard<std::mutex> lock(logMutex);
    std::fputs(line.c_str(), log);
    std::fflush(log);
  }

  awaitable<void> session(std::shared_ptr<Connection> c, bool metricsOnly) {
    Counters &counters = transmitter.counters();
    counters.connections++;
    // The count includes this connection: with a limit of 1024 the 1025th is over it. It is not
    // dropped here but carries the flag into serve, which answers 503.
    bool overLimit = ++counters.connectionsOpen > limits.maxConnections;
    boost::system::error_code ec;
    auto remote = c->socket.remote_endpoint(ec);
    c->peer = ec ? "-" : remote.address().to_string() + ":" + std::to_string(remote.port());
    asio::co_spawn(c->socket.get_executor(), watchdog(c), asio::detached);
    // A TLS client speaks first with a handshake record (0x16): the same
    // port takes TLS and plain HTTP.
    unsigned char first = 0;
    setDeadline(*c, std::chrono::seconds(limits.ioSeconds));
    // Peeking leaves the byte in the socket, so the handshake or the HTTP parser still reads it as
    // the first of its input.
    co_await c->socket.async_receive(asio::buffer(&first, 1), tcp::socket::message_peek,
                                     redirect_error(use_awaitable, ec));
    if (ec) {
    } else if (first == 0x16 && tls && !metricsOnly) {
      // The stream only refers to the socket, which the Connection goes on owning for the graceful
      // close below.
      asio::ssl::stream<tcp::socket &> secure(c->socket, *tls);
      co_await secure.async_handshake(asio::ssl::stream_base::server,
                                      redirect_error(use_awaitable, ec));
      if (!ec) co_await serve(c, secure, metricsOnly, overLimit, true);
      else counters.tlsFailures++;
    } else if (first == 0x16) {
      // What clients read as "this transmitter has no TLS".
      static const char kNoTls[] = "HTTP/1.0 500 Non-SSL Enabled Host\r\n\r\n";
      co_await send(*c, c->socket, kNoTls, sizeof kNoTls - 1);
    } else {
      co_await serve(c, c->socket, metricsOnly, overLimit, false);
    }
    co_await closeGracefully(*c);
    c->socket.close(ec);
    // Wakes the watchdog, which finds the socket closed and ends, giving up its hold on the
    // Connection.
    c->timer.cancel();
    counters.connectionsOpen--;
    // Held to the end of the coroutine, so no co_await may be added below: the coroutine could
    // resume on another thread, and a mutex must be unlocked by the thread that locked it.
    std::lock_guard<std::mutex> lock(mutex);
    connections.erase(c);
    // The last connection of a shutdown: nothing is left to wait for.
    if (stopping && connections.empty()) asio::post(io, [this] { grace.cancel(); });
  }

  // Ends the sending side, then reads and drops what the client still sends
  // (a little, briefly): closing with unread input makes the system reset
  // the connection, and the reset can overtake the last answer.
  awaitable<void> closeGracefully(Connection &c) {
    boost::system::error_code ec;
    if (!c.socket.is_open()) co_return;
    c.socket.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) co_return;
    // Set once for the whole drain and not renewed by each read, so a client that keeps sending
    // holds the connection for about 2 seconds or 64 KiB, whichever comes first.
    setDeadline(c, std::chrono::seconds(2));
    char scratch[4096];
    std::size_t dropped = 0;
    while (dropped < 64 * 1024) {
      std::size_t n = co_await c.socket.async_read_some(asio::buffer(scratch),
                                                        redirect_error(use_awaitable, ec));
      if (ec) break;
      dropped += n;
    }
  }

  // The request loop, the same for plain and TLS streams. buffer outlives each turn because a read
  // can bring in more than one request; what lies beyond the current one is kept for the next
  // turn.
  template <class Stream>
  awaitable<void> serve(std::shared_ptr<Connection> c, Stream &stream, bool metricsOnly,
                        bool overLimit, bool secure) {
    Counters &counters = transmitter.counters();
    boost::system::error_code ec;
    std::string buffer;
    bool first = true;
    // A stop that comes after the last reply promised to keep the connection still lets a request
    // already in the buffer be served.
    while (!stopping || !buffer.empty()) {
      c->idle = buffer.empty();
      // One deadline for the whole head, not renewed as bytes arrive. A new connection gets
      // ioSeconds, a kept one idleSeconds. A head that does not end within maxHeaderBytes makes
      // the read fail, and the connection ends without a reply.
      setDeadline(*c, std::chrono::seconds(first ? limits.ioSeconds : limits.idleSeconds));
      std::size_t headEnd = co_await asio::async_read_until(
          stream, asio::dynamic_buffer(buffer, limits.maxHeaderBytes), "\r\n\r\n",
          redirect_error(use_awaitable, ec));
      if (ec) break;
      first = false;
      c->idle = false;
      auto began = Clock::now();
      counters.requestsActive++;
      HttpRequest request;
      request.secure = secure;
      Reply reply;
      // headEnd counts the blank line's four bytes: "GET / HTTP/1.0" with its ending is 18 bytes,
      // of which 14 are the head.
      bool parsed = parseHttpHead(buffer.substr(0, headEnd - 4), &request);
      buffer.erase(0, headEnd);
      std::uint64_t length = 0;
      const std::string *lengthText = request.header("Content-length");
      // No header, or one without digits, gives 0 and no body is read; a number too large for the
      // type gives the largest value and is refused below.
      if (lengthText != nullptr) length = std::strtoull(lengthText->c_str(), nullptr, 10);
      bool keepAlive = parsed && wantsKeepAlive(request);
      if (!parsed || length > limits.maxBodyBytes) {
        reply.status = parsed ? 413 : 400;
        reply.reason = parsed ? "Payload Too Large" : "Bad Request";
        reply.note = "refused request";
        // The body of a refused request stays unread, so the connection cannot be kept: its bytes
        // would be taken for the next request's head.
        keepAlive = false;
      } else {
        setDeadline(*c, std::chrono::seconds(limits.ioSeconds));
        // Reads only what is missing: with a length of 1,000 and 300 bytes already buffered, 700
        // more. Bytes past the length stay in the buffer for the next request.
        if (buffer.size() < length) {
          co_await asio::async_read(stream, asio::dynamic_buffer(buffer),
                                    asio::transfer_exactly(length - buffer.size()),
                                    redirect_error(use_awaitable, ec));
          if (ec) {
            // The break skips the common decrement after sendReply, so the count is brought down
            // here. Such a request gets neither a reply nor a log line.
            counters.requestsActive--;
            break;
          }
        }
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);
        counters.bytesIn += headEnd + length;
        if (overLimit) {
          reply.status = 503;
          reply.reason = "Service Unavailable";
          reply.note = "too many connections";
          counters.connectionsRefused++;
          keepAlive = false;
        } else if (metricsOnly) {
          if (request.method == "GET" && request.target == "/metrics") {
            reply.headers.emplace_back("Content-type", "text/plain");
            reply.add(transmitter.countersText());
            reply.note = "metrics";
          } else {
            reply = transmitter.storeFile(request);
          }
        } else {
          // The answer reads the disk and may make a delta: it runs on the
          // workers, so the threads that move bytes never wait for it.
          co_await asio::post(workers.get_executor(), use_awaitable);
          reply = transmitter.answer(request);
          co_await asio::post(c->socket.get_executor(), use_awaitable);
        }
      }
      // Checked after the answer is made, so that a reply sent during shutdown does not offer to
      // keep the connection.
      if (stopping) keepAlive = false;
      bool sent = co_await sendReply(*c, stream, reply, keepAlive);
      counters.requestsActive--;
      logLine(*c, request, reply, headEnd + length, sent, began);
      if (!sent || !keepAlive) break;
    }
  }

  awaitable<void> acceptLoop(tcp::acceptor &from, bool metricsOnly) {
    while (!stopping) {
      boost::system::error_code ec;
      // The new socket's executor is a fresh strand. Whatever is started on
      // c->socket.get_executor(), the session, its watchdog and the close posted by shutdown(), is
      // serialised by it.
      tcp::socket socket = co_await from.async_accept(asio::make_strand(io),
                                                      redirect_error(use_awaitable, ec));
      if (ec) {
        if (stopping || !from.is_open()) break;
        // Out of descriptors, say: wait a little instead of spinning.
        asio::steady_timer wait(io, std::chrono::milliseconds(100));
        co_await wait.async_wait(redirect_error(use_awaitable, ec));
        continue;
      }
      socket.set_option(tcp::no_delay(true), ec);
      auto c = std::make_shared<Connection>(std::move(socket));
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Entered before the session starts, since the session's last step is to take itself out.
        connections.insert(c);
      }
      asio::co_spawn(c->socket.get_executor(), session(c, metricsOnly), asio::detached);
    }
  }

  // Runs from the signal handler in run(). Closing the acceptors ends the accept loops; each
  // session then ends by itself and leaves the set.
  void shutdown() {
    stopping = true;
    boost::system::error_code ec;
    acceptor.close(ec);
    metrics.close(ec);
    // Kept until the grace wait is in place: a session that empties the set needs this lock too,
    // so its cancel cannot come before there is a wait to cancel.
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto &c : connections) {
      // On the connection's strand: only an idle one is closed now; a busy
      // one ends after its reply.
      asio::post(c->socket.get_executor(), [c] {
        boost::system::error_code ignored;
        // idle is read on the strand, when the posted call runs, so a request that has arrived
        // meanwhile is spared. The close makes the session's pending read fail.
        if (c->idle) c->socket.close(ignored);
      });
    }
    if (connections.empty()) return;
    grace.expires_after(std::chrono::seconds(limits.graceSeconds));
    grace.async_wait([this](const boost::system::error_code &e) {
      // A cancelled wait means that all sessions ended in time; then io runs out of work and run()
      // returns. Only a grace time that ran out stops io with sessions still open.
      if (!e) io.stop();
    });
  }
};

HttpServer::HttpServer(Transmitter &transmitter, ServerLimits limits, std::FILE *log)
    : impl_(new Impl(transmitter, limits, log)) {}
HttpServer::~HttpServer() = default;

bool HttpServer::listen(const std::string &host, std::uint16_t port, std::string *error) {
  return impl_->bind(impl_->acceptor, host, port, error);
}
bool HttpServer::useTls(const std::string &certificate, const std::string &key,
                        std::string *error) {
  // Built aside and handed over only when complete, so a failure leaves the server as it was. The
  // certificate is loaded before the key because OpenSSL then checks that the two belong together.
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  boost::system::error_code ec;
  context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                           asio::ssl::context::no_tlsv1_1, ec);
  if (!ec) context->use_certificate_chain_file(certificate, ec);
  if (!ec) context->use_private_key_file(key, asio::ssl::context::pem, ec);
  if (ec) {
    *error = "cannot use the certificate " + certificate + " and key " + key + ": " + ec.message();
    return false;
  }
  // Sessions read this pointer without a lock, so it has to be set before run().
  impl_->tls = std::move(context);
  return true;
}

bool HttpServer::listenMetrics(const std::string &host, std::uint16_t port, std::string *error) {
  return impl_->bind(impl_->metrics, host, port, error);
}
// The port in use, which after listening on port 0 is the one the system chose.
std::uint16_t HttpServer::port() const {
  boost::system::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}
std::uint16_t HttpServer::metricsPort() const {
  boost::system::error_code ec;
  return impl_->metrics.is_open() ? impl_->metrics.local_endpoint(ec).port() : 0;
}

// Blocks the calling thread, which serves as one of the limits.threads: with 4, three more are
// started. Listeners have to be bound before, as the accept loops start here and the metrics one
// only if its acceptor is open.
void HttpServer::run() {
  Impl &s = *impl_;
  asio::co_spawn(s.io, s.acceptLoop(s.acceptor, false), asio::detached);
  if (s.metrics.is_open()) asio::co_spawn(s.io, s.acceptLoop(s.metrics, true), asio::detached);
  s.signals.async_wait([&s](const boost::system::error_code &ec, int) {
    if (!ec) {
      s.shutdown();
    }
  });
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < s.limits.threads; i++) pool.emplace_back([&s] { s.io.run(); });
  s.io.run();
  for (std::thread &t : pool) t.join();
  s.workers.join();
}

}  // namespace vz::server
