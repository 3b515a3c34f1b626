/*
 * Turns errno values into message text, and into Error values of kind kErrno that carry the code.
 */
#include "common/syserror.h"

#include <cctype>
#include <cstring>

namespace vx {

std::string ErrnoText(int err, ErrnoWording wording) {
  char buf[256];
  // GNU strerror_r: returns the text, which may or may not live in buf.
  std::string text = strerror_r(err, buf, sizeof buf);
  if (wording == ErrnoWording::kLowerCase && !text.empty()) {
    // Only the first character is lowered, e.g. "No such file or directory" becomes "no such file
    // or directory".
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error ErrnoError(std::string_view what, int err, ErrnoWording wording) {
  std::string msg(what);
  msg.append(": ").append(ErrnoText(err, wording));
  return Error(std::move(msg), ErrorKind::kErrno, err);
}

Error PathError(std::string_view op, const std::filesystem::path& path, int err, ErrnoWording wording) {
  std::string msg(op);
  // The message is the op, a space, the path, then ": " and the errno text.
  msg.append(" ").append(path.string()).append(": ").append(ErrnoText(err, wording));
  return Error(std::move(msg), ErrorKind::kErrno, err);
}

}  // namespace vx
