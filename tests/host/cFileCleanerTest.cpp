#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "Streamer/host/cFileCleaner.h"
#include "Streamer/platform/errors.h"
#include "tests/support/testFiles.h"

namespace Brenlow::Streamer::Testing {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& sText) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << sText;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A content folder with files, a nested folder, an empty folder and a link that leads out of it.
void makeContentFolder(const fs::path& folder, const fs::path& outside) {
  fs::create_directories(folder / "nested" / "deeper");
  fs::create_directories(folder / "empty");
  writeFile(folder / "77.config.mpeg", "transportModuleSize: 940\n");
  writeFile(folder / "nested" / "77.modules.mpeg", std::string(1000, 'x'));
  writeFile(folder / "nested" / "deeper" / "a.bin", "a");
  fs::create_directory_symlink(outside, folder / "link");
}

struct tDeleteCase {
  const char* sName;
  // How the folder is written: 0 as is, 1 with a final "\", 2 with a final "/", 3 with "\" throughout.
  int nForm;
};

class cFileCleanerDeleteTest : public ::testing::TestWithParam<tDeleteCase> {};

TEST_P(cFileCleanerDeleteTest, Behaviour) {
  cTempDir dir;
  const fs::path outside = dir.Path() / "outside";
  fs::create_directory(outside);
  writeFile(outside / "keep.txt", "keep");
  const fs::path folder = dir.Path() / "77";
  makeContentFolder(folder, outside);
  writeFile(dir.Path() / "77.txt", "sibling");

  std::string sPath = folder.string();
  switch (GetParam().nForm) {
    case 1: sPath += "\\"; break;
    case 2: sPath += "/"; break;
    case 3: std::replace(sPath.begin(), sPath.end(), '/', '\\'); break;
    default: break;
  }
  cFileCleaner().Delete(sPath);

  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));  // the link inside was not followed
  EXPECT_TRUE(fs::exists(dir.Path() / "77.txt"));
}

INSTANTIATE_TEST_SUITE_P(Cases, cFileCleanerDeleteTest,
                         ::testing::Values(tDeleteCase{"AsIs", 0}, tDeleteCase{"FinalBackslash", 1},
                                           tDeleteCase{"FinalSlash", 2}, tDeleteCase{"BackslashSeparators", 3}),
                         [](const auto& info) { return std::string(info.param.sName); });

TEST(cFileCleanerTest, FolderThatNoLongerExistsIsLeftAlone) {
  cTempDir dir;
  writeFile(dir.Path() / "other.txt", "x");

  EXPECT_NO_THROW(cFileCleaner().Delete((dir.Path() / "gone").string()));
  EXPECT_NO_THROW(cFileCleaner().Delete((dir.Path() / "gone").string() + "\\"));
  EXPECT_NO_THROW(cFileCleaner().Delete((dir.Path() / "gone" / "deeper").string()));

  EXPECT_TRUE(fs::exists(dir.Path() / "other.txt"));
}

TEST(cFileCleanerTest, DeletesAFolderOnce) {
  cTempDir dir;
  const fs::path folder = dir.Path() / "live";
  fs::create_directory(folder);
  writeFile(folder / "1.modules.mpeg", "data");

  cFileCleaner cleaner;
  cleaner.Delete(folder.string());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_NO_THROW(cleaner.Delete(folder.string()));
}

// Child exit codes of the refusal check; a failure adds the index of the path at fault.
constexpr int kRefusedAll = 0;
constexpr int kNoSandbox = 1;
constexpr int kAccepted = 32;
constexpr int kWrongError = 64;
constexpr int kSomethingDeleted = 96;

// The refused paths are the root and the working folder: a fault here would wipe the machine,
// so the child that calls Delete runs confined to a scratch folder as its root.
TEST(cFileCleanerTest, RefusesAnEmptyPathAndTheRootAndDeletesNothing) {
  const char* const kRefused[] = {"", "/", "//", "///", "\\", "\\\\", "/\\", "/.", "/..", "/tmp/..", "\\tmp\\.."};

  cTempDir jail;
  fs::create_directories(jail.Path() / "tmp" / "work");
  writeFile(jail.Path() / "canary", "root");
  writeFile(jail.Path() / "tmp" / "work" / "canary", "work");

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string sJail = jail.Path().string();
    if (::chroot(sJail.c_str()) != 0) {
      // Without the privilege, a user namespace of our own grants it inside.
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || ::chroot(sJail.c_str()) != 0) ::_exit(kNoSandbox);
    }
    if (::chdir("/tmp/work") != 0) ::_exit(kNoSandbox);
    for (int i = 0; i < static_cast<int>(std::size(kRefused)); ++i) {
      int nCode = kRefusedAll;
      try {
        cFileCleaner().Delete(kRefused[i]);
        nCode = kAccepted;
      } catch (const cArgumentError&) {
      } catch (...) {
        nCode = kWrongError;
      }
      std::error_code ec;
      if (!fs::exists("/canary", ec) || !fs::exists("/tmp/work/canary", ec)) nCode = kSomethingDeleted;
      if (nCode != kRefusedAll) ::_exit(nCode + i);
    }
    ::_exit(kRefusedAll);
  }

  int nStatus = 0;
  ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(nStatus));
  if (WEXITSTATUS(nStatus) == kNoSandbox) GTEST_SKIP() << "no way to confine the child to a scratch root";
  const int nCode = WEXITSTATUS(nStatus);
  const char* const kWhat[] = {"", "accepted", "raised another error than cArgumentError", "deleted something"};
  EXPECT_EQ(nCode, kRefusedAll) << "\"" << kRefused[nCode % 32] << "\" " << kWhat[nCode / 32 % 4];
  EXPECT_TRUE(fs::exists(jail.Path() / "canary"));
  EXPECT_TRUE(fs::exists(jail.Path() / "tmp" / "work" / "canary"));
}

}  // namespace
}  // namespace Brenlow::Streamer::Testing
