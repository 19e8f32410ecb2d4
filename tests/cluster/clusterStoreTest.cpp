// The cluster's ownership in a real PostgreSQL server: one owner per channel however many nodes
// take at once, a lease that lapses by the server's clock, an owner's ended session that frees
// its channels at once (but not a server restart, which ends every session), and the fence that
// keeps a node that lost a channel out of its record.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/cScratchPostgres.h"
#include "tools/streamer/asrun/IAsRunDatabase.h"
#include "tools/streamer/asrun/cClusterStore.h"

namespace Brenlow::Streamer::Testing {
namespace {

using Tool::cAsRunRow;
using Tool::cClusterStore;
using namespace std::chrono_literals;

constexpr auto kLease = 1000ms;
// A bound on waits for the server's clock to pass a lease: generous, for a loaded machine.
constexpr auto kWaitBound = 30s;

class clusterStoreTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    if (cScratchPostgres::Missing()) return;
    s_pServer = std::make_unique<cScratchPostgres>();
  }
  static void TearDownTestSuite() { s_pServer.reset(); }

  void SetUp() override {
    if (const auto missing = cScratchPostgres::Missing()) GTEST_SKIP() << *missing;
    const std::string sName = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string sDatabase = "cluster_";
    for (const char c : sName) sDatabase += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    s_pServer->CreateDatabase(sDatabase);
    m_sUrl = s_pServer->Url(sDatabase);
    // The schema, as the service makes it.
    m_pRecord = Tool::openAsRunDatabase(m_sUrl);
  }

  std::unique_ptr<cClusterStore> node(const std::string& sNode) {
    auto pStore = std::make_unique<cClusterStore>(m_sUrl, sNode, kLease);
    pStore->Join("http://127.0.0.1:1");
    return pStore;
  }

  // Takes until the server lets it, within the bound; the epoch.
  static std::optional<int64_t> takeWithin(cClusterStore& store, const std::string& sChannel) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        if (const std::optional<int64_t> nEpoch = store.Take(sChannel)) return nEpoch;
      } catch (const Tool::cAsRunDatabaseError&) {
        // A connection the server ended; the next call makes it again.
      }
      std::this_thread::sleep_for(20ms);  // a poll of the server's clock, not a wait for a thread
    }
    return std::nullopt;
  }

  static std::unique_ptr<cScratchPostgres> s_pServer;
  std::string m_sUrl;
  std::unique_ptr<Tool::IAsRunDatabase> m_pRecord;
};

std::unique_ptr<cScratchPostgres> clusterStoreTest::s_pServer;

TEST_F(clusterStoreTest, OneNodeWinsAFreeChannelHoweverManyTakeAtOnce) {
  auto pFirst = node("a");
  pFirst->RecordSettings("news", "{}");
  std::vector<std::unique_ptr<cClusterStore>> apNodes;
  for (const char* sNode : {"a", "b", "c", "d", "e", "f"}) apNodes.push_back(node(sNode));
  std::vector<std::future<std::optional<int64_t>>> aTakes;
  for (auto& pNode : apNodes)
    aTakes.push_back(std::async(std::launch::async, [&pNode] { return pNode->Take("news"); }));
  int nWinners = 0;
  for (auto& take : aTakes)
    if (const std::optional<int64_t> nEpoch = take.get()) {
      ++nWinners;
      EXPECT_EQ(*nEpoch, 1);
    }
  EXPECT_EQ(nWinners, 1);
  const auto aRows = pFirst->Channels();
  ASSERT_EQ(aRows.size(), 1u);
  EXPECT_TRUE(aRows[0].sOwner.has_value());
  EXPECT_TRUE(aRows[0].bLeased);
  EXPECT_EQ(aRows[0].nEpoch, 1);
}

TEST_F(clusterStoreTest, ALeaseHoldsWhileRenewedAndLapsesByTheServersClock) {
  auto pA = node("a");
  auto pB = node("b");
  pA->RecordSettings("news", "{}");
  ASSERT_EQ(pA->Take("news"), 1);
  EXPECT_FALSE(pB->Take("news"));
  // Renewed, it stays a's past the length of one lease.
  const auto until = std::chrono::steady_clock::now() + 2 * kLease;
  while (std::chrono::steady_clock::now() < until) {
    const auto aLeases = pA->Beat();
    ASSERT_EQ(aLeases.size(), 1u);
    EXPECT_EQ(aLeases[0].nEpoch, 1);
    EXPECT_FALSE(pB->Take("news"));
    std::this_thread::sleep_for(kLease / 5);  // a's rounds
  }
  // Unrenewed, it lapses: b takes it under the next epoch, and a's beat no longer holds it.
  EXPECT_EQ(takeWithin(*pB, "news"), 2);
  EXPECT_TRUE(pA->Beat().empty());
  EXPECT_EQ(pA->Channels()[0].nTakeovers, 1);
}

// A node that leaves is no longer live for the others (none waits for it to take a channel) while
// the leases it has not given up yet still hold.
TEST_F(clusterStoreTest, ALeavingNodeKeepsItsLeasesWithItsHeartStopped) {
  auto pA = node("a");
  auto pB = node("b");
  pA->RecordSettings("news", "{}");
  ASSERT_EQ(pA->Take("news"), 1);
  const auto liveOf = [&](const std::string& sNode) {
    for (const Tool::cClusterNodeRow& row : pB->Nodes())
      if (row.sNode == sNode) return row.bLive;
    return false;
  };
  ASSERT_EQ(pA->Beat(false).size(), 1u);
  EXPECT_TRUE(liveOf("a")) << "the control: a beating node is live";
  pA->Leave();
  ASSERT_EQ(pA->Beat(true).size(), 1u);
  EXPECT_FALSE(liveOf("a"));
  EXPECT_TRUE(pB->Channels()[0].bLeased);
  EXPECT_FALSE(pB->Take("news")) << "a leaving node's lease holds until it gives the channel up";
}

