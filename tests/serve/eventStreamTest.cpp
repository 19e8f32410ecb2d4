// One client's event stream as text: server-sent events with an id and a type each, every
// channel's status first on a fresh stream, what was missed on one that comes back, or one
// `lost` event when the ring has moved on.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/streamer/serve/cEventStream.h"

namespace Brenlow::Streamer::Tool::Serve {
namespace {

using namespace std::chrono_literals;
// The hub numbers events upward from here, so the nth event published in a test has the id kBase +
// n.
constexpr uint64_t kBase = 5000;

// One event as the client would see it; sId and sEvent stay empty if the text had no such line.
struct cSentEvent {
  std::string sId;
  std::string sEvent;
  nlohmann::json data;
};

// The events of a stream's text, read as the HTML standard reads them; comment and retry lines
// skipped.
std::vector<cSentEvent> parse(const std::string& sText) {
  std::vector<cSentEvent> aEvents;
  std::istringstream in(sText);
  cSentEvent event;
  std::string sData;
  for (std::string sLine; std::getline(in, sLine);) {
    // A blank line ends an event. Text after the last blank line is never returned, so an event
    // cut short shows up as a missing one.
    if (sLine.empty()) {
      // Blocks without data, such as the retry line or a lone comment, produce no event.
      if (!sData.empty()) aEvents.push_back({event.sId, event.sEvent, nlohmann::json::parse(sData)});
      // The id is cleared too, so an event sent without its own id line shows an empty sId instead
      // of inheriting the one before.
      event = {};
      sData.clear();
    } else if (sLine.starts_with("id: ")) {
      event.sId = sLine.substr(4);
    } else if (sLine.starts_with("event: ")) {
      event.sEvent = sLine.substr(7);
    } else if (sLine.starts_with("data: ")) {
      sData += sLine.substr(6);
    } else {
      // Any other kind of line fails the test, but parsing goes on so that the remaining events
      // can still be compared.
      EXPECT_TRUE(sLine.starts_with(":") || sLine.starts_with("retry: ")) << sLine;
    }
  }
  return aEvents;
}

cChannelStatus status(const char* sName) {
  cChannelStatus status;
  status.sName = sName;
  status.sOutput = "file:out.ts";
  return status;
}

// Only the module number varies, so the tests can tell by it which published event they got back.
cModuleEvent moduleEvent(int64_t nModule) {
  cModuleEvent event;
  event.channel = cWireName("news");
  event.nPlaytime = 3;
  event.nModule = nModule;
  return event;
}

class eventStreamTest : public testing::Test {
protected:
  std::unique_ptr<cEventStream> open(std::optional<uint64_t> nLastEventId) {
    // The callback stands in for reading the channels' statuses and counts its calls. It captures
    // the fixture, which outlives the streams because they are locals of the test bodies.
    return cEventStream::Open(m_hub, nLastEventId, [this] {
      ++m_nStatusReads;
      return std::vector<cChannelStatus>{status("news"), status("sport")};
    });
  }
  cEventsHub m_hub{cEventsHub::smk_nDefaultRingEvents, kBase};
  // Stays 0 when a stream resumes from an id, which shows that no status was even asked for.
  int m_nStatusReads = 0;
};

TEST_F(eventStreamTest, AFreshStreamOpensWithEveryStatusUnderTheLastIdThenEachEventWithItsOwn) {
  // Published before the stream opens, so it isn't sent as an event of its own; its id, kBase + 1,
  // becomes the id of the statuses.
  m_hub.Publish(moduleEvent(1));
  const auto pStream = open(std::nullopt);
  ASSERT_TRUE(pStream);
  m_hub.Publish(moduleEvent(2));
  m_hub.Publish(cStateEvent{cWireName("news"), 3, 1});
  const std::string sText = pStream->Next(0ms);
  EXPECT_TRUE(sText.starts_with("retry: 1000\n\n")) << sText;  // the browser comes back within a second
  const std::vector<cSentEvent> aEvents = parse(sText);
  ASSERT_EQ(aEvents.size(), 4u);
  for (size_t n = 0; n < 2; ++n) {
    EXPECT_EQ(aEvents[n].sEvent, "status");
    // Both statuses carry the last id from before the opening, not kBase + 3, the newest when the
    // text is read. A client that drops off after them therefore resumes at kBase + 2 and misses
    // nothing.
    EXPECT_EQ(aEvents[n].sId, std::to_string(kBase + 1));
    EXPECT_EQ(aEvents[n].data["type"], "status");
  }
  EXPECT_EQ(aEvents[0].data["channel"], "news");
  EXPECT_EQ(aEvents[1].data["name"], "sport");
  EXPECT_EQ(aEvents[2].sId, std::to_string(kBase + 2));
  EXPECT_EQ(aEvents[2].sEvent, "module");
  EXPECT_EQ(aEvents[2].data["type"], "module");
  EXPECT_EQ(aEvents[2].data["module"], 2);
  EXPECT_EQ(aEvents[3].sId, std::to_string(kBase + 3));
  EXPECT_EQ(aEvents[3].sEvent, "state");
  EXPECT_EQ(aEvents[3].data["state"], "PAUSED");
  // One read supplies the statuses of both channels.
  EXPECT_EQ(m_nStatusReads, 1);
}

TEST_F(eventStreamTest, AStreamThatComesBackGetsWhatItMissedAndNoStatuses) {
  for (int64_t n = 1; n <= 5; ++n) m_hub.Publish(moduleEvent(n));
  // The id is the last one the client has seen, so sending resumes just after it, with modules 3,
  // 4 and 5.
  const auto pStream = open(kBase + 2);
  const std::vector<cSentEvent> aEvents = parse(pStream->Next(0ms));
  ASSERT_EQ(aEvents.size(), 3u);
  for (size_t n = 0; n < aEvents.size(); ++n) {
    EXPECT_EQ(aEvents[n].sEvent, "module");
    EXPECT_EQ(aEvents[n].sId, std::to_string(kBase + 3 + n));
    EXPECT_EQ(aEvents[n].data["module"], static_cast<int64_t>(3 + n));
  }
  EXPECT_EQ(m_nStatusReads, 0);
  // Nothing new: a comment line, which finds a client that has gone.
  EXPECT_EQ(pStream->Next(0ms), ":\n\n");
}

TEST_F(eventStreamTest, AStreamTheRingMovedOnFromGetsOneLostEventCountingWhatIsGone) {
  // Seven more than the ring holds, so the events kBase + 1 to kBase + 7 are overwritten. A client
  // that had seen up to kBase + 3 has lost 4 to 7, a count of 4, and module 8 is the oldest still
  // kept.
  const size_t nPublished = cEventsHub::smk_nDefaultRingEvents + 7;
  for (size_t n = 1; n <= nPublished; ++n) m_hub.Publish(moduleEvent(static_cast<int64_t>(n)));
  const auto pStream = open(kBase + 3);
  std::vector<cSentEvent> aEvents = parse(pStream->Next(0ms));
  ASSERT_FALSE(aEvents.empty());
  EXPECT_EQ(aEvents[0].sEvent, "lost");
  EXPECT_EQ(aEvents[0].data, (nlohmann::json{{"type", "lost"}, {"count", 4}}));
  EXPECT_EQ(aEvents[0].sId, std::to_string(kBase + 7));  // the newest lost: a reconnect goes on after it
  EXPECT_EQ(aEvents[1].data["module"], 8);
  EXPECT_EQ(m_nStatusReads, 0);
  // The lost event is not a module, so it is left out of the count.
  size_t nModules = aEvents.size() - 1;
  // One call need not return the whole backlog, so the texts are added up until the ring's worth
  // has come. The assertion on an empty result keeps the loop from spinning forever.
  while (nModules < cEventsHub::smk_nDefaultRingEvents) {
    aEvents = parse(pStream->Next(0ms));
    ASSERT_FALSE(aEvents.empty());
    EXPECT_NE(aEvents.front().sEvent, "lost");
    nModules += aEvents.size();
  }
  // The loop also stops on overshoot, so this check is what catches an event sent twice.
  EXPECT_EQ(nModules, cEventsHub::smk_nDefaultRingEvents);
}

TEST_F(eventStreamTest, AClosedHubEndsTheStreamOnceItsEventsAreSent) {
  const auto pStream = open(std::nullopt);
  m_hub.Publish(moduleEvent(1));
  // Closing comes before the first read, yet what was already published must still be delivered.
  m_hub.Close();
  EXPECT_EQ(parse(pStream->Next(0ms)).size(), 3u);  // two statuses and the module
  // Empty text marks the end of the stream, unlike the comment line that an idle open stream
  // returns.
  EXPECT_EQ(pStream->Next(30s), "");
}

struct cIdCase {
  const char* sText;
  std::optional<uint64_t> nId;
};

class eventIdTest : public testing::TestWithParam<cIdCase> {};

TEST_P(eventIdTest, ReadsADecimalIdAndNothingElse) { EXPECT_EQ(cEventStream::parseEventId(GetParam().sText), GetParam().nId); }

// The largest 64-bit value is read and the next one up is refused rather than wrapped. A plain
// strtoull would take "-1", " 5" and the leading digit of "5x", all refused here.
INSTANTIATE_TEST_SUITE_P(, eventIdTest,
                         testing::Values(cIdCase{"0", 0}, cIdCase{"1700000000000123", 1700000000000123},
                                         cIdCase{"18446744073709551615", UINT64_MAX}, cIdCase{"", std::nullopt},
                                         cIdCase{"18446744073709551616", std::nullopt}, cIdCase{"-1", std::nullopt},
                                         cIdCase{" 5", std::nullopt}, cIdCase{"5x", std::nullopt},
                                         cIdCase{"0x10", std::nullopt}));

}  // namespace
}  // namespace Brenlow::Streamer::Tool::Serve
