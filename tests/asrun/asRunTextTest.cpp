#include <gtest/gtest.h>

#include "tools/streamer/asrun/IAsRunDatabase.h"
#include "tools/streamer/asrun/asRunRow.h"
#include "tools/streamer/common/utcTimeText.h"

namespace Brenlow::Streamer::Testing {
namespace {

using namespace std::chrono;

struct cMaskCase {
  const char* sUrl;
  const char* sMasked;
};

class MaskDatabaseUrlTest : public testing::TestWithParam<cMaskCase> {};

TEST_P(MaskDatabaseUrlTest, PasswordNeverShown) {
  EXPECT_EQ(Tool::maskDatabaseUrl(GetParam().sUrl), GetParam().sMasked);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, MaskDatabaseUrlTest,
    testing::Values(cMaskCase{"postgresql://asrun:s3cret@db.site:5432/asrun", "postgresql://asrun:***@db.site:5432/asrun"},
                    cMaskCase{"postgres://u:p@ss/w@rd@host/db", "postgres://u:***@host/db"},
                    cMaskCase{"postgresql://asrun@host/db?sslmode=require&password=s3cret&x=1",
                              "postgresql://asrun@host/db?sslmode=require&password=***&x=1"},
                    cMaskCase{"postgresql://host/db?password=s3cret", "postgresql://host/db?password=***"},
                    cMaskCase{"postgresql://asrun@host/db", "postgresql://asrun@host/db"},
                    cMaskCase{"postgresql:///db", "postgresql:///db"}));

TEST(AsRunTimeTextTest, MillisecondsUtcAndBack) {
  const tUtcTime dtTime = time_point_cast<tUtcTicks>(sys_days{year{2026} / December / 24}) + hours(23) + minutes(59) +
                          seconds(59) + tUtcTicks(9'999'999);
  EXPECT_EQ(Tool::utcTimeText(dtTime), "2026-12-24T23:59:59.999Z");
  EXPECT_EQ(Tool::parseUtcTimeText("2026-12-24T23:59:59.999Z"), dtTime - tUtcTicks(9'999));
  for (const char* sBad : {"2026-12-24T23:59:59.999", "2026-12-24 23:59:59.999Z", "2026-02-30T00:00:00.000Z",
                           "2026-12-24T24:00:00.000Z", "2026-12-24T23:59:59.-99Z", ""})
    EXPECT_EQ(Tool::parseUtcTimeText(sBad), std::nullopt) << sBad;
}

}  // namespace
}  // namespace Brenlow::Streamer::Testing
