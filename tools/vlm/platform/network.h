// Why a connection fails, told by trying once more: the library's event
// names the address, not the reason.
#ifndef VLM_PLATFORM_NETWORK_H
#define VLM_PLATFORM_NETWORK_H

#include <string>

namespace vlm::platform {

// Tries to connect to "host:port" once, waiting at most a few seconds:
// "connection refused", "timed out", "unreachable", or empty when the
// connection succeeds now or the address cannot be read.
std::string connectFailureReason(const std::string &hostPort);

}  // namespace vlm::platform

#endif
