// The channel a request path names: clients send the channel path with
// each '/'-separated segment form-encoded ('+' a blank, %XX a byte).
// Outside input: the result is only ever compared with the store's
// channel names, never used as a file path.
#ifndef VEZURU_SERVER_REQUEST_PATH_H
#define VEZURU_SERVER_REQUEST_PATH_H

#include <string>

namespace vz::server {

// The path with every segment form-decoded and empty segments dropped
// ("a//b+c/" gives "a/b c"). A '%' without two hex digits stays as it is.
std::string decodePath(const std::string &path);

}  // namespace vz::server

#endif
