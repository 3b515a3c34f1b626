/*
 * Checks that PathError and ErrnoError word their text in both ErrnoWording forms and fall back to
 * "unknown error N" for an unrecognized value. It also checks that they keep the errno value as
 * the code of an ErrorKind::kErrno error, even after Wrap adds context.
 */
#include "common/syserror.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(SysError, WordsTheTextAndKeepsTheErrno) {
  struct Case {
    Error got;
    std::string want;
    int code;
  } cases[] = {
      {PathError("open", "/x", ENOENT), "open /x: no such file or directory", ENOENT},
      {PathError("open", "/x", ENOENT, ErrnoWording::kSystem), "open /x: No such file or directory", ENOENT},
      {ErrnoError("listen tcp :8004: bind", EADDRINUSE), "listen tcp :8004: bind: address already in use", EADDRINUSE},
      {ErrnoError("write", EPIPE, ErrnoWording::kSystem), "write: Broken pipe", EPIPE},
      {ErrnoError("read", 99999), "read: unknown error 99999", 99999},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.message(), c.want);
    // The errno is matched through Is, so a message whose words are right but whose code was lost
    // still fails here.
    EXPECT_TRUE(c.got.Is(ErrorKind::kErrno, c.code)) << c.want;
  }
  // A wrapped errno error stays findable with its code.
  EXPECT_TRUE(Wrap("save token", PathError("rename", "/t", EACCES)).Is(ErrorKind::kErrno, EACCES));
}

}  // namespace
}  // namespace vx
