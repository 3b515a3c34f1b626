/*
 * Finds the user's home and profile folders, and reads and writes owner-only files. RoamingDir and
 * LocalDir take a Windows-style variable first, then an absolute XDG variable, then a folder under
 * HomeDir. The App variants append kAppFolderName and create the chain through MakePrivateDirs.
 * Writes go through WritePrivateTempFile, which makes a uniquely named, synced 0600 file beside
 * the target. WritePrivateFile and WritePrivateExecutable then rename that file into place.
 */
#include "platform/folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "common/env.h"
#include "common/syserror.h"

namespace vx::platform {
namespace fs = std::filesystem;
namespace {

// File errors keep the C library's wording ("open /x: No such file or directory"), which callers
// pass on; only a file in the way of a folder reads "mkdir /x: not a directory".
Error FileError(std::string_view what, const fs::path& p, int err) {
  return PathError(what, p, err, ErrnoWording::kSystem);
}

// Returns $var only when it holds an absolute path, otherwise HomeDir() with each fallback part
// appended; XDG_CONFIG_HOME=rel/conf with HOME=/h gives /h/.config. A HomeDir failure passes
// through unchanged.
Result<fs::path> XdgOr(const char* var, std::initializer_list<const char*> fallback) {
  std::string v = GetEnv(var);
  if (!v.empty() && fs::path(v).is_absolute()) return fs::path(v);
  auto home = HomeDir();
  if (!home) return Fail(home.error());
  fs::path p = *home;
  for (const char* part : fallback) p /= part;
  return p;
}

// Takes the base lookup's result as given, so a failed lookup returns its error before any folder
// is created.
Result<fs::path> AppDir(Result<fs::path> base) {
  if (!base) return base;
  fs::path dir = *base / kAppFolderName;
  if (auto st = MakePrivateDirs(dir); !st) return Fail(st.error());
  return dir;
}

}  // namespace

Result<fs::path> HomeDir() {
  std::string h = GetEnv("HOME");
  if (!h.empty()) return fs::path(h);
  // getpwuid_r stores the entry's strings in buf; a non-zero return, a missing entry or an empty
  // home field all lead to the failure below.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return fs::path(found->pw_dir);
  }
  return Fail("$HOME is not defined");
}

Result<fs::path> RoamingDir() {
  std::string v = GetEnv("APPDATA");
  if (!v.empty()) return fs::path(v);
  return XdgOr("XDG_CONFIG_HOME", {".config"});
}

Result<fs::path> LocalDir() {
  std::string v = GetEnv("LOCALAPPDATA");
  if (!v.empty()) return fs::path(v);
  return XdgOr("XDG_DATA_HOME", {".local", "share"});
}

Result<fs::path> RoamingAppDir() { return AppDir(RoamingDir()); }
Result<fs::path> LocalAppDir() { return AppDir(LocalDir()); }

Status MakePrivateDirs(const fs::path& dir) {
  if (dir.empty()) return Fail("mkdir: empty path");
  fs::path cur;
  // Builds cur from the root down, so /a/b checks /, then /a, then /a/b; the empty element a
  // trailing separator yields is skipped.
  for (const auto& part : dir.lexically_normal()) {
    if (part.empty()) continue;
    cur /= part;
    struct stat st{};
    if (::stat(cur.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return Fail(PathError("mkdir", cur, ENOTDIR));
      continue;
    }
    // Only a missing component is created; any other stat failure, such as EACCES, stops the walk
    // at that component.
    if (errno != ENOENT) return Fail(FileError("mkdir", cur, errno));
    // EEXIST is accepted because the component may have appeared between the stat and the mkdir.
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return Fail(FileError("mkdir", cur, errno));
  }
  return {};
}

Result<fs::path> WritePrivateTempFile(const fs::path& dir, std::string_view data, std::string_view tempPrefix) {
  fs::path tmp;
  int fd = -1;
  // O_EXCL turns a taken name into EEXIST, which moves on to a fresh random name; any other open
  // error ends at once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    unsigned char raw[8];
    if (RAND_bytes(raw, sizeof raw) != 1) return Fail("write file: no random source");
    std::string name(tempPrefix);
    // Each of the 8 random bytes becomes two decimal digits, so the name is tempPrefix followed by
    // 16 digits; a byte of 107 gives "07".
    for (unsigned char c : raw) name += fmt::format("{:02d}", c % 100);
    tmp = dir / name;
    // O_NOFOLLOW refuses a symbolic link at the final name; O_CLOEXEC keeps the descriptor out of
    // spawned programs.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return Fail(FileError("open", tmp, errno));
  }
  if (fd < 0) return Fail(fmt::format("write file in {}: no free temporary name", dir.string()));

  // Every later failure closes the descriptor if still open and removes the temporary file.
  auto failWith = [&](Error e) -> Result<fs::path> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(std::move(e));
  };
  // O_CREAT's mode is narrowed by the umask, never widened; make the bits exact.
  if (::fchmod(fd, 0600) != 0) return failWith(FileError("chmod", tmp, errno));
  size_t off = 0;
  // write may store fewer bytes than asked, so the loop resumes at off until all of data is
  // written.
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failWith(FileError("write", tmp, errno));
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return failWith(FileError("sync", tmp, errno));
  int closeRc = ::close(fd);
  // Cleared before the check so failWith does not close the descriptor twice.
  fd = -1;
  if (closeRc != 0) return failWith(FileError("close", tmp, errno));
  return tmp;
}

