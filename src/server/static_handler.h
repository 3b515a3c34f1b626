// Serving the interface's files from the catch-all route "/".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "net/http_server.h"
#include "server/file_tree.h"

namespace vx::server {

class staticHandler {
 public:
  // root: the served tree. Assets under "/_next/" go to a plain static-file server when the
  // tree has a "_next" folder.
  explicit staticHandler(std::shared_ptr<FileTree> root);
  void ServeHTTP(net::Request& req, net::Response& resp) const;

 private:
  std::shared_ptr<FileTree> root_;
};

// FrontendDir not empty: that folder on disk; empty: the program's own files.
staticHandler newStaticHandler(const std::string& frontendDir);

// A plain static-file server over a tree (folder index, folder listing, folder redirect,
// 404 "404 page not found"), serving req.path.
void serveFileServer(const FileTree& tree, net::Request& req, net::Response& resp);

// Serves one file's content: type by extension or sniffing, Content-Length, byte ranges,
// If-Modified-Since, Last-Modified when the file has a time. HEAD is left to the listener.
void serveContent(const net::Request& req, net::Response& resp, std::string_view name, std::string data,
                  std::optional<std::time_t> modTime);

// Content type for a file name's extension; empty when unknown.
std::string typeByExtension(std::string_view name);
// Content type from the first 512 bytes.
std::string detectContentType(std::string_view data);

}  // namespace vx::server
