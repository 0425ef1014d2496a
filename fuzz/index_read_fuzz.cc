// An index file is outside input: a damaged disk or a copied channel can
// hold anything. Whatever the bytes, the reader returns a tree or none
// without a crash, and a tree it returns writes back to bytes that read
// back to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "io/io_handle.h"
#include "platform/testing/memory_file_system.h"
#include "store/file_utils.h"
#include "store/index_file.h"
#include "store/index_tree.h"

namespace {

vz::platform::MemoryFileSystem memory;

const std::string &scratchPath(const char *which) {
  static const std::string in = "/index.in";
  static const std::string out = "/index.out";
  return which[0] == 'i' ? in : out;
}

bool writeBytes(const std::string &path, const void *data, std::size_t size) {
  int fd = vz::openWrite(path.c_str());
  if (fd < 0) return false;
  vz::IoHandle *out = vz::ioOpenFile(fd);
  bool written = size == 0 || vz::ioWrite(out, data, static_cast<int>(size)) == static_cast<int>(size);
  vz::ioClose(out);
  return written;
}

vz::IndexNode *readIndex(const std::string &path) {
  int fd = vz::openRead(path.c_str());
  if (fd < 0) __builtin_trap();
  vz::IoHandle *in = vz::ioOpenFile(fd);
  vz::IndexNode *tree = vz::indexRead(in);
  vz::ioClose(in);
  return tree;
}

bool saveIndex(const vz::IndexNode *tree, const std::string &path) {
  int fd = vz::openWrite(path.c_str());
  if (fd < 0) return false;
  vz::IoHandle *out = vz::ioOpenFile(fd);
  int result = vz::indexWrite(tree, out);
  vz::ioClose(out);
  return result == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (!writeBytes(scratchPath("in"), data, size)) return 0;
  vz::IndexNode *tree = readIndex(scratchPath("in"));
  if (tree == nullptr) return 0;
  vz::treeRefreshChecksums(tree);
  // Directory checksums are not stored: compare trees that have none.
  vz::IndexNode *fresh = readIndex(scratchPath("in"));
  if (!saveIndex(fresh, scratchPath("out"))) __builtin_trap();
  vz::IndexNode *again = readIndex(scratchPath("out"));
  if (again == nullptr) __builtin_trap();
  std::string first = scratchPath("out") + ".1";
  if (!saveIndex(again, first)) __builtin_trap();
  std::optional<std::string> a = vz::readWholeFile(scratchPath("out").c_str());
  std::optional<std::string> b = vz::readWholeFile(first.c_str());
  if (!a || !b || *a != *b) __builtin_trap();
  vz::deleteFile(first.c_str());
  vz::treeFree(again);
  vz::treeFree(fresh);
  vz::treeFree(tree);
  return 0;
}
