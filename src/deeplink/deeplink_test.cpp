/*
 * These tests check the vernalux URL scheme support: turning sign-in links into session tokens,
 * building a desktop entry's Exec line, and editing mimeapps.list text, then running
 * RegisterProtocol end to end. The first three are table-driven: each case goes through the public
 * function, and the input is printed when it fails. RegisterProtocolTest points HOME,
 * XDG_DATA_HOME and XDG_CONFIG_HOME into a TempDir, so every file RegisterProtocol writes lands
 * there. The registration tests read the written files back and compare them exactly, including
 * after repeated calls.
 */
#include "deeplink/deeplink.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/scoped_env.h"

namespace vx::deeplink {
namespace {
namespace fs = std::filesystem;
using vx::testing::ReadFile;
using vx::testing::ScopedEnv;
using vx::testing::TempDir;

// The cases cover letter case in the scheme (allowed), the first token value winning, percent and
// "+" decoding in values and in keys (the to%6Ben case), and strict host, port and path. Because
// the first value wins, "token=&token=later" gives no token: the empty first value is not skipped.
// A bad escape such as %zz also gives none.
TEST(ParseSuccessToken, Links) {
  const struct {
    const char* link;
    std::optional<std::string> want;
  } cases[] = {
      {"vernalux://auth/success?token=abc", "abc"},
      {"VERNALUX://auth/success?token=abc", "abc"},
      {"VerNaLux://auth/success?token=abc", "abc"},
      {"vernalux://auth/success?token=first&token=second", "first"},
      {"vernalux://auth/success?other=1&token=t2", "t2"},
      {"vernalux://auth/success?token=a%2Fb%3D%26c", "a/b=&c"},
      {"vernalux://auth/success?token=a+b%2Bc", "a b+c"},
      {"vernalux://auth/success?to%6Ben=enc", "enc"},
      {"vernalux://auth/success?token=abc#frag", "abc"},
      {"vernalux://auth/success?token=", std::nullopt},
      {"vernalux://auth/success?token", std::nullopt},
      {"vernalux://auth/success?token=&token=later", std::nullopt},
      {"vernalux://auth/success", std::nullopt},
      {"vernalux://auth/success?tokens=abc", std::nullopt},
      {"vernalux://AUTH/success?token=abc", std::nullopt},
      {"vernalux://auth:80/success?token=abc", std::nullopt},
      {"vernalux://auth/success/?token=abc", std::nullopt},
      {"vernalux://auth/Success?token=abc", std::nullopt},
      {"vernalux://auth?token=abc", std::nullopt},
      {"vernalux:auth/success?token=abc", std::nullopt},
      {"https://auth/success?token=abc", std::nullopt},
      {"vernalux://", std::nullopt},
      {"", std::nullopt},
      {"not a url at all", std::nullopt},
      {"vernalux://auth/success?token=%zz", std::nullopt},
      // An empty query that a fragment follows (read past its end by Boost.URL's own iterator).
      {"VERNALUX://auth/success?#tuth/suc2Fb%3D%26c", std::nullopt},
      {"vernalux://auth/success?#token=abc", std::nullopt},
      {"vernalux://auth/success?&token=abc", "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseSuccessToken(c.link), c.want) << c.link;
  }
}

// Each want is the text as the desktop file stores it, so escaping is applied twice over. One
// backslash in a path comes out as four, "$" comes out as \\$, and "%" comes out as "%%". Unquoted
// arguments such as /usr/bin/vernalux and --flag gain quotes. "%1" becomes a bare %u, and %u is
// appended when the command has no "%1".
TEST(DesktopExecLine, QuotesArgumentsAndPlacesTheLink) {
  const struct {
    const char* cmd;
    const char* want;  // as it stands in the desktop file
  } cases[] = {
      {R"("/opt/vernalux/vernalux" "%1")", R"("/opt/vernalux/vernalux" %u)"},
      {R"(/usr/bin/vernalux %1)", R"("/usr/bin/vernalux" %u)"},
      {R"("/home/a b/vernalux")", R"("/home/a b/vernalux" %u)"},
      {R"("/x/100%/v$x" "%1")", R"("/x/100%%/v\\$x" %u)"},
      {R"("/x/back\slash" --flag "%1")", R"("/x/back\\\\slash" "--flag" %u)"},
      {R"("/x/q\"uote" "%1")", R"("/x/q\\"uote" %u)"},
  };
  for (const auto& c : cases) {
    auto got = DesktopExecLine(c.cmd);
    ASSERT_TRUE(got.has_value()) << c.cmd << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.cmd;
  }
  // The rejected inputs are: empty or blank, an unclosed quote, a newline (a control character,
  // which would let the command start a new "[Desktop Entry]" line in the file), and an empty
  // quoted program path.
  for (const char* bad : {"", "   ", "\"/x/unclosed %1", "/x/v\n[Desktop Entry]", "\"\" %1"}) {
    EXPECT_FALSE(DesktopExecLine(bad).has_value()) << bad;
  }
}

// The cases show the layout rules. A missing section goes at the end after a blank line. A missing
// final newline is added. A duplicate written as "key = value" counts as the same key and is
// dropped. The same key in another section is left alone.
TEST(SetIniEntry, KeepsOtherLines) {
  const char* key = "x-scheme-handler/vernalux";
  const char* val = "vernalux-url-handler.desktop";
  const struct {
    const char* name;
    const char* in;
    const char* want;
  } cases[] = {
      {"empty file", "", "[Default Applications]\nx-scheme-handler/vernalux=vernalux-url-handler.desktop\n"},
      {"other section only", "[Added Associations]\ntext/plain=gedit.desktop;\n",
       "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
       "x-scheme-handler/vernalux=vernalux-url-handler.desktop\n"},
      {"added after the section's last entry",
       "[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\nimage/png=eog.desktop;\n",
       "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/vernalux=vernalux-url-handler.desktop\n\n"
       "[Added Associations]\nimage/png=eog.desktop;\n"},
      {"replaced in place, duplicates dropped",
       "# mine\n[Default Applications]\nx-scheme-handler/vernalux=old.desktop\ntext/html=firefox.desktop\n"
       "x-scheme-handler/vernalux = older.desktop\n",
       "# mine\n[Default Applications]\nx-scheme-handler/vernalux=vernalux-url-handler.desktop\n"
       "text/html=firefox.desktop\n"},
      {"same key in another section untouched",
       "[Added Associations]\nx-scheme-handler/vernalux=other.desktop;\n[Default Applications]\n",
       "[Added Associations]\nx-scheme-handler/vernalux=other.desktop;\n[Default Applications]\n"
       "x-scheme-handler/vernalux=vernalux-url-handler.desktop\n"},
      {"no final newline", "[Default Applications]\ntext/html=firefox.desktop",
       "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/vernalux=vernalux-url-handler.desktop\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string once = SetIniEntry(c.in, "Default Applications", key, val);
    EXPECT_EQ(once, c.want);
    // Feeding the output back in must change nothing. RegisterProtocol relies on this when it runs
    // at every start.
    EXPECT_EQ(SetIniEntry(once, "Default Applications", key, val), once);
  }
}

class RegisterProtocolTest : public ::testing::Test {
 protected:
  // All three variables point into the temp tree, so the expected paths in Desktop() and
  // MimeApps() follow the XDG variables rather than HOME.
  void SetUp() override {
    env_.Set("HOME", (tmp_.path() / "home").string())
        .Set("XDG_DATA_HOME", (tmp_.path() / "data").string())
        .Set("XDG_CONFIG_HOME", (tmp_.path() / "config").string());
  }
  fs::path Desktop() const { return tmp_.path() / "data/applications/vernalux-url-handler.desktop"; }
  fs::path MimeApps() const { return tmp_.path() / "config/mimeapps.list"; }
  TempDir tmp_;
  ScopedEnv env_;
};

// The file written beforehand has two sections. The new key must be added right after text/html in
// [Default Applications], with the blank line and [Added Associations] kept as they were.
TEST_F(RegisterProtocolTest, WritesTheEntriesAndIsIdempotent) {
  fs::create_directories(tmp_.path() / "config");
  const std::string before =
      "[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\nimage/png=eog.desktop;\n";
  std::ofstream(MimeApps()) << before;

  ASSERT_TRUE(RegisterProtocol(R"("/opt/vx/vernalux" "%1")").has_value());
  const std::string desktop = ReadFile(Desktop());
  EXPECT_NE(desktop.find("\nExec=\"/opt/vx/vernalux\" %u\n"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("\nMimeType=x-scheme-handler/vernalux;\n"), std::string::npos) << desktop;
  EXPECT_TRUE(desktop.starts_with("[Desktop Entry]\n"));
  const std::string mime = ReadFile(MimeApps());
  EXPECT_EQ(mime,
            "[Default Applications]\ntext/html=firefox.desktop\n"
            "x-scheme-handler/vernalux=vernalux-url-handler.desktop\n\n"
            "[Added Associations]\nimage/png=eog.desktop;\n");

  // A second identical call must leave both files byte-for-byte the same. A third call with a new
  // program path changes only the Exec line. mimeapps.list stays the same because its value is the
  // desktop file's name, not the program path.
  auto again = RegisterProtocol(R"("/opt/vx/vernalux" "%1")");
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(ReadFile(Desktop()), desktop);
  EXPECT_EQ(ReadFile(MimeApps()), mime);

  // A later start from elsewhere points the entry at the new program.
  ASSERT_TRUE(RegisterProtocol(R"("/new/place/vernalux" "%1")").has_value());
  EXPECT_NE(ReadFile(Desktop()).find("Exec=\"/new/place/vernalux\" %u"), std::string::npos);
  EXPECT_EQ(ReadFile(MimeApps()), mime);
}

TEST_F(RegisterProtocolTest, DefaultsToHomeFoldersAndKeepsASymlinkedList) {
  env_.Set("XDG_DATA_HOME", std::nullopt).Set("XDG_CONFIG_HOME", std::nullopt);
  const fs::path home = tmp_.path() / "home";
  fs::create_directories(home / ".config");
  fs::create_directories(tmp_.path() / "dotfiles");
  std::ofstream(tmp_.path() / "dotfiles/mimeapps.list") << "[Default Applications]\ntext/html=firefox.desktop\n";
  // mimeapps.list is a symlink into a dotfiles folder. The checks below expect the link to survive
  // and its target file to gain the entry, so the write must go through the link rather than
  // replace it.
  fs::create_symlink(tmp_.path() / "dotfiles/mimeapps.list", home / ".config/mimeapps.list");

  auto st = RegisterProtocol(R"("/opt/vx/vernalux" "%1")");
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_TRUE(fs::exists(home / ".local/share/applications/vernalux-url-handler.desktop"));
  EXPECT_TRUE(fs::is_symlink(home / ".config/mimeapps.list"));
  EXPECT_NE(ReadFile(tmp_.path() / "dotfiles/mimeapps.list").find("x-scheme-handler/vernalux=vernalux-url-handler.desktop"),
            std::string::npos);
}

TEST_F(RegisterProtocolTest, ReportsErrors) {
  // An empty command fails before any file is written, so no desktop entry may exist afterwards.
  EXPECT_FALSE(RegisterProtocol("").has_value());
  EXPECT_FALSE(fs::exists(Desktop()));
  // The applications folder cannot be made: a file stands in the way.
  fs::create_directories(tmp_.path() / "data");
  // A regular file named "applications" stops the folder from being created. The error must carry
  // the "register vernalux scheme: " prefix.
  std::ofstream(tmp_.path() / "data/applications") << "x";
  auto st = RegisterProtocol(R"("/opt/vx/vernalux" "%1")");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().message().starts_with("register vernalux scheme: ")) << st.error().message();
}

}  // namespace
}  // namespace vx::deeplink
