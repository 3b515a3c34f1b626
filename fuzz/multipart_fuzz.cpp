// The multipart/form-data writer (speech uploads): field names, file names, content types,
// values and file data of any bytes. The body is read back part by part: every part comes
// back with its name (and file name and type, line breaks percent-encoded), in order, with its
// data unchanged.
// Input: a list of parts, each [kind][n1][n2][n3] then a name of n1 bytes, a file name of n2
// bytes, a content type of n3 bytes and the data up to the next 0xFF 0x00 pair (or the end).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"

namespace {

struct Part {
  bool file = false;
  std::string name, filename, type, data;
};

std::string Take(std::string_view& in, size_t n) {
  n = std::min(n, in.size());
  std::string out(in.substr(0, n));
  in.remove_prefix(n);
  return out;
}

std::vector<Part> Parts(std::string_view in) {
  std::vector<Part> parts;
  while (in.size() >= 4 && parts.size() < 16) {
    Part p;
    p.file = in[0] & 1;
    const size_t n1 = static_cast<uint8_t>(in[1]) % 32, n2 = static_cast<uint8_t>(in[2]) % 32,
                 n3 = static_cast<uint8_t>(in[3]) % 32;
    in.remove_prefix(4);
    p.name = Take(in, n1);
    p.filename = Take(in, n2);
    p.type = Take(in, n3);
    const size_t end = in.find(std::string_view("\xff\x00", 2));
    p.data = Take(in, end);
    if (end != std::string_view::npos) in.remove_prefix(2);
    parts.push_back(std::move(p));
  }
  return parts;
}

// What a header value becomes: line breaks percent-encoded.
std::string Encoded(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out.push_back(c);
  }
  return out;
}

// The quoted parameters of a Content-Disposition value ("form-data; name=\"...\"; ..."), read
// in order and unescaped; aborts on anything else.
std::vector<std::pair<std::string, std::string>> Params(std::string_view d) {
  if (!d.starts_with("form-data")) std::abort();
  d.remove_prefix(9);
  std::vector<std::pair<std::string, std::string>> out;
  while (!d.empty()) {
    if (!d.starts_with("; ")) std::abort();
    d.remove_prefix(2);
    const size_t eq = d.find("=\"");
    if (eq == std::string_view::npos) std::abort();
    std::string key(d.substr(0, eq)), value;
    size_t i = eq + 2;
    for (; i < d.size() && d[i] != '"'; ++i) {
      if (d[i] == '\\' && i + 1 < d.size()) ++i;
      value.push_back(d[i]);
    }
    if (i == d.size()) std::abort();  // unterminated
    d.remove_prefix(i + 1);
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = Parts(std::string_view(reinterpret_cast<const char*>(data), size));
  vx::net::MultipartWriter w;
  for (const auto& p : parts) {
    if (p.file) w.AddFile(p.name, p.filename, p.data, p.type);
    else w.AddField(p.name, p.data);
  }
  const std::string delim = "--" + w.Boundary();
  // The boundary is random, so no real data holds it; the fuzzer learns it from this target's
  // own comparisons, though, and data that holds it cannot be read back by anyone.
  for (const auto& p : parts) {
    if (p.data.find(w.Boundary()) != std::string::npos) return 0;
  }
  const std::string body = w.Finish();

  // Read it back.
  std::string_view rest = body;
  if (!rest.starts_with(delim)) std::abort();
  rest.remove_prefix(delim.size());
  const std::string sep = "\r\n" + delim;
  for (const auto& p : parts) {
    if (!rest.starts_with("\r\n")) std::abort();
    rest.remove_prefix(2);
    const size_t end = rest.find(sep);
    if (end == std::string_view::npos) std::abort();
    std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end + sep.size());
    const size_t headEnd = part.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) std::abort();
    std::string_view head = part.substr(0, headEnd + 2);
    if (part.substr(headEnd + 4) != p.data) std::abort();
    std::string disposition, type;
    int lines = 0;
    while (!head.empty()) {
      const size_t eol = head.find("\r\n");
      const std::string_view line = head.substr(0, eol);
      head.remove_prefix(eol + 2);
      ++lines;
      if (line.starts_with("Content-Disposition: ")) disposition = line.substr(21);
      else if (line.starts_with("Content-Type: ")) type = line.substr(14);
      else std::abort();  // a header the writer never wrote
    }
    if (lines != (p.file ? 2 : 1)) std::abort();
    const auto params = Params(disposition);
    if (params.size() != (p.file ? 2u : 1u) || params[0].first != "name" || params[0].second != Encoded(p.name)) {
      std::abort();
    }
    if (p.file && (params[1].first != "filename" || params[1].second != Encoded(p.filename) || type != Encoded(p.type))) {
      std::abort();
    }
  }
  if (rest != "--\r\n") std::abort();
  return 0;
}
