// A read-only tree of files served by the frontend handler: the program's own embedded files,
// a folder on disk read at request time, or (in tests) a tree held in memory.
// Names use "/" as separator, have no leading "/", no empty, "." or ".." segments and no NUL;
// "." is the root.
#pragma once

#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vx::server {

struct FileEntry {
  bool isDir = false;
  std::optional<std::time_t> modTime;  // none for the program's own files
};

class FileTree {
 public:
  virtual ~FileTree() = default;
  virtual std::optional<FileEntry> Stat(std::string_view name) const = 0;
  virtual Result<std::string> ReadFile(std::string_view name) const = 0;
  // Entries of a folder: name and whether it is a folder, sorted by name.
  virtual std::vector<std::pair<std::string, bool>> List(std::string_view name) const = 0;
};

// True for a name in the form above.
bool validName(std::string_view name);

// The folder on disk; its existence is not checked, changes show at once.
std::shared_ptr<FileTree> diskTree(std::string dir);
// Files held in memory (path -> contents); folders are implied by the paths.
std::shared_ptr<FileTree> memoryTree(std::map<std::string, std::string> files);
// The "embedded_frontend" folder compiled into the program (possibly empty).
std::shared_ptr<FileTree> embeddedFrontend();

// The sub-tree under folder `dir` of t, or null when t has no such folder.
std::shared_ptr<FileTree> subTree(std::shared_ptr<FileTree> t, std::string dir);

}  // namespace vx::server