Status WritePrivateFile(const fs::path& path, std::string_view data, std::string_view tempPrefix) {
  // A bare name has no parent, so "." is used; keeping the temporary file in the target's folder
  // keeps the rename on one file system.
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  auto tmp = WritePrivateTempFile(dir, data, tempPrefix);
  if (!tmp) return Fail(tmp.error());
  // errno is saved before unlink can change it.
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp->c_str());
    return Fail(FileError("rename", path, err));
  }
  return {};
}

Status WritePrivateExecutable(const fs::path& path, std::string_view data, std::string_view tempPrefix) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  auto tmp = WritePrivateTempFile(dir, data, tempPrefix);
  if (!tmp) return Fail(tmp.error());
  // The mode is widened before the rename, so path never appears with 0600.
  if (::chmod(tmp->c_str(), 0700) != 0) {
    int err = errno;
    ::unlink(tmp->c_str());
    return Fail(FileError("chmod", *tmp, err));
  }
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp->c_str());
    return Fail(FileError("rename", path, err));
  }
  return {};
}

Result<std::FILE*> CreatePrivateFile(const fs::path& path) {
  // The 0600 mode applies only when open creates the file; an existing file is truncated and keeps
  // its own mode.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(FileError("open", path, errno));
  // On success the stream owns fd; on failure fd is closed here.
  std::FILE* f = ::fdopen(fd, "w");
  if (f == nullptr) {
    int err = errno;
    ::close(fd);
    return Fail(FileError("open", path, err));
  }
  return f;
}

Result<std::string> ReadWholeFile(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    Error e = FileError("open", path, err);
    // The message keeps the C library wording, while the wrapped error adds ErrorKind::kNotFound
    // for callers testing with Is.
    if (err == ENOENT) e = Error::Wrapping(e.message(), Error("file does not exist", ErrorKind::kNotFound));
    return Fail(std::move(e));
  }
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(FileError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<fs::path> KeepDamagedFile(const fs::path& path) {
  const std::string stem = path.string() + ".damaged";
  // Tries path.damaged, then path.damaged-2 up to -1000; RENAME_NOREPLACE makes a taken name fail
  // with EEXIST instead of being overwritten.
  for (int n = 1; n <= 1000; ++n) {
    const fs::path aside = n == 1 ? fs::path(stem) : fs::path(fmt::format("{}-{}", stem, n));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno == EEXIST) continue;
    // EINVAL or ENOSYS means the flag or call is unsupported; any other error, such as ENOENT for
    // a missing path, is returned.
    if (errno != EINVAL && errno != ENOSYS) return Fail(FileError("rename", path, errno));
    // A file system without a no-replace rename: a new link (which never replaces), then the
    // old name goes.
    if (::link(path.c_str(), aside.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return Fail(FileError("link", aside, errno));
    }
    // If the old name cannot be removed, the new link is dropped so the file stays under its
    // original name only.
    if (::unlink(path.c_str()) != 0) {
      int err = errno;
      ::unlink(aside.c_str());
      return Fail(FileError("remove", path, err));
    }
    return aside;
  }
  return Fail(fmt::format("keep {} aside: no free name", path.string()));
}

}  // namespace vx::platform
