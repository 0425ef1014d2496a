/*
 * Reaches a running test transmitter whose ports and scratch directory are read from the
 * environment once, in the constructor. url builds addresses on the serving port, while post and
 * get each send one HTTP/1.0 request to the control port through request. Channel directories keep
 * their files between calls; scratch directories start empty at each call. The constructor and
 * destructor pair the start and stop of the sockets.
 */
#include "transmitter_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/sockets.h"

namespace fs = std::filesystem;

namespace vz::test {

namespace {

// An unset variable reads as an empty text, which atoi turns into port 0, the mark of a missing
// port.
std::string environment(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

TransmitterClient::TransmitterClient() {
  port_ = std::atoi(environment("VEZURU_TEST_TRANSMITTER_PORT").c_str());
  controlPort_ = std::atoi(environment("VEZURU_TEST_CONTROL_PORT").c_str());
  repeaterPorts_ = environment("VEZURU_TEST_REPEATER_PORTS");
  scratch_ = environment("VEZURU_TEST_SCRATCH");
  EXPECT_NE(port_, 0) << "run this program with run_with_transmitter.py";
  platform::socketsStart();
}

TransmitterClient::~TransmitterClient() { platform::socketsStop(); }

// Counts through the comma-separated list from 1: with "8101,8102", n = 2 gives 8102 and n = 3
// gives 0.
int TransmitterClient::repeaterPort(int n) const {
  std::stringstream list(repeaterPorts_);
  std::string item;
  for (int i = 1; std::getline(list, item, ','); i++) {
    if (i == n) return std::atoi(item.c_str());
  }
  return 0;
}

std::string TransmitterClient::url(const std::string &channel) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + channel;
}

std::string TransmitterClient::channelDir(const std::string &channel) const {
  fs::path dir = fs::path(scratch_) / "published" / fs::path(channel);
  fs::create_directories(dir);
  return dir.make_preferred().string();
}

std::string TransmitterClient::scratchDir(const std::string &name) const {
  fs::path dir = fs::path(scratch_) / name;
  std::error_code ignored;
  // Whatever an earlier call left under the same name goes, so two users of one name would lose
  // each other's files.
  fs::remove_all(dir, ignored);
  fs::create_directories(dir);
  return dir.make_preferred().string();
}

std::string TransmitterClient::post(const std::string &path, const std::string &json) {
  return request("POST " + path + " HTTP/1.0\r\nContent-length: " +
                     std::to_string(json.size()) + "\r\n\r\n",
                 json);
}

std::string TransmitterClient::get(const std::string &path) {
  return request("GET " + path + " HTTP/1.0\r\n\r\n", "");
}

// Opens a new connection for each request. The status line is not looked at, so an error answer
// returns its body like any other.
std::string TransmitterClient::request(const std::string &head, const std::string &body) {
  int socket = platform::socketConnect("127.0.0.1", controlPort_);
  if (socket == platform::kNoSocket) {
    ADD_FAILURE() << "no connection to the control port " << controlPort_;
    return "";
  }
  std::string out = head + body;
  // One call may take only part of the data, so sending resumes after the bytes already taken.
  for (std::size_t sent = 0; sent < out.size();) {
    int n = platform::socketSend(socket, out.data() + sent, static_cast<int>(out.size() - sent));
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[4096];
  // Reads until the other side closes, which is what ends an HTTP/1.0 answer; the Content-length
  // of the answer is not used.
  for (;;) {
    int n = platform::socketReceive(socket, buffer, sizeof buffer, false);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  platform::socketClose(socket);
  std::size_t bodyStart = answer.find("\r\n\r\n");
  // Skips the 4 bytes of the blank line that ends the headers; an answer without one comes back
  // whole.
  return bodyStart == std::string::npos ? answer : answer.substr(bodyStart + 4);
}

}  // namespace vz::test
