/*
 * Checks reading, relative seeking, opening and closing of cReadOnlyFile against small files in a
 * temporary folder. Most tests compare the bytes that come back and then Position(), because a
 * read, a seek and a failed seek each have their own effect on it. Descriptor counts taken before
 * and after show that refused opens, moves and closes leave nothing open. The last two tests turn
 * on read-ahead, first against a second reader without it and then on a file whose size changes
 * during the reads.
 */
#include "Streamer/platform/cReadOnlyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "Streamer/platform/errors.h"
#include "tests/support/testFiles.h"

namespace Brenlow::Streamer {
namespace {

using namespace std::chrono_literals;
using Testing::cTempDir;
using Testing::openFileDescriptorCount;
using tBytes = std::vector<uint8_t>;

class cReadOnlyFileTest : public testing::Test {
protected:
  cTempDir m_dir;
  // The length is given because the first byte is zero, and a plain C string would end there.
  // m_dir must stay declared above, as this initializer writes into it.
  std::string m_sTenBytes = m_dir.Write("ten.bin", std::string_view("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10));
};

// Returns just the bytes that Read reports. The buffer starts out as 0xEE, a value not in the
// ten-byte file, so a count larger than what was really stored shows up in the comparison.
tBytes readBytes(cReadOnlyFile& file, size_t nWanted) {
  tBytes aBuffer(nWanted, 0xEE);
  aBuffer.resize(file.Read(aBuffer));
  return aBuffer;
}

TEST_F(cReadOnlyFileTest, ReadsUntilTheBufferIsFullOrTheFileEnds) {
  cReadOnlyFile file(m_sTenBytes);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.FullName(), m_sTenBytes);
  EXPECT_EQ(readBytes(file, 4), (tBytes{0, 1, 2, 3}));
  EXPECT_EQ(file.Position(), 4);
  EXPECT_EQ(readBytes(file, 4), (tBytes{4, 5, 6, 7}));
  EXPECT_EQ(readBytes(file, 4), (tBytes{8, 9}));
  EXPECT_EQ(file.Position(), 10);
  // At the end of the file a read returns 0 and does not throw; neither this nor a read into an
  // empty buffer moves the position.
  EXPECT_EQ(readBytes(file, 4), tBytes{});
  EXPECT_EQ(readBytes(file, 0), tBytes{});
  EXPECT_EQ(file.Position(), 10);
}

TEST_F(cReadOnlyFileTest, SeeksRelativeToThePosition) {
  cReadOnlyFile file(m_sTenBytes);
  file.Seek(3);
  EXPECT_EQ(file.Position(), 3);
  EXPECT_EQ(readBytes(file, 2), (tBytes{3, 4}));
  // The offset counts from the position after the last read: 3 plus the 2 bytes read is 5, and 5 -
  // 4 = 1.
  file.Seek(-4);
  EXPECT_EQ(file.Position(), 1);
  EXPECT_EQ(readBytes(file, 1), (tBytes{1}));
  file.Seek(0);
  EXPECT_EQ(readBytes(file, 1), (tBytes{2}));

  file.Seek(20);  // past the end is allowed; reading there finds nothing
  EXPECT_EQ(file.Position(), 23);
  EXPECT_EQ(readBytes(file, 4), tBytes{});
  // The position past the end is a real one to count back from: 23 - 15 = 8.
  file.Seek(-15);
  EXPECT_EQ(readBytes(file, 1), (tBytes{8}));
}

TEST_F(cReadOnlyFileTest, SeekBeforeTheStartThrowsAndKeepsThePosition) {
  cReadOnlyFile file(m_sTenBytes);
  file.Seek(3);
  EXPECT_THROW(file.Seek(-4), cIOError);
  // The extreme offsets check the arithmetic. INT64_MIN leads far below zero, and INT64_MAX added
  // to position 4 further down would overflow; both must end in cIOError with the position
  // unchanged.
  EXPECT_THROW(file.Seek(INT64_MIN), cIOError);
  EXPECT_EQ(file.Position(), 3);
  EXPECT_EQ(readBytes(file, 1), (tBytes{3}));
  EXPECT_THROW(file.Seek(INT64_MAX), cIOError);
  EXPECT_EQ(file.Position(), 4);
}

TEST_F(cReadOnlyFileTest, MissingFileIsNotFoundWithItsName) {
  const std::string sMissing = (m_dir.Path() / "missing.bin").string();
  try {
    cReadOnlyFile file(sMissing);
    FAIL() << "opened a missing file";
  } catch (const cFileNotFoundError& error) {
    EXPECT_EQ(error.get_FileName(), sMissing);
    EXPECT_EQ(std::string(error.what()), "Could not find file '" + sMissing + "'.");
  }
  // Here a regular file stands where a folder is needed. The system reports that differently from
  // a missing name, yet callers get the same exception type.
  EXPECT_THROW(cReadOnlyFile((m_dir.Path() / "ten.bin" / "below").string()), cFileNotFoundError);
}

TEST_F(cReadOnlyFileTest, FolderIsRefusedWithoutLeakingADescriptor) {
  const size_t nOpenBefore = openFileDescriptorCount();
  // POSIX lets a folder be opened read-only, so a refusal made after the open has to close the
  // descriptor again.
  EXPECT_THROW(cReadOnlyFile(m_dir.Path().string()), cIOError);
  EXPECT_EQ(openFileDescriptorCount(), nOpenBefore);
}

TEST_F(cReadOnlyFileTest, FifoIsRefusedWithoutWaitingForAWriter) {
  const std::string sFifo = (m_dir.Path() / "pipe").string();
  ASSERT_EQ(::mkfifo(sFifo.c_str(), 0600), 0);
  const size_t nOpenBefore = openFileDescriptorCount();

  std::promise<bool> refused;
  // Opening a FIFO for reading normally waits until some writer opens it, so the attempt runs on
  // its own thread and the test can time out instead of hanging. The promise is declared first
  // because the thread uses it until it is joined.
  std::jthread opener([&] {
    try {
      cReadOnlyFile file(sFifo);
      refused.set_value(false);
    } catch (const cIOError&) {
      refused.set_value(true);
    }
  });
  auto future = refused.get_future();
  if (future.wait_for(20s) != std::future_status::ready) {
    // Open a writer so that the blocked opener comes back and the test can end.
    const int nWriter = ::open(sFifo.c_str(), O_WRONLY);
    // FAIL returns from the test, and the jthread destructor then joins the opener. Without a
    // writer to release it, that join would never end.
    if (nWriter >= 0) ::close(nWriter);
    FAIL() << "opening a FIFO blocked";
  }
  EXPECT_TRUE(future.get());
  opener.join();
  EXPECT_EQ(openFileDescriptorCount(), nOpenBefore);
}

TEST_F(cReadOnlyFileTest, BackslashesReachTheFileSystemAsSeparators) {
  std::filesystem::create_directory(m_dir.Path() / "sub");
  m_dir.Write("sub/name.bin", "xyz");
  const std::string sName = m_dir.Path().string() + "\\sub\\name.bin";

  cReadOnlyFile file(sName);
  // The name is kept as the caller gave it; the backslashes are converted just for the file
  // system. The exception for the missing file below keeps them too.
  EXPECT_EQ(file.FullName(), sName);
  EXPECT_EQ(readBytes(file, 8), (tBytes{'x', 'y', 'z'}));

  const std::string sMissing = m_dir.Path().string() + "\\sub\\other.bin";
  try {
    cReadOnlyFile missing(sMissing);
    FAIL() << "opened a missing file";
  } catch (const cFileNotFoundError& error) {
    EXPECT_EQ(error.get_FileName(), sMissing);
  }
}

TEST_F(cReadOnlyFileTest, CloseAndMoveReleaseTheDescriptorOnce) {
  const size_t nOpenBefore = openFileDescriptorCount();
  {
    cReadOnlyFile file(m_sTenBytes);
    file.Seek(2);
    cReadOnlyFile moved(std::move(file));
    // The moved-from file must count as closed, or its destructor would close the descriptor that
    // moved now owns.
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(moved.Position(), 2);
    EXPECT_EQ(readBytes(moved, 1), (tBytes{2}));

    cReadOnlyFile other(m_sTenBytes);
    EXPECT_EQ(openFileDescriptorCount(), nOpenBefore + 2);
    // The position travels with the descriptor: 2 from the seek plus 1 byte read gives the 3
    // expected below.
    other = std::move(moved);  // closes the descriptor other held
    EXPECT_EQ(openFileDescriptorCount(), nOpenBefore + 1);
    EXPECT_EQ(other.Position(), 3);
    EXPECT_EQ(readBytes(other, 1), (tBytes{3}));

    other.Close();
    // A second Close must do nothing, since the descriptor number may by then belong to another
    // open file.
    other.Close();
    EXPECT_FALSE(other.IsOpen());
    EXPECT_EQ(openFileDescriptorCount(), nOpenBefore);
    tBytes aBuffer(1);
    EXPECT_THROW(other.Read(aBuffer), cIOError);
    EXPECT_THROW(other.Seek(0), cIOError);

    // Left open on purpose, so that the count after the block shows the destructor releasing it.
    cReadOnlyFile scoped(m_sTenBytes);
  }
  EXPECT_EQ(openFileDescriptorCount(), nOpenBefore);
}


// A file read ahead gives every read and every position a file read call by call gives, across
// block ends, seeks back and forth, the end of the file and a change of the block size mid-way.
TEST_F(cReadOnlyFileTest, ReadAheadGivesWhatReadingCallByCallGives) {
  std::string sBytes;
  // The values repeat after 251 bytes, which fits none of the block sizes below, so data taken
  // from a wrong block differs from the right data.
  for (int i = 0; i < 1000; ++i) sBytes.push_back(static_cast<char>(i * 7 % 251));
  const std::string sFile = m_dir.Write("thousand.bin", sBytes);
  enum class eOp { eRead, eSeek, eReadAhead };
  struct tStep {
    eOp eWhat;
    // Bytes to read, offset to seek by, or new read-ahead size, depending on eWhat.
    int64_t nValue;
  };
  // The steps end at the file's edge and come back: the position is 636 before the read of 500,
  // which gets 364 bytes and reaches 1000. The next read gets nothing, then -700 leads to 300.
  const std::vector<tStep> aSteps = {
      {eOp::eRead, 10},  {eOp::eRead, 60},     {eOp::eRead, 1},   {eOp::eSeek, -30},    {eOp::eRead, 100},
      {eOp::eSeek, 400}, {eOp::eRead, 64},     {eOp::eReadAhead, 7}, {eOp::eRead, 20}, {eOp::eSeek, -3},
      {eOp::eRead, 5},   {eOp::eReadAhead, 0}, {eOp::eRead, 9},   {eOp::eReadAhead, 64}, {eOp::eRead, 500},
      {eOp::eRead, 10},  {eOp::eSeek, -700},   {eOp::eRead, 300},
  };
  // The sizes go from one byte to a block larger than the whole file of 1000 bytes.
  for (const size_t nAhead : {size_t{1}, size_t{16}, size_t{64}, size_t{4096}}) {
    SCOPED_TRACE("read ahead " + std::to_string(nAhead));
    cReadOnlyFile plain(sFile);
    cReadOnlyFile ahead(sFile);
    ahead.set_ReadAhead(nAhead);
    for (size_t i = 0; i < aSteps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const tStep& step = aSteps[i];
      switch (step.eWhat) {
        case eOp::eRead:
          ASSERT_EQ(readBytes(ahead, static_cast<size_t>(step.nValue)), readBytes(plain, static_cast<size_t>(step.nValue)));
          break;
        case eOp::eSeek:
          plain.Seek(step.nValue);
          ahead.Seek(step.nValue);
          break;
        // Just the one reader changes its block size; plain stays the reference without
        // read-ahead.
        case eOp::eReadAhead: ahead.set_ReadAhead(static_cast<size_t>(step.nValue)); break;
      }
      ASSERT_EQ(ahead.Position(), plain.Position());
    }
  }
}

// What was read ahead stays what the reads give when the file shrinks under them; past it a
// short read ends the data as it would without read-ahead, and a file that grows again reads on.
TEST_F(cReadOnlyFileTest, ReadAheadServesTheBlockItReadThenSeesTheFileAsItIs) {
  const std::string sFile = m_dir.Write("shrinks.bin", std::string(100, 'a') + std::string(100, 'b'));
  cReadOnlyFile file(sFile);
  file.set_ReadAhead(64);
  // This read of 10 bytes fetches a block of 64, leaving 54 in memory when the file is cut to 20.
  EXPECT_EQ(readBytes(file, 10), tBytes(10, 'a'));
  ASSERT_EQ(::truncate(sFile.c_str(), 20), 0);
  // The rest of the block read before the change.
  EXPECT_EQ(readBytes(file, 60), tBytes(54, 'a'));
  EXPECT_EQ(file.Position(), 64);
  EXPECT_EQ(readBytes(file, 10), tBytes{});
  {
    // Appending starts at the new end, 20, so 60 more bytes make the file 80 long and reach past
    // the reader's position of 64.
    const int nFd = ::open(sFile.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(nFd, 0);
    const std::string sMore(60, 'c');
    ASSERT_EQ(::write(nFd, sMore.data(), sMore.size()), static_cast<ssize_t>(sMore.size()));
    ::close(nFd);
  }
  // Bytes 64 to 80 of the grown file.
  EXPECT_EQ(readBytes(file, 100), tBytes(16, 'c'));
  EXPECT_EQ(file.Position(), 80);
}

}  // namespace
}  // namespace Brenlow::Streamer
