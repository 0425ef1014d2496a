// What vlm says about an error event: the cause in words and, where there is
// one, what to do about it. "cannot connect to 127.0.0.1:3: connection
// refused (1002); is the transmitter running there? ...".
#ifndef VLM_ERROR_TEXTS_H
#define VLM_ERROR_TEXTS_H

#include <string>

namespace vlm {

// The text for error event code with message (may be null). detail, when
// not empty, says more about the cause (why a connection failed).
// fromNetwork: the message names the host or the file being received.
std::string errorText(int code, const char *message, const std::string &detail,
                      bool fromNetwork);

}  // namespace vlm

#endif
