/*
 * Answers requests for the interface's files out of a FileTree. staticHandler::ServeHTTP first
 * sets the caching and framing headers. It then hands "/_next/" paths to serveFileServer over the
 * "_next" subtree when that subtree exists. Any other path is matched to a file by its exact name,
 * then by its folder's index.html, then by the root index.html. File bodies reach the client
 * through serveContent, which takes the type from the extension or by sniffing the bytes, answers
 * If-Modified-Since with 304 and Range with 206 or 416, and otherwise sends the whole file with
 * 200.
 */
#include "server/static_handler.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <random>

#include <fmt/format.h>

#include "common/format.h"
#include "common/text.h"
#include "server/reply.h"
#include "server/router.h"

namespace vx::server {

namespace {

// ServeHTTP sets this before any branch, so its error, redirect and 304 replies carry it too.
constexpr std::string_view kCacheControl = "no-cache, no-store, must-revalidate";


// A ".." element between "/" or "\" separators.
bool containsDotDot(std::string_view v) {
  // Fast exit: "a..b" holds the substring but has no element equal to "..", so the loop below also
  // returns false for it.
  if (v.find("..") == std::string_view::npos) return false;
  size_t start = 0;
  // The loop runs up to i == size so that the element after the last separator is checked too. For
  // "/x/..", the elements are "", "x" and "..", so the result is true. A backslash counts as a
  // separator because paths may arrive holding one.
  for (size_t i = 0; i <= v.size(); ++i) {
    if (i == v.size() || v[i] == '/' || v[i] == '\\') {
      if (v.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

// A name as a relative reference: a ":" in its first segment would read as a scheme.
std::string relativeRef(std::string name) {
  const size_t colon = name.find(':');
  // find('/') returns npos when there is no slash, so any colon then counts. "a:b/" becomes
  // "./a:b/", while "x/a:b" stays as it is because its colon comes after the slash.
  if (colon != std::string::npos && colon < name.find('/')) name.insert(0, "./");
  return name;
}

// Offset and byte count inside the file, already clamped to its size by parseRange.
struct ByteRange {
  int64_t start = 0, length = 0;
};

// Parses "bytes=a-b,c-,-n". nullopt: malformed or nothing overlaps (416).
std::optional<std::vector<ByteRange>> parseRange(std::string_view s, int64_t size, bool& noOverlap) {
  // Reset first so that the caller can tell a malformed header, where this stays false, from one
  // whose ranges all lie past the end.
  noOverlap = false;
  constexpr std::string_view prefix = "bytes=";
  if (!s.starts_with(prefix)) return std::nullopt;
  s.remove_prefix(prefix.size());
  std::vector<ByteRange> out;
  bool anyNoOverlap = false;
  // Accepts only a whole, non-empty decimal field. A trailing character, an overflow or a leading
  // "-" with v < 0 all fail.
  auto num = [](std::string_view t, int64_t& v) {
    if (t.empty()) return false;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    return ec == std::errc() && p == t.data() + t.size() && v >= 0;
  };
  while (!s.empty()) {
    size_t comma = s.find(',');
    std::string_view ra = s.substr(0, comma);
    // The last element, which has no comma, leaves s empty and ends the loop.
    s = comma == std::string_view::npos ? std::string_view() : s.substr(comma + 1);
    while (!ra.empty() && (ra.front() == ' ' || ra.front() == '\t')) ra.remove_prefix(1);
    while (!ra.empty() && (ra.back() == ' ' || ra.back() == '\t')) ra.remove_suffix(1);
    // Empty elements, as in "bytes=0-1,,4-5", are skipped rather than rejected.
    if (ra.empty()) continue;
    size_t dash = ra.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view a = ra.substr(0, dash), b = ra.substr(dash + 1);
    ByteRange r;
    // Suffix form "-n" asks for the last n bytes. With size 19 and "-3", start is 16 and length is
    // 3. A larger n is clamped to the whole file, and "-0" counts as not overlapping.
    if (a.empty()) {
      int64_t n = 0;
      if (!num(b, n)) return std::nullopt;
      if (n == 0) {
        anyNoOverlap = true;
        continue;
      }
      n = std::min(n, size);
      r.start = size - n;
      r.length = n;
    } else {
      int64_t i = 0;
      if (!num(a, i)) return std::nullopt;
      // A start at or past the end is skipped, not fatal, so "bytes=1000-,0-1" still yields 0-1.
      if (i >= size) {
        anyNoOverlap = true;
        continue;
      }
      r.start = i;
      if (b.empty()) {
        r.length = size - i;
      } else {
        int64_t j = 0;
        if (!num(b, j) || i > j) return std::nullopt;
        // An end past the file is clamped. With size 19 and "5-100", j becomes 18 and the length
        // is 14.
        if (j >= size) j = size - 1;
        r.length = j - i + 1;
      }
    }
    out.push_back(r);
  }
  // nullopt with noOverlap set only when nothing was kept and some element lay past the end. A
  // bare "bytes=" returns an empty vector, which serveContent answers with the whole file.
  if (out.empty() && anyNoOverlap) {
    noOverlap = true;
    return std::nullopt;
  }
  return out;
}

}  // namespace

// The dot must come after the last slash, so "a.b/c" gets no type.
std::string typeByExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  // Searched linearly. The size 24 must match the entries listed, since more initializers than
  // elements fail to compile.
  static const std::array<std::pair<std::string_view, std::string_view>, 24> kTypes = {{
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"}, {".json", "application/json"},
      {".map", "application/json"}, {".png", "image/png"},
      {".svg", "image/svg+xml"}, {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"}, {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
      {".webp", "image/webp"}, {".avif", "image/avif"},
      {".woff", "font/woff"}, {".woff2", "font/woff2"},
      {".ttf", "font/ttf"}, {".otf", "font/otf"},
      {".wasm", "application/wasm"}, {".xml", "text/xml; charset=utf-8"},
      {".pdf", "application/pdf"}, {".webmanifest", "application/manifest+json"},
  }};
  // The substring keeps the dot and is lowercased, so "a/b.JSON" looks up ".json".
  const std::string ext = ToLowerASCII(name.substr(dot));
  for (const auto& [e, t] : kTypes) {
    if (e == ext) return std::string(t);
  }
  return {};
}

std::string detectContentType(std::string_view data) {
  // Only the first 512 bytes are examined, whatever the file's size.
  data = data.substr(0, std::min<size_t>(data.size(), 512));
  auto starts = [&](std::string_view sig) { return data.starts_with(sig); };
  if (starts("\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (starts("\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (starts("\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
  // Leading whitespace is skipped, and then 16 bytes are lowercased, so "  <!DOCTYPE html>" is
  // matched by the lowercase table. The raw-byte checks above run before this skipping.
  size_t ws = 0;
  while (ws < data.size() && std::string_view("\t\n\x0c\r ").find(data[ws]) != std::string_view::npos) ++ws;
  const std::string head = ToLowerASCII(data.substr(ws, 16));
  static constexpr std::string_view kHtml[] = {"<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div",
                                               "<font", "<table", "<a", "<style", "<title", "<b", "<body", "<br",
                                               "<p", "<!--"};
  for (std::string_view sig : kHtml) {
    // The tag must be followed by a space or '>', so "<b" does not match "<body" or "<br>", and
    // those reach their own entries. "<!doctype html" is 14 bytes, so it fits in the 16-byte head
    // with room for that next byte.
    if (head.starts_with(sig) && head.size() > sig.size() && (head[sig.size()] == ' ' || head[sig.size()] == '>'))
      return "text/html; charset=utf-8";
  }
  if (head.starts_with("<?xml")) return "text/xml; charset=utf-8";
  if (starts("%PDF-")) return "application/pdf";
  if (starts("\x89PNG\x0D\x0A\x1A\x0A")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  // Needs 14 bytes because bytes 8 to 13 are compared.
  if (data.size() >= 14 && starts("RIFF") && data.substr(8, 6) == "WEBPVP") return "image/webp";
  if (starts(std::string_view("\x00\x00\x01\x00", 4)) || starts(std::string_view("\x00\x00\x02\x00", 4)))
    return "image/x-icon";
  if (starts(std::string_view("\x00\x61\x73\x6D", 4))) return "application/wasm";
  if (starts("wOFF")) return "font/woff";
  if (starts("wOF2")) return "font/woff2";
  // Any of these control bytes makes the data binary; tab, LF, FF, CR and 0x1B are allowed. Empty
  // data falls through to text/plain.
  for (unsigned char c : data) {
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

void serveContent(const net::Request& req, net::Response& resp, std::string_view name, std::string data,
                  std::optional<std::time_t> modTime) {
  // Conditional and range handling apply only to GET and HEAD. Other methods get the full 200
  // reply.
  const bool getOrHead = req.method == "GET" || req.method == "HEAD";
  // Set before the 304 check, so a 304 also carries it.
  if (modTime) resp.Set("Last-Modified", net::HttpDate(*modTime));
  if (modTime && getOrHead) {
    if (const std::string* ims = req.Header("If-Modified-Since")) {
      // Not modified when the file's time is at or before the client's date. With a 2001 date and
      // a newer file, the reply is 200.
      if (auto t = net::ParseHttpDate(*ims); t && *modTime <= *t) {
        // A 304 carries no body, so its type and length headers are dropped.
        resp.Del("Content-Type");
        resp.Del("Content-Length");
        resp.status = 304;
        resp.body.clear();
        return;
      }
    }
  }
  // The extension wins, and sniffing is used only when it gives nothing. "notes" has no extension,
  // so its bytes decide.
  std::string ctype = typeByExtension(name);
  if (ctype.empty()) ctype = detectContentType(data);
  resp.Set("Accept-Ranges", "bytes");
  const int64_t size = static_cast<int64_t>(data.size());
  const std::string* rangeHdr = getOrHead ? req.Header("Range") : nullptr;
  if (rangeHdr != nullptr) {
    bool noOverlap = false;
    auto ranges = parseRange(*rangeHdr, size, noOverlap);
    if (!ranges) {
      resp.Set("Content-Range", fmt::format("bytes */{}", size));
      writeError(resp, 416, noOverlap ? "invalid range: failed to overlap" : "invalid range");
      return;
    }
    int64_t sum = 0;
    for (const auto& r : *ranges) sum += r.length;
    // For example, "bytes=0-6" on a 19-byte file gives "bytes 0-6/19" and the first 7 bytes.
    if (ranges->size() == 1) {
      const ByteRange r = ranges->front();
      resp.Set("Content-Range", fmt::format("bytes {}-{}/{}", r.start, r.start + r.length - 1, size));
      resp.Set("Content-Type", ctype);
      resp.Set("Content-Length", std::to_string(r.length));
      resp.status = 206;
      resp.body = data.substr(static_cast<size_t>(r.start), static_cast<size_t>(r.length));
      return;
    }
    if (ranges->size() > 1 && sum <= size) {
      // A random 32-hex-digit boundary is unlikely to occur inside the file's bytes.
      std::mt19937_64 rng{std::random_device{}()};
      const std::string boundary = fmt::format("{:016x}{:016x}", rng(), rng());
      std::string body;
      for (size_t i = 0; i < ranges->size(); ++i) {
        const ByteRange& r = (*ranges)[i];
        // Every part after the first opens with CRLF, then the delimiter, its own Content-Range
        // and Content-Type, a blank line and the bytes. The closing delimiter follows the loop.
        body += fmt::format("{}--{}\r\nContent-Range: bytes {}-{}/{}\r\nContent-Type: {}\r\n\r\n", i == 0 ? "" : "\r\n",
                            boundary, r.start, r.start + r.length - 1, size, ctype);
        body.append(data, static_cast<size_t>(r.start), static_cast<size_t>(r.length));
      }
      body += fmt::format("\r\n--{}--\r\n", boundary);
      resp.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
      resp.Set("Content-Length", std::to_string(body.size()));
      resp.status = 206;
      resp.body = std::move(body);
      return;
    }
    // Ranges that add up to more than the file: the whole file.
  }
  // Reached with no Range header, with a Range parsed to no ranges, or with ranges adding up to
  // more than the file.
  resp.Set("Content-Type", ctype);
  resp.Set("Content-Length", std::to_string(data.size()));
  resp.status = 200;
  resp.body = std::move(data);
}

void serveFileServer(const FileTree& tree, net::Request& req, net::Response& resp) {
  std::string upath = req.path;
  // A leading slash is added, because the "/_next/" caller passes the path with its prefix
  // stripped.
  if (!upath.starts_with('/')) upath.insert(upath.begin(), '/');
  if (upath.ends_with("/index.html")) {
    redirectTo(req, resp, "./");
    return;
  }
  std::string name = cleanPath(upath);
  // The trailing slash is dropped and the leading one removed, with the root becoming ".". So
  // "/static/chunks/" is looked up as "static/chunks".
  if (name.size() > 1 && name.back() == '/') name.pop_back();
  name = name == "/" ? "." : name.substr(1);
  auto st = tree.Stat(name);
  if (!st) {
    writeError(resp, 404, "404 page not found");
    return;
  }
  // Last element, ignoring trailing slashes. "/static/chunks/app.js/" gives "app.js".
  auto base = [](std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    size_t s = p.rfind('/');
    return std::string(s == std::string_view::npos ? p : p.substr(s + 1));
  };
  if (st->isDir) {
    if (!upath.ends_with('/')) {
      // Relative, so it resolves under whatever prefix the client used. "/_next/static" becomes
      // "static/".
      redirectTo(req, resp, relativeRef(base(upath) + "/"));
      return;
    }
    const std::string index = name == "." ? "index.html" : name + "/index.html";
    if (auto ist = tree.Stat(index); ist && !ist->isDir) {
      auto data = tree.ReadFile(index);
      if (!data) {
        writeError(resp, 500, "500 Internal Server Error");
        return;
      }
      // The index is served under its own name, so ".html" decides its type.
      serveContent(req, resp, index, std::move(*data), ist->modTime);
      return;
    }
    std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    for (const auto& [entry, isDir] : tree.List(name)) {
      const std::string shown = entry + (isDir ? "/" : "");
      // The href is path-escaped and then HTML-escaped, and the text is only HTML-escaped. "a
      // b.txt" shows as is and links to "a%20b.txt".
      body += fmt::format("<a href=\"{}\">{}</a>\n", HTMLEscape(escapePath(relativeRef(shown))), HTMLEscape(shown));
    }
    body += "</pre>\n";
    resp.Set("Content-Type", "text/html; charset=utf-8");
    resp.status = 200;
    resp.body = std::move(body);
    return;
  }
  if (upath.ends_with('/')) {
    // A file asked with a trailing slash goes back up to its own name. "chunks/app.js/" becomes
    // "../app.js".
    redirectTo(req, resp, "../" + base(upath));
    return;
  }
  auto data = tree.ReadFile(name);
  if (!data) {
    writeError(resp, 404, "404 page not found");
    return;
  }
  serveContent(req, resp, name, std::move(*data), st->modTime);
}

staticHandler::staticHandler(std::shared_ptr<FileTree> root) : root_(std::move(root)) {}

staticHandler newStaticHandler(const std::string& frontendDir) {
  // An empty string selects the embedded tree instead of a folder on disk.
  if (!frontendDir.empty()) return staticHandler(diskTree(frontendDir));
  return staticHandler(embeddedFrontend());
}

void staticHandler::ServeHTTP(net::Request& req, net::Response& resp) const {
  // These three headers are set before any check, so every later return carries them.
  resp.Set("Cache-Control", std::string(kCacheControl));
  // The interface is never shown inside another site's frame.
  resp.Set("Content-Security-Policy", "frame-ancestors 'none'");
  resp.Set("X-Frame-Options", "DENY");
  // A NUL would cut a file name short on disk.
  if (req.path.find('\0') != std::string::npos) {
    writeError(resp, 400, "invalid URL path");
    return;
  }
  // The "_next" folder is looked up per request, so a folder on disk may gain it later.
  if (req.path.starts_with("/_next/")) {
    if (auto next = subTree(root_, "_next")) {
      // Copied with the prefix removed: "/_next/static/chunks/app.js" becomes
      // "static/chunks/app.js". If there is no "_next" subtree, the request falls through to the
      // page rules below.
      net::Request sub = req;
      sub.path = req.path.substr(std::string_view("/_next/").size());
      serveFileServer(*next, sub, resp);
      return;
    }
  }
  std::string cand = req.path;
  if (cand.starts_with('/')) cand.erase(0, 1);
  // Backslashes become slashes, the outer slashes are trimmed, and the root becomes ".".
  // "/dashboard/" is looked up as "dashboard".
  std::replace(cand.begin(), cand.end(), '\\', '/');
  if (cand.ends_with('/')) cand.pop_back();
  if (cand.empty()) cand = ".";

  std::string file;
  std::optional<FileEntry> st;
  // Three tries in turn. "/dashboard" finds "dashboard/index.html", while
  // "/dashboard/unknown-page" finds neither a file nor a folder index and gets the root
  // index.html.
  if (auto s = root_->Stat(cand); s && !s->isDir) {
    file = cand;
    st = s;
  } else if (auto is = root_->Stat(cand == "." ? "index.html" : cand + "/index.html"); is && !is->isDir) {
    file = cand == "." ? "index.html" : cand + "/index.html";
    st = is;
  } else if (auto rs = root_->Stat("index.html"); rs && !rs->isDir) {
    file = "index.html";
    st = rs;
  } else {
    // Without a root index.html every path gets this JSON body with status 200.
    writeJSON(resp, 200, Json{{"error", "index.html missing in frontend build"}});
    return;
  }
  // This runs after a file is chosen and on the raw path with its backslashes. So a tree with no
  // root index.html answers the JSON body even for a ".." path.
  if (containsDotDot(req.path)) {
    writeError(resp, 400, "invalid URL path");
    return;
  }
  if (req.path.ends_with("/index.html")) {
    redirectTo(req, resp, "./");
    return;
  }
  // The entry was found by Stat, so a failed read is reported as 500, not 404.
  auto data = root_->ReadFile(file);
  if (!data) {
    writeError(resp, 500, "500 Internal Server Error");
    return;
  }
  serveContent(req, resp, file, std::move(*data), st->modTime);
}

}  // namespace vx::server
