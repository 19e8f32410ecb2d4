/*
 * Checks what a streamer remembers about playtimes, namely their directories and whether they are
 * cued, together with its settings, state names, module merging and hand-over of packets. Most
 * tests call the streamer directly and compare results, error texts and whole logs; only the
 * bulk-delivery test starts a play. Errors are turned into text by outcomeOf, so that a sequence
 * of good and failing calls can be compared as one list. Two tables feed the parameterised tests
 * for directory text and for merging.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "Streamer/platform/cManualClock.h"
#include "Streamer/platform/errors.h"
#include "tests/support/cCapturingLogger.h"
#include "tests/support/cPacketCapture.h"
#include "tests/support/cTestStreamer.h"
#include "tests/support/testFiles.h"

namespace Brenlow::Streamer::Testing {
namespace {

using cLine = cCapturingLogger::cLine;

// Writes the two production files of a playtime of 188-byte modules.
void writeProduction(const cTempDir& dir, int32_t nId, size_t nModules = 1) {
  // Of the 940 bytes of a transport module the data takes 188, which leaves 940 - 188 = 752 for
  // dynamic data; cueing must report these three sizes.
  writeText(dir.Path() / (std::to_string(nId) + ".config.mpeg"),
            "transportModuleSize: 940\ncurrentDataTypeModuleSize: 188\n");
  // The file has no header, only modules back to back: four modules make 752 bytes.
  writeBytes(dir.Path() / (std::to_string(nId) + ".modules.mpeg"), std::vector<uint8_t>(188 * nModules, 0x11));
}

// The outcome of a call: its result, or the kind and message of what it raised.
template <typename tCall>
std::string outcomeOf(tCall&& call) {
  try {
    // The call must return something that converts to a string, so void operations are wrapped in
    // lambdas that return one. The kind's name goes in front of the message, so two kinds of error
    // with equal text still differ.
    return call();
  } catch (const std::exception& e) {
    return std::string(errorKindName(e)) + ": " + e.what();
  }
}

// sStored is the text expected back for sGiven, both from the getter and in the log.
struct tDirectoryCase {
  int32_t nId;
  const char* sGiven;
  const char* sStored;
};

// A backslash is added unless the text already ends in one. A forward slash does not count, so
// "/srv/itv/" becomes "/srv/itv/\", an empty text becomes a lone backslash, and a doubled one is
// kept. The IDs cover zero, a negative one and both ends of int32_t, since no value is reserved.
const tDirectoryCase kDirectoryCases[] = {
    {77, "/srv/itv/77", "/srv/itv/77\\"},
    {78, "/srv/itv/78\\", "/srv/itv/78\\"},
    {0, "", "\\"},
    {9, "\\", "\\"},
    {-5, "C:\\content\\\\", "C:\\content\\\\"},
    {INT32_MIN, "/srv/itv/", "/srv/itv/\\"},
    {INT32_MAX, "relative\\dir", "relative\\dir\\"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct; without it a failing case would be shown as raw bytes.
void PrintTo(const tDirectoryCase& c, std::ostream* os) { *os << c.nId << " \"" << c.sGiven << "\""; }

class cStreamerRegistryDirectoryTest : public ::testing::TestWithParam<tDirectoryCase> {};

TEST_P(cStreamerRegistryDirectoryTest, Behaviour) {
  const tDirectoryCase& c = GetParam();
  const std::string sId = std::to_string(c.nId);
  cTestStreamer streamer;
  auto pLogger = std::make_shared<cCapturingLogger>();
  streamer.set_Logger(pLogger);

  streamer.SetContentDirectory(c.nId, c.sGiven);

  EXPECT_EQ(streamer.GetContentDirectory(c.nId), c.sStored);
  EXPECT_TRUE(streamer.IsContentDirectorySet(c.nId));
  // Giving a directory only registers the playtime; cueing is a separate step.
  EXPECT_FALSE(streamer.IsCued(c.nId));
  // The whole log is compared, so an extra line fails too. The space at the end of the second line
  // belongs to the message.
  EXPECT_EQ(pLogger->Lines(), (std::vector<cLine>{
                                  {3, "Playtime ID " + sId + " is in directory " + c.sStored},
                                  {3, "adding playtime ID " + sId + " to productionInfo list "},
                              }));
}

INSTANTIATE_TEST_SUITE_P(Cases, cStreamerRegistryDirectoryTest, ::testing::ValuesIn(kDirectoryCases));

TEST(cStreamerRegistryTest, SecondDirectoryForAKnownIdKeepsTheFirstRecord) {
  cTempDir dir;
  writeProduction(dir, 77);
  cTestStreamer streamer;
  auto pLogger = std::make_shared<cCapturingLogger>();
  streamer.set_Logger(pLogger);
  streamer.SetContentDirectory(77, dir.Text());
  // Keeps hold of the record made by the cue, so that the checks at the end can show it is still
  // cued and has kept its sizes after the later calls.
  auto pInfo = streamer.internalCueContent(77);
  pLogger->Clear();

  // The log names the directory just given even when the ID is already known and only the "already
  // added" line follows. The new ID 78 in between is registered as usual.
  streamer.SetContentDirectory(77, "/elsewhere");
  streamer.SetContentDirectory(78, "/elsewhere");
  streamer.SetContentDirectory(77, dir.Text() + "\\");

  EXPECT_EQ(pLogger->Lines(), (std::vector<cLine>{
                                  {3, "Playtime ID 77 is in directory /elsewhere\\"},
                                  {3, "Playtime ID 77 is already added to productionInfo list "},
                                  {3, "Playtime ID 78 is in directory /elsewhere\\"},
                                  {3, "adding playtime ID 78 to productionInfo list "},
                                  {3, "Playtime ID 77 is in directory " + dir.Text() + "\\"},
                                  {3, "Playtime ID 77 is already added to productionInfo list "},
                              }));
  EXPECT_EQ(streamer.GetContentDirectory(77), dir.Text() + "\\");
  EXPECT_EQ(streamer.GetContentDirectory(78), "/elsewhere\\");
  EXPECT_TRUE(streamer.IsCued(77));
  EXPECT_FALSE(streamer.IsCued(78));
  EXPECT_TRUE(pInfo->get_Cued());
  EXPECT_EQ(pInfo->get_TransportModuleSize(), 940);
  EXPECT_EQ(pInfo->get_StaticDataSize(), 188);
  EXPECT_EQ(pInfo->get_DynamicDataSize(), 752);
  EXPECT_EQ(pInfo->get_Directory(), dir.Text() + "\\");
}

TEST(cStreamerRegistryTest, UnknownIdsAreNotSetNotCuedAndHaveNoDirectory) {
  cTestStreamer streamer;
  auto pLogger = std::make_shared<cCapturingLogger>();
  streamer.set_Logger(pLogger);
  streamer.SetContentDirectory(7, "/srv/itv/7");
  pLogger->Clear();

  // Includes the neighbour and the negative of the known ID 7 as well as both ends of the range.
  // The two yes/no questions answer false for them, while asking for the directory raises an
  // error.
  for (int32_t nId : {0, 1, 8, -7, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(nId);
    EXPECT_FALSE(streamer.IsContentDirectorySet(nId));
    EXPECT_FALSE(streamer.IsCued(nId));
    EXPECT_EQ(outcomeOf([&] { return streamer.GetContentDirectory(nId); }),
              "cArgumentError: Location of playtime " + std::to_string(nId) + " not set!");
  }
  // Asked after the failed lookups, to show that they neither removed nor cued the known playtime.
  EXPECT_TRUE(streamer.IsContentDirectorySet(7));
  EXPECT_FALSE(streamer.IsCued(7));
  EXPECT_EQ(streamer.GetContentDirectory(7), "/srv/itv/7\\");
  // Queries do not log, not even those that raise.
  EXPECT_TRUE(pLogger->Lines().empty());
}

TEST(cStreamerRegistryTest, DeliverBulkContentIsNeverProvided) {
  cTempDir dir;
  writeProduction(dir, 7, 4);
  auto pClock = std::make_shared<cManualClock>();
  // Declared before the streamer, which holds its callback: locals are destroyed in reverse order,
  // so the streamer goes first and cannot call into a capture that is gone.
  cPacketCapture capture(pClock);
  cTestStreamer streamer;
  auto pLogger = std::make_shared<cCapturingLogger>();
  streamer.set_Logger(pLogger);
  streamer.set_Clock(pClock);
  streamer.m_delegateSendPacketToOutput = capture.Callback();
  streamer.SetContentDirectory(7, dir.Text());
  pLogger->Clear();

  // A known, an unknown and a negative ID get the same refusal, so the ID plays no part in it.
  for (int32_t nId : {7, 8, -1}) {
    EXPECT_EQ(outcomeOf([&] {
                streamer.DeliverBulkContent(nId);
                // Reached only if nothing was raised; the text then differs from the expected
                // error and fails the comparison.
                return std::string("returned");
              }),
              "cInvalidOperationError: Method not yet implemented!");
  }
  EXPECT_TRUE(pLogger->Lines().empty());
  // The refused calls neither registered playtime 8 nor cued playtime 7.
  EXPECT_FALSE(streamer.IsContentDirectorySet(8));
  EXPECT_FALSE(streamer.IsCued(7));

  // Also while content plays.
  streamer.CueContent(7);
  streamer.PlayContent(7, false);
  // Makes sure that the play has really begun sending before the refusal is tried; the play must
  // then still be current.
  ASSERT_TRUE(capture.WaitForCount(1));
  EXPECT_THROW(streamer.DeliverBulkContent(7), cInvalidOperationError);
  EXPECT_TRUE(streamer.get_IsPlaying());
  EXPECT_NE(streamer.currentProduction(), nullptr);
  streamer.StopContent(7);
}

// Runs every registry operation and notes what each gave; the log is not part of the outcome.
std::vector<std::string> registryScenario(cTestStreamer& streamer, const cTempDir& dir) {
  std::vector<std::string> aOutcomes;
  // Outcomes are kept in call order, and the test below compares them by position, so a step added
  // here needs its entry in that list.
  auto note = [&](auto&& call) { aOutcomes.push_back(outcomeOf(call)); };
  auto text = [](bool b) { return std::string(b ? "true" : "false"); };
  // A successful void call is noted as an empty string, a failing one as its error text.
  note([&] { streamer.SetContentDirectory(77, dir.Text()); return std::string(); });
  // The second directory is ignored: the next lookup still gives the first one, and the cue
  // further down finds its files there.
  note([&] { streamer.SetContentDirectory(77, "/other"); return std::string(); });
  note([&] { return streamer.GetContentDirectory(77); });
  note([&] { return streamer.GetContentDirectory(78); });
  note([&] { return text(streamer.IsContentDirectorySet(77)) + text(streamer.IsContentDirectorySet(78)); });
  note([&] { return text(streamer.IsCued(77)); });
  // Cueing a playtime without a directory fails with the same error as looking its directory up.
  note([&] { streamer.CueContent(78); return std::string(); });
  note([&] {
    auto pInfo = streamer.internalCueContent(77);
    return std::to_string(pInfo->get_TransportModuleSize()) + "/" + std::to_string(pInfo->get_StaticDataSize()) +
           "/" + std::to_string(pInfo->get_DynamicDataSize());
  });
  note([&] { return text(streamer.IsCued(77)); });
  note([&] { streamer.DeliverBulkContent(77); return std::string(); });
  return aOutcomes;
}

TEST(cStreamerRegistryTest, WithoutALoggerEverythingBehavesTheSame) {
  cTempDir dir;
  writeProduction(dir, 77);

  cTestStreamer logged;
  auto pLogger = std::make_shared<cCapturingLogger>();
  logged.set_Logger(pLogger);
  const auto aWithLogger = registryScenario(logged, dir);
  EXPECT_FALSE(pLogger->Lines().empty());

  cTestStreamer silent;
  // This streamer never had a logger, so the equal list shows that no operation relies on one.
  EXPECT_EQ(registryScenario(silent, dir), aWithLogger);

  cTestStreamer unset;
  auto pDropped = std::make_shared<cCapturingLogger>();
  unset.set_Logger(pDropped);
  // Setting null must detach the earlier logger, which therefore stays empty through the whole
  // scenario.
  unset.set_Logger(nullptr);
  EXPECT_EQ(registryScenario(unset, dir), aWithLogger);
  EXPECT_TRUE(pDropped->Lines().empty());

  // The three runs are equal by now; this literal list also fixes what they must be, since three
  // equally wrong runs would agree with each other.
  EXPECT_EQ(aWithLogger, (std::vector<std::string>{
                             "",
                             "",
                             dir.Text() + "\\",
                             "cArgumentError: Location of playtime 78 not set!",
                             "truefalse",
                             "false",
                             "cArgumentError: Location of playtime 78 not set!",
                             "940/188/752",
                             "true",
                             "cInvalidOperationError: Method not yet implemented!",
                         }));
}

TEST(cStreamerRegistryTest, StartsEmptyAndKeepsItsSettings) {
  cTestStreamer streamer;
  // Having no platform is distinct from having an empty name, and setting nullopt goes back to
  // none.
  EXPECT_FALSE(streamer.get_Platform().has_value());
  EXPECT_FALSE(streamer.get_DeleteExpiredProdFlag());
  EXPECT_EQ(streamer.pauseState().get_State(), cStreamer::eStreamerStreamState_STOPPED);
  EXPECT_EQ(streamer.currentProduction(), nullptr);
  EXPECT_FALSE(streamer.get_IsPlaying());
  EXPECT_FALSE(streamer.m_delegateSendPacketToOutput);

  streamer.set_Platform(std::string());
  ASSERT_TRUE(streamer.get_Platform().has_value());  // an empty name is a value
  EXPECT_EQ(*streamer.get_Platform(), "");
  streamer.set_Platform("Motorola");
  EXPECT_EQ(streamer.get_Platform(), std::optional<std::string>("Motorola"));
  streamer.set_Platform(std::nullopt);
  EXPECT_FALSE(streamer.get_Platform().has_value());
  streamer.set_DeleteExpiredProdFlag(true);
  EXPECT_TRUE(streamer.get_DeleteExpiredProdFlag());
  streamer.set_DeleteExpiredProdFlag(false);
  EXPECT_FALSE(streamer.get_DeleteExpiredProdFlag());
}

TEST(cStreamerRegistryTest, StreamStateText) {
  using eState = cStreamer::eStreamerStreamState;
  // The values 0 to 3 have names; 4 and -1 lie just outside on either side and must give "UNKNOWN"
  // rather than fail.
  const std::pair<int32_t, const char*> kCases[] = {
      {0, "STOPPED"}, {1, "PAUSED"}, {2, "RUNNING"}, {3, "WAITINGFORPAUSE"}, {4, "UNKNOWN"}, {-1, "UNKNOWN"},
  };
  for (const auto& [nState, sText] : kCases)
    EXPECT_STREQ(cStreamer::streamStateText(static_cast<eState>(nState)), sText) << nState;
}

// The base mergeModules: static bytes first, dynamic bytes right after them.

struct tMergeCase {
  size_t nStatic;
  size_t nDynamic;
  // May be larger than the two parts together; a merge is refused only when it is smaller.
  size_t nCombined;
  bool bRefused;
};

// 10 + 4 fits into 14 exactly and leaves six bytes over in 20, while 13 is one byte short. Either
// part may be empty, and 0 + 0 into 0 is a valid merge.
const tMergeCase kMergeCases[] = {
    {10, 4, 14, false}, {10, 4, 20, false}, {0, 4, 4, false},   {10, 0, 10, false},
    {0, 0, 0, false},   {10, 4, 13, true},  {10, 4, 0, true},   {0, 4, 3, true},
};

void PrintTo(const tMergeCase& c, std::ostream* os) {
  *os << c.nStatic << " + " << c.nDynamic << " into " << c.nCombined;
}

class cStreamerRegistryMergeTest : public ::testing::TestWithParam<tMergeCase> {};

TEST_P(cStreamerRegistryMergeTest, Behaviour) {
  const tMergeCase& c = GetParam();
  cTestStreamer streamer;
  std::vector<uint8_t> aStatic(c.nStatic);
  // Static bytes count up from 1, dynamic ones from 0xD0, and the target is filled with 0xEE. With
  // these sizes the three never share a value, so a misplaced or overwritten byte shows.
  std::iota(aStatic.begin(), aStatic.end(), uint8_t{1});
  std::vector<uint8_t> aDynamic(c.nDynamic);
  std::iota(aDynamic.begin(), aDynamic.end(), uint8_t{0xD0});
  std::vector<uint8_t> aCombined(c.nCombined, 0xEE);

  if (c.bRefused) {
    EXPECT_THROW(streamer.mergeModules(aCombined, aStatic, aDynamic), cArgumentError);
    // The size is checked before anything is written: a refused merge leaves the target as it was.
    EXPECT_EQ(aCombined, std::vector<uint8_t>(c.nCombined, 0xEE));
    return;
  }
  streamer.mergeModules(aCombined, aStatic, aDynamic);
  std::vector<uint8_t> aExpected = aStatic;
  aExpected.insert(aExpected.end(), aDynamic.begin(), aDynamic.end());
  // Bytes past the merged data must keep their old value: with 10 + 4 into 20, positions 14 to 19
  // stay 0xEE.
  aExpected.resize(c.nCombined, 0xEE);
  EXPECT_EQ(aCombined, aExpected);
}

INSTANTIATE_TEST_SUITE_P(Cases, cStreamerRegistryMergeTest, ::testing::ValuesIn(kMergeCases));

TEST(cStreamerRegistryTest, PlatformSendPacketHandsTheBytesToTheCallback) {
  cTestStreamer streamer;
  const std::vector<uint8_t> aPacket = {0x47, 0x01, 0x02, 0x03};
  // With no callback set, sending raises an error instead of silently dropping the packet.
  EXPECT_THROW(streamer.platformSendPacket(aPacket), cInvalidOperationError);

  // Keeps the spans and not their bytes, so that the addresses can be compared below; aPacket
  // outlives them.
  std::vector<std::span<const uint8_t>> aCalls;
  streamer.m_delegateSendPacketToOutput = [&](std::span<const uint8_t> a) { aCalls.push_back(a); };
  streamer.platformSendPacket(aPacket);
  streamer.platformSendPacket(std::span<const uint8_t>(aPacket).first(2));

  ASSERT_EQ(aCalls.size(), 2u);
  // The caller's bytes themselves, not a copy.
  EXPECT_EQ(aCalls[0].data(), aPacket.data());
  EXPECT_EQ(aCalls[0].size(), 4u);
  // The shortened span starts at the same address and differs only in its length of 2.
  EXPECT_EQ(aCalls[1].data(), aPacket.data());
  EXPECT_EQ(aCalls[1].size(), 2u);
}

}  // namespace
}  // namespace Brenlow::Streamer::Testing
