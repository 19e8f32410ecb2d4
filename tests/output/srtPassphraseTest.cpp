// The SRT passphrase: from a file's first line or the environment, held to SRT's 10 to 79
// characters, and never named in a refusal.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/testFiles.h"
#include "tools/streamer/output/srtPassphrase.h"

namespace Brenlow::Streamer::Tool {
namespace {

// With sError empty, readSrtPassphrase must return sPassphrase, or no value where that is nullptr.
// Otherwise it must throw, and sPassphrase is not looked at.
struct cPassphraseCase {
  const char* sName;
  const char* sFileText;    // nullptr: no passphrase_file
  const char* sEnvironment;  // nullptr: STREAMER_SRT_PASSPHRASE unset
  const char* sOptions;      // more URL options
  const char* sPassphrase;   // expected; nullptr: none
  const char* sError;        // non-empty: refused with this
};
// GoogleTest finds this overload through the namespace of the type and prints the row's name
// instead of the raw bytes of the struct.
void PrintTo(const cPassphraseCase& c, std::ostream* pOut) { *pOut << c.sName; }

// The lower limit is met from both sides: "ten chars!" has 10 characters and is taken, "nine char"
// has 9 and is refused. An empty file counts as a passphrase of 0 characters and is refused, not
// treated as no passphrase.
const cPassphraseCase kCases[] = {
    {"FirstLineOfTheFile", "ten chars!\nsecond line\n", nullptr, "", "ten chars!", ""},
    {"FileWithCrLf", "seventy-nine......................................................xxxxxxxxxx\r\n", nullptr, "",
     "seventy-nine......................................................xxxxxxxxxx", ""},
    {"FileWinsOverTheEnvironment", "from the file\n", "from the environment", "", "from the file", ""},
    {"Environment", nullptr, "from the environment", "&pbkeylen=32", "from the environment", ""},
    {"None", nullptr, nullptr, "", nullptr, ""},
    {"NineCharacters", "nine char\n", nullptr, "", nullptr, "is 9 characters; SRT takes 10 to 79"},
    {"EightyCharacters", "eighty..........................................................................\n", nullptr, "",
     nullptr, "is 80 characters; SRT takes 10 to 79"},
    {"EmptyFile", "", nullptr, "", nullptr, "is 0 characters"},
    {"ShortInTheEnvironment", nullptr, "short", "", nullptr, "in STREAMER_SRT_PASSPHRASE is 5 characters"},
    {"KeyLengthWithoutPassphrase", nullptr, nullptr, "&pbkeylen=24", nullptr, "pbkeylen=24 needs a passphrase"},
};

class srtPassphraseTest : public testing::TestWithParam<cPassphraseCase> {
protected:
  // The environment belongs to the whole process, so a value left set here would reach the tests
  // that run later.
  ~srtPassphraseTest() override { ::unsetenv("STREAMER_SRT_PASSPHRASE"); }
  Testing::cTempDir m_dir;
};

TEST_P(srtPassphraseTest, IsReadCheckedAndNeverShown) {
  const cPassphraseCase& c = GetParam();
  // The URL already has a query, so the row's options and passphrase_file can each be appended
  // with an ampersand.
  std::string sUrl = "srt://127.0.0.1:9000?latency=100" + std::string(c.sOptions);
  if (c.sFileText) {
    const std::filesystem::path file = m_dir.Path() / "srt.key";
    Testing::writeText(file, c.sFileText);
    sUrl += "&passphrase_file=" + file.string();
  }
  if (c.sEnvironment)
    ::setenv("STREAMER_SRT_PASSPHRASE", c.sEnvironment, 1);
  else
    ::unsetenv("STREAMER_SRT_PASSPHRASE");
  // This stands outside the try block below because the URL of every row must parse; the refusal
  // has to come from readSrtPassphrase.
  const cOutputTarget target = cOutputTarget::Parse(sUrl);
  if (!*c.sError) {
    const std::optional<std::string> sPassphrase = readSrtPassphrase(target);
    ASSERT_EQ(sPassphrase.has_value(), c.sPassphrase != nullptr);
    if (sPassphrase) {
      EXPECT_EQ(*sPassphrase, c.sPassphrase);
    }
    return;
  }
  try {
    readSrtPassphrase(target);
    FAIL() << "took it";
  } catch (const std::runtime_error& error) {
    const std::string sMessage = error.what();
    EXPECT_NE(sMessage.find(c.sError), std::string::npos) << sMessage;
    for (const char* sSecret : {c.sFileText, c.sEnvironment}) {
      // The message may not hold the first 8 characters of either source: "nine cha" for the
      // nine-character file, all of "short" for the environment. The size check leaves out the
      // empty file, since an empty text is found in every string.
      if (sSecret && std::string(sSecret).size() > 2) {
        EXPECT_EQ(sMessage.find(std::string(sSecret).substr(0, 8)), std::string::npos) << sMessage;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Passphrases, srtPassphraseTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.sName); });

TEST(srtPassphraseFileTest, AFileThatCannotBeReadIsNamed) {
  ::unsetenv("STREAMER_SRT_PASSPHRASE");
  try {
    // The path may stand in the message, unlike the passphrase, so that an operator can tell which
    // file failed.
    readSrtPassphrase(cOutputTarget::Parse("srt://127.0.0.1:9000?passphrase_file=/nonexistent/srt.key"));
    FAIL() << "took it";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("cannot read the SRT passphrase file /nonexistent/srt.key"), std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace Brenlow::Streamer::Tool
