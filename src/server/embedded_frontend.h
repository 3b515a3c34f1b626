// The interface's built files, compiled into the program by the build (a generated source).
#pragma once

#include <span>
#include <string_view>

namespace vx::server::embedded {

struct File {
  std::string_view path;  // relative to the "embedded_frontend" folder, "/"-separated
  std::string_view data;
};

std::span<const File> Files();

}  // namespace vx::server::embedded
