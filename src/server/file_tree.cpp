/*
 * Implements the read-only FileTree in three ways, plus a wrapper. DiskTree goes to the folder
 * with POSIX calls on every request. MemTree answers from a path-to-contents map and derives
 * folders from the path prefixes. SubTree adds a folder prefix and forwards to another tree.
 * validName checks names before they are joined to a base path, and the factories at the end build
 * each kind; subTree first confirms that the folder exists and returns null when it does not.
 */
#include "server/file_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <filesystem>
#include <set>

#include "common/syserror.h"
#include "server/embedded_frontend.h"

namespace vx::server {

// Splits on '/' and rejects any empty, "." or ".." segment, with "." alone meaning the root: "a/b"
// passes, while "/a" (empty first segment), "a//b", "a/" (empty last segment) and "a/../b" all
// fail.
bool validName(std::string_view name) {
  if (name == ".") return true;
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  while (true) {
    size_t slash = name.find('/');
    std::string_view seg = name.substr(0, slash);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

namespace {

class DiskTree final : public FileTree {
 public:
  explicit DiskTree(std::string dir) : dir_(std::move(dir)) {}
  // Any stat failure, whether the file is missing or access is denied, reads as "absent", and the
  // modification time comes from st_mtime.
  std::optional<FileEntry> Stat(std::string_view name) const override {
    if (!validName(name) || dir_.empty()) return std::nullopt;
    struct stat st{};
    if (::stat(Path(name).c_str(), &st) != 0) return std::nullopt;
    return FileEntry{S_ISDIR(st.st_mode), st.st_mtime};
  }
  // Reserves the size reported by fstat when it is positive, then reads 64 KiB chunks until read
  // returns 0, retrying on EINTR.
  Result<std::string> ReadFile(std::string_view name) const override {
    if (!validName(name)) return Fail(PathError("open", name, EINVAL));
    const int fd = ::open(Path(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(PathError("open", name, errno));
    std::string out;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[64 << 10];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        // errno is saved before close, which may change it.
        const int err = errno;
        ::close(fd);
        return Fail(PathError("read", name, err));
      }
      out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
  }
  // Any iteration error ends the loop and returns whatever was collected, so a missing folder
  // lists as empty; is_directory shares ec, so an error there stops after that entry.
  std::vector<std::pair<std::string, bool>> List(std::string_view name) const override {
    std::vector<std::pair<std::string, bool>> out;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(Path(name), ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
      out.emplace_back(it->path().filename().string(), it->is_directory(ec));
    }
    // Pairs sort by name first, which keeps the "sorted by name" promise of FileTree.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  // "." maps to the folder itself; otherwise "web" and "a/b.js" give "web/a/b.js".
  std::string Path(std::string_view name) const { return name == "." ? dir_ : dir_ + "/" + std::string(name); }
  std::string dir_;
};

// Files in memory, either owned or views into static data.
class MemTree final : public FileTree {
 public:
  // owned_ is declared first, so it is filled first; views into its strings then overwrite any
  // same-named entries in files_. Every proper prefix up to a '/' is recorded as a folder, so
  // "a/b/c.js" adds "a/b" and "a".
  MemTree(std::map<std::string, std::string_view, std::less<>> files, std::map<std::string, std::string> owned)
      : owned_(std::move(owned)), files_(std::move(files)) {
    for (const auto& [k, v] : owned_) files_[k] = v;
    for (const auto& [k, v] : files_) {
      std::string_view d = k;
      while (true) {
        size_t slash = d.rfind('/');
        if (slash == std::string_view::npos) break;
        d = d.substr(0, slash);
        dirs_.insert(std::string(d));
      }
    }
  }
  std::optional<FileEntry> Stat(std::string_view name) const override {
    // The root counts as a folder even when the tree is empty; a name that is both a file and a
    // folder prefix reports as a file.
    if (name == ".") return FileEntry{true, std::nullopt};
    if (!validName(name)) return std::nullopt;
    if (files_.contains(name)) return FileEntry{false, std::nullopt};
    if (dirs_.contains(name)) return FileEntry{true, std::nullopt};
    return std::nullopt;
  }
  // The map lookup is exact, so a malformed name is simply not found.
  Result<std::string> ReadFile(std::string_view name) const override {
    auto it = files_.find(name);
    if (it == files_.end()) return Fail("open " + std::string(name) + ": file does not exist");
    return std::string(it->second);
  }
  // Keeps only direct children, entries with no '/' after the prefix: over "a/x.js" and
  // "a/b/c.js", List("a") gives ("b", true) and ("x.js", false). The set sorts and drops
  // duplicates.
  std::vector<std::pair<std::string, bool>> List(std::string_view name) const override {
    std::string prefix = name == "." ? "" : std::string(name) + "/";
    std::set<std::pair<std::string, bool>> out;
    auto add = [&](const std::string& path, bool isDir) {
      if (!path.starts_with(prefix)) return;
      std::string rest = path.substr(prefix.size());
      if (rest.empty() || rest.find('/') != std::string::npos) return;
      out.emplace(rest, isDir);
    };
    for (const auto& [k, v] : files_) add(k, false);
    for (const auto& d : dirs_) add(d, true);
    return {out.begin(), out.end()};
  }

 private:
  std::map<std::string, std::string> owned_;
  std::map<std::string, std::string_view, std::less<>> files_;
  std::set<std::string, std::less<>> dirs_;
};

class SubTree final : public FileTree {
 public:
  SubTree(std::shared_ptr<FileTree> t, std::string dir) : t_(std::move(t)), dir_(std::move(dir)) {}
  // The name is checked here, before joining, because "x/.." would pass validName once joined
  // under dir_ only as a different, wrong path.
  std::optional<FileEntry> Stat(std::string_view name) const override {
    if (!validName(name)) return std::nullopt;
    return t_->Stat(Join(name));
  }
  Result<std::string> ReadFile(std::string_view name) const override {
    if (!validName(name)) return Fail(PathError("open", name, EINVAL));
    return t_->ReadFile(Join(name));
  }
  std::vector<std::pair<std::string, bool>> List(std::string_view name) const override { return t_->List(Join(name)); }

 private:
  std::string Join(std::string_view name) const { return name == "." ? dir_ : dir_ + "/" + std::string(name); }
  std::shared_ptr<FileTree> t_;
  std::string dir_;
};

}  // namespace

std::shared_ptr<FileTree> diskTree(std::string dir) { return std::make_shared<DiskTree>(std::move(dir)); }

std::shared_ptr<FileTree> memoryTree(std::map<std::string, std::string> files) {
  return std::make_shared<MemTree>(std::map<std::string, std::string_view, std::less<>>{}, std::move(files));
}

std::shared_ptr<FileTree> embeddedFrontend() {
  std::map<std::string, std::string_view, std::less<>> files;
  for (const auto& f : embedded::Files()) files.emplace(std::string(f.path), f.data);
  // Holds views into the compiled-in data without copying it, which relies on Files() staying
  // valid for the program's lifetime.
  return std::make_shared<MemTree>(std::move(files), std::map<std::string, std::string>{});
}

std::shared_ptr<FileTree> subTree(std::shared_ptr<FileTree> t, std::string dir) {
  // Returns null both when dir is missing and when it names a file.
  auto st = t->Stat(dir);
  if (!st || !st->isDir) return nullptr;
  return std::make_shared<SubTree>(std::move(t), std::move(dir));
}

}  // namespace vx::server
