// The parts of a cluster node that need no server: the send fence in front of a channel's target,
// and the settings every node must share for a channel.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "tests/support/testFiles.h"
#include "tools/streamer/channel/cFencedPacketWriter.h"
#include "tools/streamer/serve/cluster/channelSettingsRecord.h"

namespace Brenlow::Streamer::Tool {
namespace {

using namespace std::chrono_literals;

// The far end of a target: what it was given, and what it put on the wire.
class cRecordingWriter final : public IPacketWriter {
public:
  // The span only borrows the caller's bytes, so they are copied. Each call stays a run of its
  // own, which lets the tests count runs.
  void Append(std::span<const uint8_t> aPackets, tUtcTime) override { m_aPending.emplace_back(aPackets.begin(), aPackets.end()); }
  size_t PendingBytes() const override { return m_aPending.size(); }
  void Flush() override {
    for (auto& aRun : m_aPending) aSent.push_back(std::move(aRun));
    // The moved runs leave empty vectors behind; without the clear, the next Flush would send
    // those as runs too.
    m_aPending.clear();
  }
  // Flushes first, so a Close that gets through to this target also sends whatever it still holds.
  // The fence tests depend on that.
  void Close() override {
    Flush();
    bClosed = true;
  }
  std::string Describe() const override { return "recording"; }

  std::vector<std::vector<uint8_t>> aSent;
  bool bClosed = false;

private:
  std::vector<std::vector<uint8_t>> m_aPending;
};

// The fence tests count runs and never look at the bytes, so one shared run serves them all.
const std::vector<uint8_t> kRun(188, 0x47);

// Three runs are handed over: one before any deadline is set, one under a deadline an hour away,
// and one just before the close. With the fence open all three arrive. With the deadline moved
// into the past after the second append, only the first does.
TEST(fencedPacketWriterTest, SendsUntilTheDeadlineAndNothingTakenBeforeItLeavesAfterIt) {
  struct cCase {
    const char* sName;
    bool bShutBeforeFlush;  // the deadline passes between a run's hand-over and its burst
  };
  for (const cCase& c : {cCase{"open", false}, cCase{"shut between append and flush", true}}) {
    SCOPED_TRACE(c.sName);
    auto pTarget = std::make_shared<cRecordingWriter>();
    auto pFence = std::make_shared<cSendFence>();
    cFencedPacketWriter writer(pTarget, pFence);
    writer.Append(kRun, tUtcTime{});
    writer.Flush();
    pFence->SendUntil(std::chrono::steady_clock::now() + 1h);
    writer.Append(kRun, tUtcTime{});
    // A deadline already 1 ms old shuts the fence without a wait, at a point where the second run
    // is handed over but not yet flushed.
    if (c.bShutBeforeFlush) pFence->SendUntil(std::chrono::steady_clock::now() - 1ms);
    writer.Flush();
    writer.Append(kRun, tUtcTime{});
    // The third run has no flush of its own; in the open case it is the target's Close that sends
    // it.
    writer.Close();
    if (c.bShutBeforeFlush) {
      EXPECT_EQ(pTarget->aSent.size(), 1u) << "a run taken before the deadline left after it";
      EXPECT_FALSE(pTarget->bClosed) << "the close would send what the target holds";
    } else {
      EXPECT_EQ(pTarget->aSent.size(), 3u);
      EXPECT_TRUE(pTarget->bClosed);
    }
  }
}

TEST(fencedPacketWriterTest, AShutFenceHoldsEvenWhenItOpensAgain) {
  auto pTarget = std::make_shared<cRecordingWriter>();
  auto pFence = std::make_shared<cSendFence>();
  cFencedPacketWriter writer(pTarget, pFence);
  pFence->Shut();
  writer.Append(kRun, tUtcTime{});
  writer.Flush();
  // Renewed late: this target may have lost runs, so it sends nothing more; the next play opens another.
  pFence->Open();
  writer.Append(kRun, tUtcTime{});
  writer.Flush();
  // Empty covers both runs: the one given while the fence was shut was not kept for later, and the
  // one given after Open did not pass either.
  EXPECT_TRUE(pTarget->aSent.empty());
}

}  // namespace

namespace Serve::Cluster {
namespace {

TEST(channelSettingsRecordTest, TheMachinesOwnAddressIsNoSettingButTheHeadersContentIs) {
  Testing::cTempDir dir;
  // Gives back the path of the file it writes, since a config names its header by path.
  const auto header = [&](const std::string& sName, const std::string& sText) {
    Testing::writeText(dir.Path() / sName, sText);
    return dir.Path() / sName;
  };
  cChannelConfig base;
  base.sName = "news";
  base.sOutput = "rtp://239.1.1.1:5000?ttl=4&localaddr=10.0.0.1&iface=eth0&pkts=7";
  base.headerXml = header("one.xml", "<header a='1'/>");
  cChannelConfig otherMachine = base;
  // Against base, localaddr differs, iface is gone and the parameters stand in another order,
  // while address, port, ttl and pkts agree. The header has another file name but the same text.
  // None of this may count as a difference.
  otherMachine.sOutput = "rtp://239.1.1.1:5000?localaddr=10.0.0.2&ttl=4&pkts=7";
  otherMachine.headerXml = header("copy.xml", "<header a='1'/>");
  EXPECT_EQ(settingsDifference(channelSettingsRecord(otherMachine), channelSettingsRecord(base)), std::nullopt);

  struct cCase {
    const char* sKey;
    void (*change)(cChannelConfig&);
  };
  // Apart from output, base leaves these settings at their defaults, so each value here must
  // differ from the default in cChannelConfig to show up. The output case also drops localaddr and
  // iface, but only its port, 5001 for 5000, makes the difference.
  const cCase aCases[] = {
      {"output", [](cChannelConfig& c) { c.sOutput = "rtp://239.1.1.1:5001?ttl=4&pkts=7"; }},
      {"psi", [](cChannelConfig& c) { c.bPsi = false; }},
      {"muxrate", [](cChannelConfig& c) { c.nMuxRate = 2'000'000; }},
      {"nodes", [](cChannelConfig& c) { c.asNodes = {"b", "a"}; }},
      {"timezone", [](cChannelConfig& c) { c.sTimezone = "Europe/Oslo"; }},
  };
  for (const cCase& c : aCases) {
    // A fresh copy for each case keeps one change from carrying over into the next, where the
    // wrong key could be reported.
    cChannelConfig changed = base;
    c.change(changed);
    const std::optional<std::string> sDifference =
        settingsDifference(channelSettingsRecord(changed), channelSettingsRecord(base));
    // An assert, because the next check dereferences the result.
    ASSERT_TRUE(sDifference) << c.sKey;
    // The " is " after the key keeps a longer key with the same beginning from passing.
    EXPECT_TRUE(sDifference->starts_with(std::string(c.sKey) + " is ")) << *sDifference;
  }
  cChannelConfig otherHeader = base;
  // The two header texts differ in one character and are equally long, so a comparison by size
  // alone would not tell them apart.
  otherHeader.headerXml = header("two.xml", "<header a='2'/>");
  EXPECT_TRUE(settingsDifference(channelSettingsRecord(otherHeader), channelSettingsRecord(base))->starts_with("header_xml"));
}

}  // namespace
}  // namespace Serve::Cluster
}  // namespace Brenlow::Streamer::Tool
