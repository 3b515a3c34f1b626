// The release tools as a release runs them: packaging/sign-release signs the programs, then
// packaging/make-installer assembles the installer, which is signed in turn; the publisher
// check of the programs accepts what the script signed, and the installer installs.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appupdate/manifest.h"
#include "common/env.h"
#include "common/json.h"
#include "tests/support/child_process.h"
#include "tests/support/rsa_key.h"
#include "tests/support/scoped_env.h"
#include "tests/support/update_keys.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using testing::TestKey;

// Result of one child run; status keeps -1 until Wait supplies the real exit status.
struct Outcome {
  int status = -1;
  std::string output;  // standard output and error together
};

// Reads all output before waiting, so a child that writes more than a pipe holds is not left
// blocked while the test waits for it to exit.
Outcome Exec(const std::vector<std::string>& argv) {
  testing::ChildProcess p(argv, {.pipeOut = true, .pipeErr = true});
  Outcome r;
  r.output = p.ReadAll();
  r.status = p.Wait();
  return r;
}

// A file that cannot be opened reads as an empty string, so comparisons fail instead of throwing.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so it is flushed and closed at the end of this statement, before
// chmod sets the exact mode regardless of the umask.
void Write(const fs::path& p, const std::string& data, mode_t mode = 0644) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
  ::chmod(p.c_str(), mode);
}

// Names in a folder, sorted (hidden ones included).
std::vector<std::string> Names(const fs::path& dir) {
  // The error_code overload makes a missing or unreadable folder give an empty list instead of
  // throwing; the iterator never yields "." or "..".
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  // Sorted so it can be compared with a sorted expected list.
  std::sort(out.begin(), out.end());
  return out;
}

// Empty on success, so EXPECT_EQ(Msg(...), "") prints the error text when a check fails.
std::string Msg(const vx::Status& st) { return st ? std::string() : st.error().message(); }

