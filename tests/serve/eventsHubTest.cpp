// The ring of the service's events: ids of one sequence, a client that does not read loses its
// oldest events, counted, the publisher never waits for it, and a client that comes back with the
// id of the last event it had reads on from there.
#include <gtest/gtest.h>

#include <thread>

#include "tools/streamer/serve/cEventsHub.h"

namespace Brenlow::Streamer::Tool::Serve {
namespace {

using namespace std::chrono_literals;
constexpr uint64_t kBase = 1000;
constexpr size_t kRing = 100;  // any size does

cStateEvent stateEvent(int32_t nPlaytime) { return cStateEvent{cWireName("news"), nPlaytime, 2}; }

// Every event a subscription has now, in order, by the playtime the test gave each one.
struct cDrained {
  std::vector<uint64_t> anIds;
  std::vector<int32_t> anPlaytimes;
  uint64_t nLost = 0;
  uint64_t nLastLostId = 0;
};

cDrained drain(cEventsHub::cSubscription& subscription) {
  cDrained drained;
  cEventsHub::cBatch batch;
  do {
    subscription.Next(0ms, batch);
    if (batch.nLost > 0) {
      drained.nLost += batch.nLost;
      drained.nLastLostId = batch.nLastLostId;
    }
    for (const cEventsHub::cEvent& event : batch.aEvents) {
      drained.anIds.push_back(event.nId);
      drained.anPlaytimes.push_back(std::get<cStateEvent>(event.event).nPlaytime);
    }
  } while (!batch.aEvents.empty());
  return drained;
}

TEST(eventsHubTest, ASlowClientLosesItsOldestEventsCountedAndOthersKeepTheirs) {
  cEventsHub hub(kRing, kBase);
  const auto pSlow = hub.Subscribe(std::nullopt);
  ASSERT_TRUE(pSlow);
  const int32_t nHalf = static_cast<int32_t>(kRing / 2 + 44);
  for (int32_t n = 0; n < nHalf; ++n) hub.Publish(stateEvent(n));
  const auto pFast = hub.Subscribe(std::nullopt);
  EXPECT_TRUE(drain(*pFast).anIds.empty());  // it starts with what comes next
  for (int32_t n = nHalf; n < 2 * nHalf; ++n) hub.Publish(stateEvent(n));

  const cDrained slow = drain(*pSlow);
  const uint64_t nLost = 2 * static_cast<uint64_t>(nHalf) - kRing;
  ASSERT_EQ(slow.anIds.size(), kRing);
  EXPECT_EQ(slow.nLost, nLost);
  EXPECT_EQ(slow.nLastLostId, kBase + nLost);
  EXPECT_EQ(slow.anPlaytimes.front(), static_cast<int32_t>(nLost));
  EXPECT_EQ(slow.anIds.front(), kBase + nLost + 1);
  EXPECT_EQ(slow.anPlaytimes.back(), 2 * nHalf - 1);
  const cDrained fast = drain(*pFast);
  EXPECT_EQ(fast.anIds.size(), static_cast<size_t>(nHalf));
  EXPECT_EQ(fast.nLost, 0u);
  EXPECT_EQ(drain(*pSlow).nLost, 0u);  // counted once
}

TEST(eventsHubTest, CloseEndsAWaitingClientAndRefusesBeyondTheClientLimit) {
  cEventsHub hub(kRing, kBase);
  std::vector<std::unique_ptr<cEventsHub::cSubscription>> apClients;
  for (size_t n = 0; n < cEventsHub::smk_nMaxClients; ++n) apClients.push_back(hub.Subscribe(std::nullopt));
  EXPECT_FALSE(hub.Subscribe(std::nullopt));
  apClients.back().reset();
  apClients.back() = hub.Subscribe(std::nullopt);
  EXPECT_TRUE(apClients.back());

  std::jthread closer([&hub] { hub.Close(); });
  cEventsHub::cBatch batch;
  apClients.front()->Next(30s, batch);
  EXPECT_TRUE(batch.bClosed);
}

TEST(eventsHubTest, AWaitingClientWakesForTheNextEvent) {
  cEventsHub hub(kRing, kBase);
  const auto pClient = hub.Subscribe(std::nullopt);
  std::jthread publisher([&hub] { hub.Publish(stateEvent(7)); });
  cEventsHub::cBatch batch;
  while (batch.aEvents.empty()) pClient->Next(30s, batch);
  EXPECT_EQ(batch.aEvents.front().nId, kBase + 1);
}

// A client that comes back: where it reads from, given the id of the last event it had.
struct cResumeCase {
  const char* sName;
  std::optional<uint64_t> nLastEventId;  // from kBase on
  bool bResumed;
  uint64_t nLost;
  int32_t nFirstPlaytime;  // of the first event it reads; -1: none
};

void PrintTo(const cResumeCase& resumeCase, std::ostream* pOut) { *pOut << resumeCase.sName; }

// The ring holds kRing + 10 events, 0 to kRing + 9 by playtime, ids kBase + 1 on; the oldest 10
// have left it.
const cResumeCase kResumeCases[] = {
    {"NoId", std::nullopt, false, 0, -1},
    {"TheNewest", kBase + kRing + 10, true, 0, -1},
    {"OneMissed", kBase + kRing + 9, true, 0, static_cast<int32_t>(kRing) + 9},
    {"TheOldestInTheRing", kBase + 10, true, 0, 10},
    {"TheRingMovedOn", kBase + 4, true, 6, 10},
    {"BeforeTheFirst", kBase, true, 10, 10},
    {"AnEarlierRun", kBase - 1, false, 0, -1},
    {"NotYetSent", kBase + kRing + 11, false, 0, -1},
};

class eventsHubResumeTest : public testing::TestWithParam<cResumeCase> {};

TEST_P(eventsHubResumeTest, ReadsOnFromTheEventAfterTheLastOneItHad) {
  cEventsHub hub(kRing, kBase);
  for (int32_t n = 0; n < static_cast<int32_t>(kRing) + 10; ++n) hub.Publish(stateEvent(n));
  const auto pClient = hub.Subscribe(GetParam().nLastEventId);
  ASSERT_TRUE(pClient);
  EXPECT_EQ(pClient->get_Resumed(), GetParam().bResumed);
  const cDrained drained = drain(*pClient);
  EXPECT_EQ(drained.nLost, GetParam().nLost);
  if (GetParam().nFirstPlaytime < 0) {
    EXPECT_TRUE(drained.anPlaytimes.empty());
  } else {
    ASSERT_FALSE(drained.anPlaytimes.empty());
    EXPECT_EQ(drained.anPlaytimes.front(), GetParam().nFirstPlaytime);
    EXPECT_EQ(drained.anPlaytimes.back(), static_cast<int32_t>(kRing) + 9);
  }
  for (size_t n = 1; n < drained.anIds.size(); ++n) EXPECT_EQ(drained.anIds[n], drained.anIds[n - 1] + 1);
  // And then what is published from now on.
  hub.Publish(stateEvent(-5));
  EXPECT_EQ(drain(*pClient).anPlaytimes, std::vector<int32_t>{-5});
}

INSTANTIATE_TEST_SUITE_P(Ids, eventsHubResumeTest, testing::ValuesIn(kResumeCases),
                         [](const auto& info) { return std::string(info.param.sName); });

}  // namespace
}  // namespace Brenlow::Streamer::Tool::Serve
