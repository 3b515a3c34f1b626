// The Linux release installer: a small program that carries the application and the updater
// program in a payload appended to itself (packaging/make-installer), and installs both into a
// folder.
//
//   vernalux-<version>-linux-<arch>-installer [/VERYSILENT] [/SUPPRESSMSGBOXES] [/NORESTART] [/SP-] [/DIR=<folder>]
//
// The switches are those of the Windows installer, so the updater runs both the same way
// (letter case is ignored, as there). /DIR= names the install folder, created with its parents
// when missing; a silent run (/VERYSILENT) must name it. Without /DIR= and without /VERYSILENT
// the folder is the per-user install location: "Programs/Vernalux" in $LOCALAPPDATA, else
// $XDG_DATA_HOME, else ~/.local/share. /SUPPRESSMSGBOXES, /NORESTART and /SP- change nothing
// (this installer shows no window and never restarts anything). Any other argument is a usage
// error.
//
// Exit status: 0 installed; 1 the installer is damaged or installing failed (nothing
// half-written is left: each program is written under a temporary name in the folder, synced,
// given mode 0755 and then renamed over the old one; the temporary files are removed on
// failure; a damaged payload is found before the folder is touched); 2 usage error.
//
// Payload layout (integers little-endian), at the end of the file before the publisher
// signature trailer when it carries one (appupdate/signature_trailer.h):
//
//   entry data...            each program's bytes, one after the other
//   index                    per entry: u16 name length, name, u64 offset, u64 size, SHA-256 (32 bytes)
//   footer (40 bytes)        u64 index offset, u64 index size, u64 payload size, "VERNALUX-INST-V1"
//
// Offsets count from the payload's first byte; the payload size includes the footer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appupdate/signature_trailer.h"

namespace {

constexpr std::string_view kPayloadMagic = "VERNALUX-INST-V1";
constexpr uint64_t kFooterBytes = 8 + 8 + 8 + 16;
// The programs the installer must carry, each exactly once.
constexpr std::string_view kPrograms[] = {"vernalux", "vernalux-updater"};

struct Entry {
  std::string name;
  uint64_t offset = 0;  // from the start of the file
  uint64_t size = 0;
  std::string sha256;   // raw 32 bytes
};

struct Options {
  bool silent = false;
  std::optional<std::string> dir;
};

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void Complain(const std::string& text) { std::fprintf(stderr, "vernalux installer: %s\n", text.c_str()); }

std::string Errno(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

uint64_t LE64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool ReadAt(int fd, void* buf, size_t n, uint64_t at) {
  auto* out = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t got = ::pread(fd, out, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
    at += static_cast<uint64_t>(got);
  }
  return true;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The command line; nullopt (after saying why) for a usage error.
std::optional<Options> ParseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (EqualsIgnoringCase(a, "/VERYSILENT")) {
      o.silent = true;
    } else if (EqualsIgnoringCase(a, "/SUPPRESSMSGBOXES") || EqualsIgnoringCase(a, "/NORESTART") ||
               EqualsIgnoringCase(a, "/SP-")) {
      // Nothing to suppress or skip here.
    } else if (a.size() >= 5 && EqualsIgnoringCase(a.substr(0, 5), "/DIR=")) {
      if (a.size() == 5) {
        Complain("/DIR= needs a folder");
        return std::nullopt;
      }
      o.dir = std::string(a.substr(5));
    } else {
      Complain("unknown argument: " + std::string(a));
      return std::nullopt;
    }
  }
  if (o.silent && !o.dir) {
    Complain("a silent install needs /DIR=<folder>");
    return std::nullopt;
  }
  return o;
}

// The per-user install location.
std::optional<std::string> DefaultDir() {
  auto absolute = [](const char* v) -> const char* { return v != nullptr && v[0] == '/' ? v : nullptr; };
  std::string base;
  if (const char* v = std::getenv("LOCALAPPDATA"); v != nullptr && v[0] != '\0') {
    base = v;
  } else if (const char* x = absolute(std::getenv("XDG_DATA_HOME"))) {
    base = x;
  } else if (const char* h = absolute(std::getenv("HOME"))) {
    base = std::string(h) + "/.local/share";
  } else {
    return std::nullopt;
  }
  return base + "/Programs/Vernalux";
}

// SHA-256 of [offset, offset+size) of fd; empty on a read failure.
std::string HashRange(int fd, uint64_t offset, uint64_t size) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
  std::vector<unsigned char> buf(1 << 16);
  while (size > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, buf.size()));
    if (!ReadAt(fd, buf.data(), n, offset)) return {};
    EVP_DigestUpdate(ctx.get(), buf.data(), n);
    offset += n;
    size -= n;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return std::string(reinterpret_cast<const char*>(md), len);
}

