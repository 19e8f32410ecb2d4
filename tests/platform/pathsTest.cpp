/*
 * Checks that backslashes in names act as path separators, and that fileExists accepts whatever is
 * there except a folder.
 */
#include "Streamer/platform/paths.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/testFiles.h"

namespace Brenlow::Streamer {
namespace {

TEST(pathsTest, BackslashesBecomeSeparators) {
  EXPECT_EQ(toFileSystemPath("/srv/itv/77\\77.modules.mpeg"), "/srv/itv/77/77.modules.mpeg");
  // Each backslash becomes one slash; doubled and trailing ones are not merged or dropped.
  EXPECT_EQ(toFileSystemPath("a\\\\b\\"), "a//b/");
  EXPECT_EQ(toFileSystemPath("plain/path"), "plain/path");
  EXPECT_EQ(toFileSystemPath(""), "");
}

TEST(pathsTest, FileExistsForAnythingButAFolder) {
  Testing::cTempDir dir;
  const std::string sFolder = dir.Path().string();
  dir.Write("data.bin", "x");
  ASSERT_EQ(::mkfifo((dir.Path() / "pipe").c_str(), 0600), 0);

  EXPECT_TRUE(fileExists(sFolder + "/data.bin"));
  EXPECT_TRUE(fileExists(sFolder + "\\data.bin"));
  // A FIFO counts as existing, and the check must not wait for a writer.
  EXPECT_TRUE(fileExists(sFolder + "\\pipe"));
  EXPECT_FALSE(fileExists(sFolder + "\\missing.bin"));
  EXPECT_FALSE(fileExists(sFolder));
  EXPECT_FALSE(fileExists(sFolder + "\\"));
  EXPECT_FALSE(fileExists(""));
}

}  // namespace
}  // namespace Brenlow::Streamer