// Each test gets its own temporary folder holding the publisher key and the two program files that
// the release tools sign, pack and install.
class ReleaseTools : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    // The scripts are run from the source tree, so the test cannot run without this variable.
    const std::string src = GetEnv("VX_SOURCE_DIR");
    ASSERT_FALSE(src.empty()) << "VX_SOURCE_DIR is not set";
    signRelease = fs::path(src) / "packaging" / "sign-release";
    makeInstaller = fs::path(src) / "packaging" / "make-installer";
    keyFile = dir.path() / "publisher.pem";
    // The private key is kept at 0600, as a real signing key would be.
    Write(keyFile, publisher.PrivatePEM(), 0600);
    // Stand-ins for the two programs: distinct, with every byte value, not multiples of a block.
    std::string app = "\x7f" "ELF stand-in application\n";
    // Because 7 and 256 share no factor, every 256 consecutive values of i give all 256 byte
    // values; the 300001 added bytes make an odd length.
    for (int i = 0; i < 300001; ++i) app.push_back(static_cast<char>((i * 7) & 0xFF));
    // The 1000 NUL bytes check that embedded zeros survive signing, packing and installing.
    std::string updater = "\x7f" "ELF stand-in updater\n" + std::string(1000, '\0') + "end";
    appFile = dir.path() / "vernalux";
    updaterFile = dir.path() / "vernalux-updater";
    Write(appFile, app, 0755);
    Write(updaterFile, updater, 0755);
  }

  // The key comes first and the files after it; an empty list leaves only the key, which the
  // refusals test expects to be a usage error.
  Outcome Sign(const std::vector<std::string>& files, const fs::path& key) {
    std::vector<std::string> argv{signRelease.string(), key.string()};
    argv.insert(argv.end(), files.begin(), files.end());
    return Exec(argv);
  }

  // The release's order: sign the programs, assemble, sign the installer (unless `sign` is off).
  fs::path Assemble(bool sign = true) {
    // Every call writes to the same path, so a later call replaces the earlier installer.
    const fs::path out = dir.path() / "vernalux-installer";
    if (sign) {
      Outcome r = Sign({appFile.string(), updaterFile.string()}, keyFile);
      // EXPECT rather than ASSERT because the function returns a value; a failure is recorded and
      // the path is still returned.
      EXPECT_EQ(r.status, 0) << r.output;
    }
    // make-installer takes the stub, the output path and the two programs in that order; the
    // programs are packed as they are at this moment, signed or not.
    Outcome r = Exec({makeInstaller.string(), VX_INSTALLER_STUB, out.string(), appFile.string(), updaterFile.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    // The installer is signed after assembly, so its trailer follows the packed payload;
    // DamagedInstallerChangesNothing counts back from the end on that basis.
    if (sign) {
      Outcome s = Sign({out.string()}, keyFile);
      EXPECT_EQ(s.status, 0) << s.output;
    }
    return out;
  }

  // args is taken by value so the installer path can be put in front as argv[0].
  Outcome Install(const fs::path& installer, std::vector<std::string> args) {
    args.insert(args.begin(), installer.string());
    return Exec(args);
  }

  // Both programs in `target`, identical to the stand-ins, mode 0755, nothing else but `others`.
  void ExpectInstalled(const fs::path& target, std::vector<std::string> others = {}) {
    EXPECT_EQ(Read(target / "vernalux"), Read(appFile));
    EXPECT_EQ(Read(target / "vernalux-updater"), Read(updaterFile));
    for (const char* name : {"vernalux", "vernalux-updater"}) {
      struct stat st {};
      ASSERT_EQ(::stat((target / name).c_str(), &st), 0) << name;
      // The 07777 mask keeps the setuid, setgid and sticky bits, so any of those set also fails
      // the check.
      EXPECT_EQ(st.st_mode & 07777, 0755u) << name;
    }
    // The full sorted listing must equal the programs plus others, so a leftover temporary file or
    // an extra file fails the test.
    others.insert(others.end(), {"vernalux", "vernalux-updater"});
    std::sort(others.begin(), others.end());
    EXPECT_EQ(Names(target), others);
  }

  testing::TempDir dir;
  TestKey publisher;
  fs::path signRelease, makeInstaller, keyFile, appFile, updaterFile;
};

// The script signs in place, as the in-process signer does (Ed25519 is deterministic: the same
// bytes), idempotently, and says nothing of the private key.
TEST_F(ReleaseTools, SignReleaseSignsInPlace) {
  // A name with spaces checks that the script passes each file as a single argument.
  const fs::path spaced = dir.path() / "a program with spaces";
  const fs::path empty = dir.path() / "empty";
  Write(spaced, Read(appFile));
  // An empty file must take a trailer as well.
  Write(empty, "");
  Outcome r = Sign({spaced.string(), empty.string()}, keyFile);
  ASSERT_EQ(r.status, 0) << r.output;
  for (const auto& f : {spaced, empty}) {
    SCOPED_TRACE(f);
    // Both the raw-key trailer check and the checker built from the base64 key must accept each
    // file.
    EXPECT_EQ(Msg(appupdate::verifyPublisherTrailer(f, publisher.PublicRaw())), "");
    EXPECT_EQ(Msg(appupdate::NewPublisherChecker(publisher.PublicBase64())->Check(f)), "");
  }
  const std::string once = Read(spaced);
  // Signing adds exactly one trailer and keeps the original bytes as the prefix.
  EXPECT_EQ(once.size(), Read(appFile).size() + appupdate::kPublisherTrailerBytes);
  EXPECT_EQ(once.substr(0, Read(appFile).size()), Read(appFile));

  const fs::path inProcess = dir.path() / "in-process";
  Write(inProcess, Read(appFile));
  // The in-process signer, run on a copy of the same bytes, must give a byte-identical file.
  ASSERT_EQ(Msg(testing::SignPublisherTrailer(inProcess, publisher)), "");
  EXPECT_EQ(Read(inProcess), once);

  // Signing a file that already has a trailer must give the same bytes again, not a second
  // trailer.
  Outcome again = Sign({spaced.string()}, keyFile);
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(Read(spaced), once);

  // Another key replaces the trailer.
  TestKey other;
  const fs::path otherKey = dir.path() / "other.pem";
  Write(otherKey, other.PrivatePEM(), 0600);
  ASSERT_EQ(Sign({spaced.string()}, otherKey).status, 0);
  // The size stays the same, so the old trailer was replaced rather than a second one appended.
  EXPECT_EQ(Read(spaced).size(), once.size());
  EXPECT_EQ(Msg(appupdate::verifyPublisherTrailer(spaced, other.PublicRaw())), "");
  EXPECT_EQ(Msg(appupdate::verifyPublisherTrailer(spaced, publisher.PublicRaw())),
            "Windows publisher signature is invalid");

  // Only the public half appears in what it prints.
  std::string pem = publisher.PrivatePEM();
  EXPECT_THAT(r.output, ::testing::HasSubstr(publisher.PublicBase64()));
  EXPECT_THAT(r.output, ::testing::Not(::testing::HasSubstr("PRIVATE")));
  // Each base64 body line of the private PEM is looked for in the output; the dashed header lines
  // are skipped, and the PRIVATE check above already covers them.
  std::istringstream lines(pem);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("-----")) {
      EXPECT_THAT(r.output, ::testing::Not(::testing::HasSubstr(line)));
    }
  }
}