// Finds and checks the payload: the footer, the index, each program's hash. Nothing is written.
std::optional<std::vector<Entry>> ReadPayload(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  uint64_t end = static_cast<uint64_t>(st.st_size);
  const uint64_t trailer = vx::appupdate::kPublisherTrailerBytes;
  if (end >= trailer) {
    char magic[16];
    if (!ReadAt(fd, magic, sizeof magic, end - 16)) return std::nullopt;
    if (std::string_view(magic, sizeof magic) == vx::appupdate::kPublisherTrailerMagic) end -= trailer;
  }
  if (end < kFooterBytes) return std::nullopt;
  unsigned char footer[kFooterBytes];
  if (!ReadAt(fd, footer, sizeof footer, end - kFooterBytes)) return std::nullopt;
  if (std::string_view(reinterpret_cast<const char*>(footer) + 24, 16) != kPayloadMagic) return std::nullopt;
  const uint64_t indexOffset = LE64(footer), indexSize = LE64(footer + 8), payloadSize = LE64(footer + 16);
  if (payloadSize > end || payloadSize < kFooterBytes || indexSize > payloadSize - kFooterBytes ||
      indexOffset != payloadSize - kFooterBytes - indexSize || indexSize > (1u << 16)) {
    return std::nullopt;
  }
  const uint64_t start = end - payloadSize;
  std::string index(indexSize, '\0');
  if (!ReadAt(fd, index.data(), index.size(), start + indexOffset)) return std::nullopt;

  std::vector<Entry> entries;
  size_t at = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(index.data());
  while (at < index.size()) {
    if (index.size() - at < 2) return std::nullopt;
    const size_t nameLen = p[at] | (static_cast<size_t>(p[at + 1]) << 8);
    at += 2;
    if (index.size() - at < nameLen + 8 + 8 + 32) return std::nullopt;
    Entry e;
    e.name = index.substr(at, nameLen);
    at += nameLen;
    const uint64_t offset = LE64(p + at), size = LE64(p + at + 8);
    at += 16;
    e.sha256 = index.substr(at, 32);
    at += 32;
    if (offset > indexOffset || size > indexOffset - offset) return std::nullopt;
    e.offset = start + offset;
    e.size = size;
    entries.push_back(std::move(e));
  }
  // Exactly the programs expected, each once.
  if (entries.size() != std::size(kPrograms)) return std::nullopt;
  for (std::string_view name : kPrograms) {
    if (std::count_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; }) != 1) {
      return std::nullopt;
    }
  }
  for (const Entry& e : entries) {
    if (HashRange(fd, e.offset, e.size) != e.sha256) return std::nullopt;
  }
  return entries;
}

// Creates `dir` and its missing parents (mode 0755).
bool MakeDirs(const std::string& dir) {
  std::string path;
  size_t pos = 0;
  while (pos <= dir.size()) {
    size_t slash = dir.find('/', pos);
    if (slash == std::string::npos) slash = dir.size();
    path = dir.substr(0, slash);
    pos = slash + 1;
    if (path.empty()) continue;
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      Complain(Errno("create", path));
      return false;
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    Complain(dir + " is not a folder");
    return false;
  }
  return true;
}

