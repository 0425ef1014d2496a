/*
 * Holds MemoryFileSystem against the platform's own file system, then checks that the store's
 * functions run on it. The comparison runs one list of steps on both and compares what each step
 * reported, so it asks for equal behaviour and does not spell out the expected results. Creating a
 * MemoryFileSystem makes it the one that fileSystem() returns, which is how the store's functions
 * reach it without being passed it. A FaultFileSystem created later wraps it until its scope ends.
 * The last test listens to the paths of requested changes.
 */
#include "platform/testing/memory_file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing/fault_file_system.h"
#include "store/file_utils.h"
#include "temp_dir.h"

namespace vz::platform {
namespace {

// Runs the same steps on a file system below root and gives what each
// step saw, so that the memory file system can be held against the
// platform's own on everything the core relies on.
std::vector<std::string> runSteps(FileSystem &fs, const std::string &root) {
  auto at = [&](const char *relative) { return root + pathSeparator() + relative; };
  auto ok = [](FileError error) { return error == FileError::kNone ? "ok" : "failed"; };
  // The 3-byte buffer makes even "hello" take more than one read, so the position has to advance
  // between reads. Text left over at the end, or an end that is not recognised, shows up in the
  // result.
  auto content = [&](const char *relative) {
    int fd = fs.open(at(relative).c_str(), OpenMode::kRead);
    if (fd < 0) return std::string("(none)");
    std::string bytes;
    char buffer[3];
    for (int n; (n = fs.read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
    std::string end = fs.atEnd(fd) == 1 ? "" : "(not at end)";
    fs.close(fd);
    return bytes + end;
  };
  // Gives the count of bytes written, or "failed" if the file could not be opened.
  auto writeNew = [&](const char *relative, const std::string &bytes) {
    int fd = fs.open(at(relative).c_str(), OpenMode::kWrite);
    if (fd < 0) return std::string("failed");
    int written = fs.write(fd, bytes.data(), static_cast<int>(bytes.size()));
    fs.close(fd);
    return std::to_string(written);
  };
  // Order matters: each step works on what the earlier ones left, so inserting or moving one
  // changes what the later ones see. The steps report outcomes, contents and names but never root,
  // which differs between the two runs.
  std::vector<std::pair<const char *, std::function<std::string()>>> steps = {
      {"make d", [&] { return ok(fs.makeDirectory(at("d").c_str())); }},
      {"make d again", [&] { return ok(fs.makeDirectory(at("d").c_str())); }},
      {"make below a missing level", [&] { return ok(fs.makeDirectory(at("x/y").c_str())); }},
      {"write d/f", [&] { return writeNew("d/f", "hello"); }},
      {"read a missing file",
       [&] { return std::to_string(fs.open(at("missing").c_str(), OpenMode::kRead)); }},
      {"update in the middle",
       [&] {
         // Writing two bytes at offset 2 turns "hello" into "heLLo" and leaves the position at 4
         // of 5, so the file is not yet at its end. The length must not change.
         int fd = fs.open(at("d/f").c_str(), OpenMode::kUpdate);
         std::string seen = std::to_string(fs.seek(fd, 2, SeekFrom::kStart));
         seen += " " + std::to_string(fs.write(fd, "LL", 2));
         seen += " " + std::to_string(fs.seek(fd, 0, SeekFrom::kCurrent));
         seen += " " + std::to_string(fs.length(fd)) + " " + std::to_string(fs.atEnd(fd));
         fs.close(fd);
         return seen + " " + content("d/f");
       }},
      {"truncate on write", [&] { return writeNew("d/g", "abc") + content("d/g"); }},
      {"rename onto a file", [&] { return ok(fs.renamePath(at("d/f").c_str(), at("d/g").c_str())); }},
      {"replace a file",
       [&] { return ok(fs.replacePath(at("d/f").c_str(), at("d/g").c_str())) + content("d/g"); }},
      {"the replaced name is free", [&] { return std::to_string(fs.exists(at("d/f").c_str())); }},
      {"remove a full directory", [&] { return ok(fs.removeDirectory(at("d").c_str())); }},
      {"read-only",
       [&] {
         FileAttributes readOnly;
         readOnly.readOnly = true;
         std::string seen = ok(fs.setAttributes(at("d/g").c_str(), readOnly));
         FileAttributes got;
         seen += std::string(" ") + ok(fs.getAttributes(at("d/g").c_str(), &got)) +
                 std::to_string(got.readOnly) +
                 std::to_string(fs.hasWritePermission(at("d/g").c_str()));
         // Default attributes clear the read-only mark again, so that the write below and the
         // later steps can change the file.
         seen += std::string(" ") + ok(fs.setAttributes(at("d/g").c_str(), FileAttributes{}));
         return seen + " " + writeNew("d/g", "heLLo");
       }},
      {"list",
       [&] {
         // Adds an empty second file, so the listing has more than one name. Names are sorted
         // because the two systems may list them in different orders.
         writeNew("d/a", "");
         std::vector<std::string> names;
         std::string seen = ok(fs.listNames(at("d").c_str(), &names));
         std::sort(names.begin(), names.end());
         for (const std::string &name : names) seen += " " + name;
         // Asks for a listing of a plain file, not a directory.
         return seen + " " + ok(fs.listNames(at("d/a").c_str(), &names));
       }},
      {"move a directory",
       [&] {
         // From here on everything lives below e, and the later steps use that name.
         std::string seen = ok(fs.renamePath(at("d").c_str(), at("e").c_str()));
         seen += std::to_string(fs.isDirectory(at("e").c_str())) + content("e/g");
         // The target lies inside the directory being moved, below a plain file.
         return seen + " " + ok(fs.renamePath(at("e").c_str(), at("e/a/inside").c_str()));
       }},
      {"stored name",
       [&] {
         std::string name;
         std::string seen = ok(fs.storedName(at("e/g").c_str(), &name)) + name;
         return seen + " " + ok(fs.storedName(at("e/none").c_str(), &name));
       }},
      {"remove all",
       [&] {
         std::string seen = ok(fs.removeFile(at("e/g").c_str()));
         seen += ok(fs.removeFile(at("e/a").c_str()));
         // The second removal of the same file shows how a missing one is reported. By then the
         // directory is empty and can be removed.
         seen += ok(fs.removeFile(at("e/a").c_str()));
         seen += ok(fs.removeDirectory(at("e").c_str()));
         return seen + std::to_string(fs.exists(at("e").c_str()));
       }},
  };
  std::vector<std::string> seen;
  // The step's name goes in front, so a mismatch tells which step differed.
  for (auto &step : steps) seen.push_back(std::string(step.first) + ": " + step.second());
  return seen;
}

TEST(MemoryFileSystem, BehavesAsThePlatformsOwn) {
  test::TempDir dir;
  // The system's file system is passed explicitly and not taken from fileSystem(), which a
  // MemoryFileSystem replaces.
  std::vector<std::string> onDisk = runSteps(systemFileSystem(), dir.path());
  MemoryFileSystem memory;
  ASSERT_TRUE(memory.makeDirectories("/work/dir"));
  std::vector<std::string> inMemory = runSteps(memory, std::string("/work/dir"));
  EXPECT_EQ(onDisk, inMemory);
  // The temporary directory exists on disk only; nothing of it may show through.
  EXPECT_FALSE(memory.exists(dir.path().c_str()));
}

// The store works on it unchanged, and the fault wrapper stacks on it.
TEST(MemoryFileSystem, CarriesTheStoreAndTheFaultWrapper) {
  MemoryFileSystem memory;
  ASSERT_EQ(&fileSystem(), &memory);
  ASSERT_EQ(0, makeDirectories("/", "a/b"));
  int fd = openWrite("/a/b/file");
  ASSERT_GE(fd, 0);
  ASSERT_EQ(4, writeDescriptor(fd, "data", 4));
  closeFile(fd);
  EXPECT_EQ("data", readWholeFile("/a/b/file"));
  {
    FaultFileSystem faults;
    // The second change from here on fails. The rename is the first, the first delete is refused
    // as the second, and the repeated delete is the third and succeeds because the file is still
    // there. The refused one counts too, hence 3 changes.
    faults.failAt(2);
    EXPECT_EQ(0, renameFile("/a/b/file", "/a/b/moved"));
    EXPECT_EQ(-1, deleteFile("/a/b/moved"));
    EXPECT_EQ(0, deleteFile("/a/b/moved"));
    EXPECT_EQ(3, faults.changes());
  }
  // The end of the inner scope took the fault wrapper off and put the memory file system back.
  EXPECT_EQ(&fileSystem(), &memory);
  EXPECT_EQ(1, isDirectory("/a/b"));
  EXPECT_EQ(0, pathExists("/a/b/moved"));
  EXPECT_EQ(0, removeTree("/a"));
  EXPECT_FALSE(memory.exists("/a"));
}

// Every change asked for is heard of, made or refused, by its resolved
// path; reads are not changes.
TEST(MemoryFileSystem, WatchedChangesNameTheirPaths) {
  MemoryFileSystem memory;
  ASSERT_TRUE(memory.makeDirectories("/a"));
  std::vector<std::string> heard;
  memory.watchChanges([&](const std::string &path) { heard.push_back(path); });
  // Reported as "/a/d": the "." is resolved, as are the backslash and the ".." in the calls below.
  memory.makeDirectory("/a/./d");
  memory.close(memory.open("/a\\d/f", OpenMode::kWrite));
  // Opening for reading adds nothing to the list, whereas opening for update does, even with
  // nothing written.
  memory.close(memory.open("/a/d/f", OpenMode::kRead));
  memory.close(memory.open("/a/d/../d/g", OpenMode::kUpdate));
  // A rename or replace is heard as two entries, the old path and then the new one.
  memory.renamePath("/a/d/f", "/a/d/h");
  memory.replacePath("/a/d/g", "/a/d/h");
  memory.setAttributes("/a/d/h", FileAttributes{});
  memory.removeFile("/a/d/h");
  // There is no such file, yet the request is still reported.
  memory.removeFile("/a/missing");
  memory.removeDirectory("/a/d");
  // A null watcher ends the reports, so "/b" is missing from the expected list.
  memory.watchChanges(nullptr);
  memory.makeDirectory("/b");
  std::vector<std::string> expected = {"/a/d", "/a/d/f", "/a/d/g", "/a/d/f", "/a/d/h",
                                       "/a/d/g", "/a/d/h", "/a/d/h", "/a/d/h", "/a/missing",
                                       "/a/d"};
  EXPECT_EQ(expected, heard);
}

}  // namespace
}  // namespace vz::platform