TEST_F(ReleaseTools, SignReleaseRefusals) {
  const fs::path rsa = dir.path() / "rsa.pem";
  Write(rsa, testing::RSAKeyPair::Shared().PrivatePEM(), 0600);
  const fs::path garbage = dir.path() / "garbage.pem";
  Write(garbage, "not a key\n", 0600);
  const std::string original = Read(appFile);
  // Exit status 2 is expected only when no file is named, and 1 for every other refusal; after
  // each case, even those that name the application, it must be unchanged byte for byte.
  struct Case {
    const char* name;
    fs::path key;
    std::vector<std::string> files;
    int status;
  } cases[] = {
      {"an RSA key", rsa, {appFile.string()}, 1},
      {"not a key", garbage, {appFile.string()}, 1},
      {"missing key file", dir.path() / "none.pem", {appFile.string()}, 1},
      {"missing file", keyFile, {(dir.path() / "missing").string()}, 1},
      {"a folder", keyFile, {dir.path().string()}, 1},
      {"no file named", keyFile, {}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = Sign(c.files, c.key);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_EQ(Read(appFile), original);
  }
}

// The manifest signer's payload is the program's byte for byte (escapes included), and its
// signature passes the program's manifest check.
TEST_F(ReleaseTools, SignManifest) {
  // sign-manifest is expected beside sign-release.
  const fs::path script = signRelease.parent_path() / "sign-manifest";
  appupdate::Manifest tricky;
  // AppID holds a quote, a backslash and control characters, Version holds non-ASCII and HTML-like
  // text, and Notes is outside the signed payload, so --payload must leave it out.
  tricky.AppID = "quote \" backslash \\ tab \t newline \n bell \x07 del \x7f";
  tricky.Version = "line separator \u2028 paragraph \u2029 <script>&amp; caf\u00e9 \U0001F600";
  tricky.Notes = "not signed";
  const fs::path trickyFile = dir.path() / "tricky.json";
  Write(trickyFile, EncodeJSON(tricky.ToJSON()));
  // With --payload the script prints only the payload, which must equal Manifest::Payload exactly.
  Outcome payload = Exec({script.string(), "--payload", trickyFile.string()});
  ASSERT_EQ(payload.status, 0) << payload.output;
  EXPECT_EQ(payload.output, tricky.Payload());

  TestKey updateKey;
  const fs::path keyPem = dir.path() / "update.pem";
  Write(keyPem, updateKey.PrivatePEM(), 0600);
  appupdate::Manifest m = testing::GoodManifest();
  const fs::path manifestFile = dir.path() / "manifest.json";
  // The manifest is wrapped as the member "update", and the script must sign that inner object.
  Write(manifestFile, "{\"update\":" + EncodeJSON(m.ToJSON()) + "}");
  Outcome r = Exec({script.string(), keyPem.string(), manifestFile.string()});
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_TRUE(r.output.ends_with("\n"));
  // The output is the signature and one trailing newline, which is stripped before validation.
  m.Signature = r.output.substr(0, r.output.size() - 1);
  EXPECT_EQ(Msg(m.Validate(updateKey.PublicBase64(), "0.1.0", "stable")), "");
  // A key the test never signed with must be refused.
  EXPECT_EQ(Msg(m.Validate(TestKey().PublicBase64(), "0.1.0", "stable")), "untrusted update signature");

  const fs::path rsa = dir.path() / "rsa.pem";
  Write(rsa, testing::RSAKeyPair::Shared().PrivatePEM(), 0600);
  // An RSA key is refused with status 1.
  EXPECT_EQ(Exec({script.string(), rsa.string(), manifestFile.string()}).status, 1);
}

// The assembled and signed installer: its own signature verifies, and it installs both signed
// programs (whose signatures verify too) with every switch form the updater and a user use.
TEST_F(ReleaseTools, InstallerInstalls) {
  const fs::path installer = Assemble();
  const auto checker = appupdate::NewPublisherChecker(publisher.PublicBase64());
  ASSERT_EQ(Msg(checker->Check(installer)), "");
  struct stat st {};
  ASSERT_EQ(::stat(installer.c_str(), &st), 0);
  // The mask drops the file-type bits; only rwxr-xr-x may remain.
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  const fs::path local = dir.path() / "local";
  // LOCALAPPDATA is set only for this test, for the case run without a folder.
  testing::ScopedEnv env;
  env.Set("LOCALAPPDATA", local.string());
  // Each case's arrange runs inside the loop, builds any existing installation and returns the
  // folder the installer should fill; others lists files that must survive there.
  struct Case {
    const char* name;
    std::function<fs::path()> arrange;  // the install folder the case expects
    std::vector<std::string> args;
    // The cases are: nested folders that do not exist yet, an older 0700 installation with a
    // trailing slash on the folder, lower-case switches, and no arguments, which must install
    // under LOCALAPPDATA/Programs/Vernalux.
    std::vector<std::string> others;    // files of the folder that stay
  } cases[] = {
      {"the updater's switches, folder missing", [&] { return dir.path() / "new" / "nested" / "Vernalux"; },
       {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-", "/DIR=" + (dir.path() / "new" / "nested" / "Vernalux").string()},
       {}},
      {"an older installation replaced, other files kept",
       [&] {
         const fs::path t = dir.path() / "old";
         fs::create_directories(t);
         Write(t / "vernalux", "old application", 0700);
         Write(t / "vernalux-updater", "old updater", 0700);
         Write(t / "settings.txt", "keep");
         return t;
       },
       {"/VERYSILENT", "/DIR=" + (dir.path() / "old").string() + "/"},
       {"settings.txt"}},
      {"letter case of the switches", [&] { return dir.path() / "lower"; },
       {"/verysilent", "/sp-", "/dir=" + (dir.path() / "lower").string()}, {}},
      {"a user's run without a folder", [&] { return local / "Programs" / "Vernalux"; }, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = c.arrange();
    Outcome r = Install(installer, c.args);
    ASSERT_EQ(r.status, 0) << r.output;
    ExpectInstalled(target, c.others);
    // The installed programs must still carry the publisher trailer, so the installer writes the
    // signed bytes it packed.
    EXPECT_EQ(Msg(checker->Check(target / "vernalux")), "");
    EXPECT_EQ(Msg(checker->Check(target / "vernalux-updater")), "");
  }
}

// Unknown switches and a silent run without a folder change nothing.
TEST_F(ReleaseTools, InstallerUsage) {
  // Unsigned, because each case here must end in a usage error, status 2, and leave the target
  // folder absent.
  const fs::path installer = Assemble(false);
  const fs::path target = dir.path() / "target";
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"unknown switch", {"/VERYSILENT", "/LOG", "/DIR=" + target.string()}},
      {"silent without a folder", {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-"}},
      {"empty folder", {"/VERYSILENT", "/DIR="}},
      {"a plain argument", {target.string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = Install(installer, c.args);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_THAT(r.output, ::testing::HasSubstr("usage:"));
    EXPECT_FALSE(fs::exists(target));
  }
}

// A damaged installer is refused before the folder is touched: an installed older version and
// the folder's other files stay exactly as they were, and no folder is created.
TEST_F(ReleaseTools, DamagedInstallerChangesNothing) {
  // The bytes of a correctly assembled and signed installer; each case below damages a copy.
  const std::string good = Read(Assemble());
  const size_t stub = fs::file_size(VX_INSTALLER_STUB);
  // payloadEnd is where the installer's own publisher trailer begins.
  const size_t payloadEnd = good.size() - appupdate::kPublisherTrailerBytes;
  // Flips the lowest bit of one byte in a copy of good.
  auto flipped = [&](size_t at) {
    std::string s = good;
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
  };
  // Offsets after the stub reach into the application and then the updater, while the index and
  // footer offsets count back from payloadEnd and depend on the layout that make-installer writes.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"the stub alone", Read(VX_INSTALLER_STUB)},
      {"cut in the first program", good.substr(0, stub + 1000)},
      {"cut before the footer", good.substr(0, payloadEnd - 1)},
      {"cut in the signature", good.substr(0, good.size() - 10)},
      {"a byte of the application", flipped(stub + 5000)},
      {"a byte of the updater", flipped(stub + fs::file_size(appFile) + 10)},
      {"a byte of the index", flipped(payloadEnd - 40 - 20)},
      {"a byte of the footer's sizes", flipped(payloadEnd - 30)},
      {"a byte of the footer's magic", flipped(payloadEnd - 1)},
  };
  // An existing installation whose contents must stay as they are after every damaged run.
  const fs::path target = dir.path() / "installed";
  fs::create_directories(target);
  Write(target / "vernalux", "previous application", 0755);
  Write(target / "vernalux-updater", "previous updater", 0755);
  const fs::path fresh = dir.path() / "fresh";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path damaged = dir.path() / "damaged-installer";
    // Each case writes over the same file name.
    Write(damaged, c.bytes, 0755);
    Outcome r = Install(damaged, {"/VERYSILENT", "/DIR=" + target.string()});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(Read(target / "vernalux"), "previous application");
    EXPECT_EQ(Read(target / "vernalux-updater"), "previous updater");
    EXPECT_EQ(Names(target), (std::vector<std::string>{"vernalux", "vernalux-updater"}));
    // A second run into a folder that does not exist must also fail and must not create it.
    EXPECT_EQ(Install(damaged, {"/VERYSILENT", "/DIR=" + fresh.string()}).status, 1);
    EXPECT_FALSE(fs::exists(fresh));
  }
}

// A folder that cannot be written: non-zero, no temporary file left, the old programs intact.
TEST_F(ReleaseTools, InstallerFolderNotWritable) {
  const fs::path installer = Assemble();
  const fs::path file = dir.path() / "a-file";
  Write(file, "x");
  // The parent path is a regular file, so the folder cannot be created; the file must stay as it
  // was.
  Outcome r = Install(installer, {"/VERYSILENT", "/DIR=" + (file / "Vernalux").string()});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(Read(file), "x");

  // A program's name taken by a folder: neither program is renamed into place (the older
  // application stays), and no temporary file stays behind.
  const fs::path blocked = dir.path() / "blocked";
  // A non-empty folder has the updater's name, so that program cannot be put in its place.
  fs::create_directories(blocked / "vernalux-updater" / "inside");
  Write(blocked / "vernalux", "previous application", 0755);
  r = Install(installer, {"/VERYSILENT", "/DIR=" + blocked.string()});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(Names(blocked), (std::vector<std::string>{"vernalux", "vernalux-updater"}));
  EXPECT_EQ(Read(blocked / "vernalux"), "previous application");

  if (::geteuid() != 0) {  // permissions do not stop root
    const fs::path readOnly = dir.path() / "read-only";
    // The folder is made 0555 after the old program is written, then set back to 0755 once the
    // check is done.
    fs::create_directories(readOnly);
    Write(readOnly / "vernalux", "previous application", 0755);
    ::chmod(readOnly.c_str(), 0555);
    r = Install(installer, {"/VERYSILENT", "/DIR=" + readOnly.string()});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(Names(readOnly), (std::vector<std::string>{"vernalux"}));
    EXPECT_EQ(Read(readOnly / "vernalux"), "previous application");
    ::chmod(readOnly.c_str(), 0755);
  }
}

}  // namespace
}  // namespace vx
