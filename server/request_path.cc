/*
 * Splits a path at '/' and only then form-decodes each segment, appending the results to one
 * string. A %2F therefore comes out as a '/' within its segment's text and splits nothing.
 */
#include "server/request_path.h"

#include "util/text.h"

namespace vz::server {

namespace {

// One segment in the form-encoding clients use ('+' is a blank).
std::string formDecode(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
               hexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string decodePath(const std::string &path) {
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      // The separator depends on the output so far, so leading slashes add none.
      if (!out.empty()) out += '/';
      out += formDecode(path.substr(start, end - start));
    }
    // After the last segment this is past path.size(), which ends the loop.
    start = end + 1;
  }
  return out;
}

}  // namespace vz::server
