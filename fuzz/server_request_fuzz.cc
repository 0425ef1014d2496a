// What a transmitter reads from clients is outside input: the HTTP head,
// the six-bit form of a body, and the request body itself (update with a
// root or a whole index, getfiles, redirect). Input: a mode byte, then the
// bytes. Mode 0: a request body; 1: a six-bit body; 2: an HTTP head. The
// decoders must refuse what they cannot take, never read out of bounds, and
// a decoded index must be a tree whose every path fits a channel path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/http_head.h"
#include "server/requests.h"
#include "store/index_tree.h"

namespace {

void checkTree(const vz::IndexNode *node) {
  if (!vz::treeIsDirectory(node)) return;
  for (int i = 0; i < node->childCount; i++) {
    const vz::IndexNode *child = node->children[i];
    if (child->parent != node) __builtin_trap();
    if (i > 0 && std::string(node->children[i - 1]->name) >= child->name) __builtin_trap();
    if (vz::treePath(child).size() > vz::kMaxChannelPath) __builtin_trap();
    checkTree(child);
  }
}

void decode(const std::string &body) {
  vz::server::Request request;
  std::string error;
  if (!vz::server::decodeRequest(body, &request, &error)) {
    if (error.empty()) __builtin_trap();
    return;
  }
  if (request.index) checkTree(request.index.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      decode(bytes);
      break;
    case 1: {
      std::string decoded;
      if (vz::server::sixBitDecode(bytes, &decoded)) {
        if (decoded.size() > bytes.size()) __builtin_trap();
        decode(decoded);
      }
      break;
    }
    default: {
      vz::server::HttpRequest request;
      if (vz::server::parseHttpHead(bytes, &request)) {
        if (request.target.size() > bytes.size()) __builtin_trap();
        vz::server::wantsKeepAlive(request);
      }
      break;
    }
  }
  return 0;
}