TEST_F(clusterStoreTest, AnOwnersEndedSessionFreesItsChannelsAtOnceButAServerRestartDoesNot) {
  auto pA = node("a");
  auto pB = node("b");
  pA->RecordSettings("news", "{}");
  pA->RecordSettings("sport", "{}");
  ASSERT_TRUE(pA->Take("news"));
  ASSERT_TRUE(pA->Take("sport"));
  // A server restart ends every session: the owner's tells nothing, and its lease still decides.
  s_pServer->Stop();
  s_pServer->Start();
  EXPECT_THROW(pB->Beat(), Tool::cAsRunDatabaseError);  // its connection went with the server
  for (const auto& row : pB->Channels()) {
    EXPECT_FALSE(row.bSessionEnded) << row.sChannel;
    EXPECT_TRUE(row.bOwnerComingBack) << row.sChannel;
  }
  EXPECT_THROW(pA->Beat(), Tool::cAsRunDatabaseError);
  EXPECT_EQ(pA->Beat().size(), 2u);  // the connection made again, a renews
  EXPECT_FALSE(pB->Take("news"));
  for (const auto& row : pB->Channels()) {
    EXPECT_FALSE(row.bSessionEnded) << row.sChannel;
    EXPECT_FALSE(row.bOwnerComingBack) << row.sChannel << ": a renewed since the restart";
  }
  // The owner's process gone: its session ends, and b takes at once, well inside the lease.
  pA.reset();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(takeWithin(*pB, "news"), 2);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kLease / 2);
  EXPECT_EQ(pB->Take("sport"), 2);
}

TEST_F(clusterStoreTest, AHandOverAndAReleaseLeaveNoRoomForAThirdNode) {
  auto pA = node("a");
  auto pB = node("b");
  auto pC = node("c");
  pA->RecordSettings("news", "{}");
  ASSERT_EQ(pA->Take("news"), 1);
  EXPECT_FALSE(pB->HandOver("news", 1, "c")) << "only the owner hands over";
  EXPECT_EQ(pA->HandOver("news", 1, "b"), 2);
  EXPECT_FALSE(pA->HandOver("news", 2, "c")) << "a no longer owns it";
  EXPECT_FALSE(pC->Take("news")) << "b's lease runs from the hand-over";
  EXPECT_TRUE(pB->Beat().empty()) << "a hand-over not yet taken up is no lease of b's to renew";
  EXPECT_EQ(pB->Take("news"), 2) << "b takes up the epoch handed over to it";
  EXPECT_EQ(pB->Take("news"), 3) << "taken again, by a process of b that restarted, under an epoch of its own";
  pB->Release("news", 3);
  EXPECT_EQ(pC->Take("news"), 4);
  EXPECT_EQ(pC->Channels()[0].nTakeovers, 0) << "a hand-over and a release are no takeovers";
}

TEST_F(clusterStoreTest, TheRecordTakesRowsOnlyUnderTheChannelsCurrentEpoch) {
  auto pA = node("a");
  auto pB = node("b");
  pA->RecordSettings("news", "{}");
  ASSERT_EQ(pA->Take("news"), 1);
  const auto row = [](int64_t nModule, std::string_view sNode, int64_t nEpoch) {
    cAsRunRow made;
    made.sChannel = "news";
    made.nPlaytime = 1;
    made.nModule = nModule;
    made.sKind = moduleKindName(eModuleKind_DATA);
    made.sTrigger = triggerTypeName(eTriggerType_TICK);
    made.progress.nPlaySeq = 1;
    made.progress.nDataContinuity = static_cast<int32_t>(nModule % 16);
    made.fence = Tool::cAsRunFence{sNode, nEpoch};
    return made;
  };
  m_pRecord->Append(std::vector<cAsRunRow>{row(0, "a", 1), row(1, "a", 1)});
  s_pServer->Stop();  // a's lease lapses meanwhile; b takes the channel when the server is back
  s_pServer->Start();
  pA.reset();
  ASSERT_EQ(takeWithin(*pB, "news"), 2);
  // a's late batch, written under its old epoch, is refused whole and counted; b's goes in.
  // As the writer does: a batch that met the server's restart is written again whole.
  const auto append = [&](const std::vector<cAsRunRow>& aRows) {
    try {
      m_pRecord->Append(aRows);
    } catch (const Tool::cAsRunDatabaseError&) {
      m_pRecord->Append(aRows);
    }
  };
  append({row(2, "a", 1), row(3, "a", 1)});
  append({row(2, "b", 2)});
  EXPECT_EQ(m_pRecord->get_FencedRows(), 2u);
  const auto aRecent = m_pRecord->Recent("news", 10);
  ASSERT_EQ(aRecent.size(), 3u);
  EXPECT_EQ(aRecent[2].nModule, 2);
  EXPECT_EQ(m_pRecord->Progress("news")->nLastModule, 2);
  EXPECT_EQ(s_pServer->Psql(m_sUrl.substr(m_sUrl.rfind('/') + 1), "SELECT node, epoch FROM asrun ORDER BY id"),
            "a|1\na|1\nb|2\n");
}

}  // namespace
}  // namespace Brenlow::Streamer::Testing
