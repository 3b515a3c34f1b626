// System call failures as errors: the text for an errno value and the "<step>: <text>" and
// "<op> <path>: <text>" errors built from it, each of kind ErrorKind::kErrno with the errno value as code.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vx {


// How an errno value is worded.
enum class ErrnoWording {
  kLowerCase,  // "no such file or directory": the usual form of error texts here
  kSystem,     // "No such file or directory": the C library's own text
};

// The text for an errno value; an unknown value gives "unknown error N".
std::string ErrnoText(int err, ErrnoWording wording = ErrnoWording::kLowerCase);

// "<what>: <text>" ("listen tcp :8004: bind: address already in use").
Error ErrnoError(std::string_view what, int err, ErrnoWording wording = ErrnoWording::kLowerCase);

// "<op> <path>: <text>" ("open /x: no such file or directory").
Error PathError(std::string_view op, const std::filesystem::path& path, int err,
                ErrnoWording wording = ErrnoWording::kLowerCase);

}  // namespace vx
