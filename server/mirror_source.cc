// The store's own files for mirrors (vezuru-publish mirror), on the private
// listener only: the channel list, and the files of the store layout that
// a mirror copies. The path is outside input: nothing outside the layout's
// names is ever opened.
#include <cctype>

#include "server/answerer.h"

namespace vz::server {

Reply Transmitter::storeFile(const HttpRequest &http) {
  Reply reply;
  auto notFound = [&reply](const std::string &why) {
    reply.status = 404;
    reply.reason = "Not Found";
    reply.note = why;
    return std::move(reply);
  };
  const std::string prefix = "/store/";
  if (!config_.mirrorSource || http.method != "GET" || http.target.compare(0, prefix.size(), prefix) != 0)
    return notFound("not a store file");
  std::string relative = http.target.substr(prefix.size());
  if (relative == "channels") {
    std::string list;
    for (const std::string &channel : store_.channels()) list += encodeChannelName(channel) + "\n";
    reply.headers.emplace_back("Content-type", "text/plain");
    reply.add(list);
    reply.note = "store channels";
    return reply;
  }
  // Only the store's own names: no component may climb out of it.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    parts.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  for (const std::string &part : parts) {
    if (part.empty() || part == "." || part == "..") return notFound("bad store path");
    for (char c : part)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '%' && c != '.' && c != '_' && c != '-')
        return notFound("bad store path");
  }
  bool known = (parts.size() == 3 && parts[0] == "contents") ||
               (parts.size() == 3 && parts[0] == "channels" && parts[2] == "current") ||
               (parts.size() == 5 && parts[0] == "channels" && parts[2] == "versions" &&
                (parts[4] == "index.vlm" || parts[4] == "properties.txt"));
  std::uint64_t size = 0;
  std::string path = store_.root() + "/" + relative;
  if (!known || !regularFileSize(path, &size)) return notFound("no such store file");
  reply.headers.emplace_back("Content-type", "application/octet-stream");
  reply.add(path, 0, size);
  reply.note = "store file";
  return reply;
}

}  // namespace vz::server
