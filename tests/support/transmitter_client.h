// The test transmitter as a test program sees it: its ports, the scratch
// directory it publishes channels from, and its control interface.
// REQUIRES: the program runs under run_with_transmitter.py.
#ifndef VEZURU_TESTS_TRANSMITTER_CLIENT_H
#define VEZURU_TESTS_TRANSMITTER_CLIENT_H

#include <string>

namespace vz::test {

class TransmitterClient {
 public:
  TransmitterClient();
  ~TransmitterClient();
  TransmitterClient(const TransmitterClient &) = delete;
  TransmitterClient &operator=(const TransmitterClient &) = delete;

  int port() const { return port_; }
  // Port of repeater r<n> (1-based), or 0.
  int repeaterPort(int n) const;
  // "http://127.0.0.1:<port>/<channel>".
  std::string url(const std::string &channel) const;

  // The directory of channel under the published root, as this program
  // names it (made when missing).
  std::string channelDir(const std::string &channel) const;
  // A fresh directory under the scratch directory, as this program names it.
  std::string scratchDir(const std::string &name) const;

  // POST to the control interface with a JSON body; the answer's body.
  std::string post(const std::string &path, const std::string &json = "{}");
  std::string get(const std::string &path);
  // The record of requests, one "key=value ..." line per request.
  std::string recordText() { return get("/record?format=text"); }
  void reset() { post("/reset"); }

 private:
  std::string request(const std::string &head, const std::string &body);
  int port_ = 0;
  int controlPort_ = 0;
  std::string repeaterPorts_;
  std::string scratch_;
};

}  // namespace vz::test

#endif