// Copies one program into a new temporary file in `dir`, checks the bytes again on the way,
// syncs it and gives it mode 0755; returns the temporary path, or empty after removing it.
std::string WriteTemporary(int self, const Entry& e, const std::string& dir) {
  std::string tmp = dir + "/." + e.name + ".install-XXXXXX";
  Fd out(::mkostemp(tmp.data(), O_CLOEXEC));
  if (out.fd < 0) {
    Complain(Errno("create a file in", dir));
    return {};
  }
  bool ok = true;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  std::vector<unsigned char> buf(1 << 16);
  uint64_t offset = e.offset, left = e.size;
  while (ok && left > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
    if (!ReadAt(self, buf.data(), n, offset)) {
      Complain("cannot read the installer's payload");
      ok = false;
      break;
    }
    EVP_DigestUpdate(ctx.get(), buf.data(), n);
    size_t done = 0;
    while (done < n) {
      ssize_t w = ::write(out.fd, buf.data() + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        Complain(Errno("write", tmp));
        ok = false;
        break;
      }
      done += static_cast<size_t>(w);
    }
    offset += n;
    left -= n;
  }
  if (ok) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    if (std::string_view(reinterpret_cast<const char*>(md), len) != e.sha256) {
      Complain("the installer changed while installing");
      ok = false;
    }
  }
  if (ok && ::fchmod(out.fd, 0755) != 0) {
    Complain(Errno("chmod", tmp));
    ok = false;
  }
  if (ok && ::fsync(out.fd) != 0) {
    Complain(Errno("sync", tmp));
    ok = false;
  }
  const int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0 && ok) {
    Complain(Errno("close", tmp));
    ok = false;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return {};
  }
  return tmp;
}

int Install(const Options& o) {
  std::string dir;
  if (o.dir) {
    dir = *o.dir;
  } else if (auto d = DefaultDir()) {
    dir = *d;
  } else {
    Complain("no install folder: set HOME or give /DIR=<folder>");
    return 1;
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.front() != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      Complain(std::string("cannot find the working folder: ") + std::strerror(errno));
      return 1;
    }
    dir = std::string(cwd) + "/" + dir;
  }

  Fd self(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  if (self.fd < 0) {
    Complain(Errno("open", "/proc/self/exe"));
    return 1;
  }
  auto entries = ReadPayload(self.fd);
  if (!entries) {
    Complain("the installer is damaged or incomplete; download it again");
    return 1;
  }
  if (!o.silent) std::printf("Installing Vernalux into %s\n", dir.c_str());
  if (!MakeDirs(dir)) return 1;

  std::vector<std::pair<std::string, std::string>> written;  // temporary, final
  auto removeTemporaries = [&] {
    for (const auto& [tmp, final] : written) ::unlink(tmp.c_str());
  };
  for (std::string_view name : kPrograms) {
    const Entry& e = *std::find_if(entries->begin(), entries->end(), [&](const Entry& x) { return x.name == name; });
    std::string tmp = WriteTemporary(self.fd, e, dir);
    if (tmp.empty()) {
      removeTemporaries();
      return 1;
    }
    written.emplace_back(std::move(tmp), dir + "/" + e.name);
  }
  // A folder in a program's place would stop its rename half-way: refuse before the first.
  for (const auto& [tmp, final] : written) {
    struct stat st {};
    if (::lstat(final.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      Complain(final + " is a folder");
      removeTemporaries();
      return 1;
    }
  }
  for (size_t i = 0; i < written.size(); ++i) {
    if (::rename(written[i].first.c_str(), written[i].second.c_str()) != 0) {
      Complain(Errno("rename into place", written[i].second));
      for (size_t j = i; j < written.size(); ++j) ::unlink(written[j].first.c_str());
      return 1;
    }
  }
  // The renames themselves reach the disk.
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd >= 0) ::fsync(folder.fd);
  if (!o.silent) std::printf("Vernalux is installed: %s/vernalux\n", dir.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = ParseArgs(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s [/VERYSILENT] [/SUPPRESSMSGBOXES] [/NORESTART] [/SP-] [/DIR=<folder>]\n",
                 argc > 0 ? argv[0] : "vernalux-installer");
    return 2;
  }
  return Install(*options);
}
