/*
 * Sets up a user and mount namespace with unshare and the /proc/self mapping files, then mounts,
 * fills and removes a small tmpfs with plain system calls. Each step returns or stores a message
 * naming the failed call and errno's text, and "" means success.
 */
#include "tests/support/mount_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

namespace vx::testing {
namespace {

// Writes one of the /proc/self files that set up a user namespace.
std::string WriteProc(const char* file, std::string_view text) {
  int fd = ::open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return fmt::format("open {}: {}", file, std::strerror(errno));
  const ssize_t n = ::write(fd, text.data(), text.size());
  // Saved before close, which may change errno.
  const int err = errno;
  ::close(fd);
  // A short write counts as a failure too.
  if (n != static_cast<ssize_t>(text.size())) return fmt::format("write {}: {}", file, std::strerror(err));
  return "";
}

}  // namespace

std::string EnterMountNamespace() {
  // Read before unshare, because inside the new user namespace the ids are unmapped until the map
  // files are written.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    return fmt::format("no user and mount namespace here (unshare: {})", std::strerror(errno));
  }
  // setgroups has to be denied before this process may write gid_map; "uid uid 1" maps exactly one
  // id, the user's own, onto itself.
  for (const auto& [file, text] : {std::pair{"/proc/self/setgroups", std::string("deny")},
                                   std::pair{"/proc/self/uid_map", fmt::format("{} {} 1", uid, uid)},
                                   std::pair{"/proc/self/gid_map", fmt::format("{} {} 1", gid, gid)}}) {
    if (std::string why = WriteProc(file, text); !why.empty()) return why;
  }
  // Recursively private, so mounts made in here do not spread to the namespace outside.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return fmt::format("make mounts private: {}", std::strerror(errno));
  }
  return "";
}

SmallTmpfs::SmallTmpfs(size_t bytes) {
  // mkdtemp replaces the XXXXXX in place, so tmpl becomes the folder's path.
  std::string tmpl = (std::filesystem::temp_directory_path() / "vx-tmpfs-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    error_ = fmt::format("mkdtemp: {}", std::strerror(errno));
    return;
  }
  path_ = tmpl;
  const std::string opts = fmt::format("size={},mode=0700,uid={},gid={}", bytes, ::getuid(), ::getgid());
  if (::mount("vx-test-tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()) != 0) {
    error_ = fmt::format("mount tmpfs: {}", std::strerror(errno));
    return;
  }
  mounted_ = true;
}

SmallTmpfs::~SmallTmpfs() {
  // A lazy detach, so the unmount goes ahead even while files in it are open.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

void SmallTmpfs::Fill(size_t leave) {
  int fd = ::open((path_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const std::string block(page, 'f');
  // Whole pages first, then byte by byte into the last one.
  for (size_t chunk : {block.size(), size_t{1}}) {
    // Each pass writes until a write fails for lack of room; the 1-byte pass fills what is left of
    // the last page.
    while (::write(fd, block.data(), chunk) > 0) {
    }
  }
  const off_t size = ::lseek(fd, 0, SEEK_END);
  // leave 10000 with 4096-byte pages gives back 8192; leave under one page gives back nothing.
  const off_t give = static_cast<off_t>(leave / page * page);
  // Cutting the end of the filler off frees those pages for the test's own writes.
  if (give > 0 && size >= give) (void)::ftruncate(fd, size - give);
  ::close(fd);
}

void SmallTmpfs::Free() { ::unlink((path_ / ".filler").c_str()); }

}  // namespace vx::testing
