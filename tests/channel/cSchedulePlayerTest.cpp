// A channel playing its schedule by itself, on a manual clock: every case is checked against the
// modules that went on air, their playtimes (one per entry) and their slots.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "tests/channel/channelTestSupport.h"
#include "tools/streamer/asrun/IAsRunDatabase.h"
#include "tools/streamer/asrun/cScheduleMarkWriter.h"
#include "tools/streamer/channel/cSchedulePlayer.h"
#include "tools/streamer/schedule/cChannelZone.h"
#include "tools/streamer/schedule/scheduleStorage.h"
#include "tools/streamer/schedule/scheduleTime.h"

namespace Brenlow::Streamer::Testing {
namespace {

using namespace std::chrono_literals;
using Tool::cScheduleAction;
using Tool::cSchedulePlayer;
using Tool::Schedule::cScheduleBreak;
using Tool::Schedule::cScheduleEntry;
using Tool::Schedule::eEntryState;
using Tool::Schedule::eStartMode;
constexpr eStartMode HARD = eStartMode::HARD;
constexpr eStartMode SOFT = eStartMode::SOFT;
constexpr int32_t kFiller = 9;  // the filler's playtime: 3 modules, looped

tUtcTime utc(const std::string& sText) { return *Tool::Schedule::parseInstant(sText); }

// A data module on air as the cases compare them: its playtime (the entry), its module, its slot
// in ms from the case's base instant.
struct cSlot {
  int32_t nPlaytime;
  int64_t nModule;
  int64_t nDueMs;
  bool operator==(const cSlot&) const = default;
};
std::ostream& operator<<(std::ostream& out, const cSlot& slot) {
  return out << "p" << slot.nPlaytime << "m" << slot.nModule << "@" << slot.nDueMs;
}

// Modules of one playtime one period apart: nCount of them from nFirst, the first at nDueMs; a
// looped filler counts its modules round (nLoop).
struct cRun {
  int32_t nPlaytime;
  int64_t nFirst;
  int64_t nCount;
  int64_t nDueMs;
  int64_t nLoop = 0;
};

std::vector<cSlot> slotsOf(const std::vector<cRun>& aRuns) {
  std::vector<cSlot> aSlots;
  for (const cRun& run : aRuns)
    for (int64_t n = 0; n < run.nCount; ++n)
      aSlots.push_back({run.nPlaytime, run.nLoop ? (run.nFirst + n) % run.nLoop : run.nFirst + n, run.nDueMs + 2000 * n});
  return aSlots;
}

// The channel's core and its schedule player, the core's events handed on to the player as a
// service's channel does, and everything both tell recorded; entry states kept in a real SQLite
// database through the service's writer.
class cScheduleRecorder final : public Tool::IChannelListener, public Tool::IScheduleListener {
public:
  explicit cScheduleRecorder(Tool::cScheduleMarkWriter& marks) : m_marks(marks) {}

  void set_Player(cSchedulePlayer* pPlayer) { m_pPlayer.store(pPlayer); }

  void OnModuleOnAir(const cModuleOnAir& module, const Tool::cStreamPosition& position) override {
    {
      std::scoped_lock lock(m_mutex);
      m_aModules.push_back(module);
    }
    if (cSchedulePlayer* pPlayer = m_pPlayer.load()) pPlayer->OnModuleOnAir(module, position);
  }
  void OnPlayEnded(int32_t, ePlayEnd eEnd, const std::string&) override {
    if (cSchedulePlayer* pPlayer = m_pPlayer.load()) pPlayer->OnPlayEnded(eEnd);
  }
  void OnKeptPlay(const cChannelPlay& play) override {
    std::scoped_lock lock(m_mutex);
    m_kept = play;
  }
  void OnCommand(const cChannelCommand& command, const cCommandSource& source, const std::string& sRefusal) override {
    if (cSchedulePlayer* pPlayer = m_pPlayer.load()) pPlayer->OnCommand(command, source, sRefusal);
  }
  void OnScheduleAction(const cScheduleAction& action) override {
    std::scoped_lock lock(m_mutex);
    m_aActions.push_back(action);
  }
  void OnEntryState(const cScheduleEntry& entry) override {
    m_marks.Mark({"test", entry.sId, std::string(Tool::Schedule::entryStateName(entry.eState)), entry.dtStarted,
                  entry.dtEnded});
  }

  std::vector<cModuleOnAir> Modules() const {
    std::scoped_lock lock(m_mutex);
    return m_aModules;
  }
  std::vector<cScheduleAction> Actions() const {
    std::scoped_lock lock(m_mutex);
    return m_aActions;
  }
  // "started a", "ended a", "skipped b": what became of the entries, in order.
  std::vector<std::string> EntryActions() const {
    std::vector<std::string> asActions;
    for (const cScheduleAction& action : Actions())
      if (!action.sEntry.empty() && action.eAction != cScheduleAction::eWhat::eNext)
        asActions.push_back(std::string(Tool::scheduleActionName(action.eAction)) + " " + action.sEntry);
    return asActions;
  }
  std::optional<cChannelPlay> Kept() const {
    std::scoped_lock lock(m_mutex);
    return m_kept;
  }

private:
  Tool::cScheduleMarkWriter& m_marks;
  std::atomic<cSchedulePlayer*> m_pPlayer{nullptr};
  mutable std::mutex m_mutex;
  std::vector<cModuleOnAir> m_aModules;
  std::vector<cScheduleAction> m_aActions;
  std::optional<cChannelPlay> m_kept;
};

// An entry of a case: its start ("+MS" from the case's base, or an ISO 8601 instant), its
// production (one playtime per entry, OpenTV, segments or not) and what the schedule plans of it.
struct cEntrySpec {
  const char* sId;
  const char* sStart;
  eStartMode eMode;
  int32_t nPlaytime;
  int32_t nModules;
  int32_t nSegments = 0;
  std::vector<cScheduleBreak> aBreaks = {};
  int32_t nPlannedModules = 0;  // 0: as many as the content has
};

class cSchedulePlayerTest : public cChannelFixture {
protected:
  void SetUp() override {
    m_pDb = Tool::openAsRunDatabase((m_dir.Path() / "asrun.db").string());
    m_pMarks = std::make_unique<Tool::cScheduleMarkWriter>(m_pDb, 100ms, [](auto, const auto&, const auto&) {});
    m_pRecorder = std::make_unique<cScheduleRecorder>(*m_pMarks);
  }
  void TearDown() override {
    m_pPlayer.reset();
    m_pCore.reset();
  }

  tUtcTime At(const std::string& sStart) const {
    return sStart.front() == '+' ? m_dtBase + std::chrono::milliseconds(std::stoll(sStart.substr(1))) : utc(sStart);
  }
  cScheduleEntry Entry(const cEntrySpec& spec) {
    const int32_t nPerSegment = spec.nSegments > 0 ? spec.nModules / spec.nSegments : spec.nModules;
    if (!std::filesystem::exists(m_dir.Path() / spec.sId)) Make(spec.sId, spec.nPlaytime, spec.nSegments, nPerSegment);
    cScheduleEntry entry;
    entry.sId = spec.sId;
    entry.dtStart = At(spec.sStart);
    entry.eMode = spec.eMode;
    entry.sDir = spec.sId;
    entry.nPlaytime = spec.nPlaytime;
    entry.aBreaks = spec.aBreaks;
    entry.nModules = spec.nPlannedModules > 0 ? spec.nPlannedModules : spec.nModules;
    return entry;
  }
  std::vector<cScheduleEntry> Entries(const std::vector<cEntrySpec>& aSpecs) {
    std::vector<cScheduleEntry> aEntries;
    for (const cEntrySpec& spec : aSpecs) aEntries.push_back(Entry(spec));
    return aEntries;
  }

  // The channel and its player, the clock 10 s before the base; the entries kept in the database
  // as the service keeps them, and played.
  void Begin(tUtcTime dtBase, bool bFiller, std::vector<cScheduleEntry> aEntries) {
    m_dtBase = dtBase;
    m_pClock = std::make_shared<cManualClock>(dtBase - 10s);
    if (bFiller && !std::filesystem::exists(m_dir.Path() / "filler")) Make("filler", kFiller, 0, 3);
    m_bFiller = bFiller;
    if (!aEntries.empty()) Tool::Schedule::storeSchedule(*m_pDb, "test", aEntries);
    Open(std::move(aEntries));
  }
  // The channel made anew over the same database, as a restarted service makes it.
  void Open(std::vector<cScheduleEntry> aEntries, const std::optional<cChannelPlay>& kept = std::nullopt,
            const Tool::cRestartPoint& point = {}) {
    m_pCore = std::make_unique<cChannelCore>(Settings(), m_pClock, *m_pRecorder, nullptr);
    Tool::cSchedulePlayerSettings settings;
    if (m_bFiller) settings.filler = Tool::Schedule::cScheduleFiller{"filler", kFiller, 0};
    settings.resolveDir = [root = m_dir.Path()](const std::string& sDir) { return root / sDir; };
    settings.wallClock = [this] { return m_pClock->Now() + std::chrono::milliseconds(m_nWallAheadMs.load()); };
    m_pPlayer = std::make_unique<cSchedulePlayer>(*m_pCore, *m_pRecorder, settings);
    m_pRecorder->set_Player(m_pPlayer.get());
    if (kept) m_pCore->Restore(*kept, point, m_pPlayer->BreakPlanOfKept(aEntries, *kept));
    m_pPlayer->Start(std::move(aEntries));
  }
  void Close() {
    m_pRecorder->set_Player(nullptr);
    m_pPlayer.reset();
    m_pCore.reset();
  }

  // The channel at rest: every job its lane has due now carried out (and those they made), and
  // every thread that sleeps on the clock between its steps (the lane, the send thread of a play
  // that does not wait for a resume) asleep on it. A pause's resume and a start's first slot are
  // relative to the instant the thread reads the clock: it must not move meanwhile.
  void Settle() {
    for (int nRound = 0; nRound < 2; ++nRound) {
      DrainLane();
      const auto deadline = std::chrono::steady_clock::now() + 2s;
      while (std::chrono::steady_clock::now() < deadline) {
        // Paused, the send thread sleeps out the slot of its last module, then waits for the
        // resume, which keeps the play as playing before the thread goes on.
        const Tool::cChannelStatus status = m_pCore->Status();
        const std::optional<cChannelPlay> kept = m_pRecorder->Kept();
        const bool bWaitsForResume = kept && kept->eState == ePlayState::ePaused && status.lastModule &&
                                     m_pClock->Now() >= status.lastModule->dtDue + 2s;
        const size_t nExpected = 1 + (status.nPlaytime && !bWaitsForResume ? 1 : 0);
        if (m_pClock->WaitForSleepers(nExpected, 20ms) && m_pClock->get_Sleepers() >= nExpected) break;
      }
    }
  }
  // Waits for a job posted behind the lane's jobs due now, and again behind those they posted.
  void DrainLane() {
    std::promise<void> drained;
    std::future<void> done = drained.get_future();
    Tool::cChannelLane& lane = m_pCore->get_Lane();
    lane.Post([&] { lane.Post([&] { drained.set_value(); }, std::nullopt, Tool::cChannelLane::eKind::eAutomation); },
              std::nullopt, Tool::cChannelLane::eKind::eAutomation);
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready) << "the channel's lane did not come round";
  }
  // The clock moved on to the instant in steps of 10 ms, each once the channel is at rest.
  void RunTo(tUtcTime dtUntil) {
    while (m_pClock->Now() < dtUntil) {
      Settle();
      m_pClock->Advance(10ms);
    }
    Settle();
  }
  void RunToMs(int64_t nMs) { RunTo(m_dtBase + std::chrono::milliseconds(nMs)); }

  // The data modules on air, from the base instant.
  std::vector<cSlot> Slots() const {
    std::vector<cSlot> aSlots;
    for (const cModuleOnAir& module : m_pRecorder->Modules())
      if (module.eKind == eModuleKind_DATA)
        aSlots.push_back({module.nPlaytimeId, module.nDataModule,
                          std::chrono::duration_cast<std::chrono::milliseconds>(module.dtDue - m_dtBase).count()});
    return aSlots;
  }
  std::vector<cScheduleEntry> Kept() {
    EXPECT_TRUE(m_pMarks->Flush(std::chrono::steady_clock::now() + 10s));
    return Tool::Schedule::loadSchedule(*m_pDb, "test", m_dtBase - 24h, m_dtBase + 24h);
  }

  std::shared_ptr<Tool::IAsRunDatabase> m_pDb;
  std::unique_ptr<Tool::cScheduleMarkWriter> m_pMarks;
  std::unique_ptr<cScheduleRecorder> m_pRecorder;
  std::unique_ptr<cSchedulePlayer> m_pPlayer;
  tUtcTime m_dtBase{};
  bool m_bFiller = false;
  std::atomic<int64_t> m_nWallAheadMs{0};  // the system's clock against the channel's
};

// ---- each row one way a day goes

struct cEdit {
  int64_t nAtMs;
  std::vector<cEntrySpec> aEntries;
};

struct cPlayCase {
  const char* sName;
  const char* sBase;
  bool bFiller;
  std::vector<cEntrySpec> aEntries;
  std::vector<cEdit> aEdits;
  std::vector<std::pair<int64_t, const char*>> aRemovals;  // (when, entry): its content deleted
  int64_t nUntilMs;
  std::vector<cRun> aOnAir;
  std::vector<std::string> asActions;
};

void PrintTo(const cPlayCase& c, std::ostream* pOut) { *pOut << c.sName; }

const cPlayCase kDays[] = {
    // The filler from the start, cut at each hard start, and back at the end of each entry.
    {"HardStartsAndTheFillerInTheGaps", "2026-06-01T12:00:00Z", true,
     {{"a", "+10000", HARD, 1, 3}, {"b", "+20000", HARD, 2, 2}}, {}, {}, 25000,
     {{kFiller, 0, 10, -9950, 3}, {1, 0, 3, 10000}, {kFiller, 0, 2, 16000, 3}, {2, 0, 2, 20000}, {kFiller, 0, 1, 24000, 3}},
     {"started a", "ended a", "started b", "ended b"}},
    // a runs two modules past its plan: b follows its end on its grid, not its own start; c
    // starts at its own time after a gap in which nothing plays (no filler).
    {"SoftStartsFollowTheEndOfThePlayBefore", "2026-06-01T12:00:00Z", false,
     {{"a", "+10000", HARD, 1, 5, 0, {}, 3}, {"b", "+16000", SOFT, 2, 2}, {"c", "+30000", SOFT, 3, 2}}, {}, {}, 35000,
     {{1, 0, 5, 10000}, {2, 0, 2, 20000}, {3, 0, 2, 30000}},
     {"started a", "ended a", "started b", "ended b", "started c", "ended c"}},
    // Without segments the pause comes at the module boundary at or after 3 s, and the resume
    // 5 s later (the library's pause takes the rest of the slot it came in); b follows.
    {"ABreakAtItsOffsetWithoutSegments", "2026-06-01T12:00:00Z", false,
     {{"a", "+10000", HARD, 1, 6, 0, {{3000, 5000}}}, {"b", "+27000", SOFT, 2, 2}}, {}, {}, 32000,
     {{1, 0, 2, 10000}, {1, 2, 4, 19000}, {2, 0, 2, 27000}}, {"started a", "ended a", "started b", "ended b"}},
    // With segments, at the segment end at or after 1 s: after module 2; the last segment's end
    // has no break and plays through.
    {"ABreakAtTheSegmentEndAtOrAfterItsOffset", "2026-06-01T12:00:00Z", false,
     {{"a", "+10000", HARD, 1, 6, 2, {{1000, 4000}}}, {"b", "+26000", SOFT, 2, 2}}, {}, {}, 31000,
     {{1, 0, 3, 10000}, {1, 3, 3, 20000}, {2, 0, 2, 26000}}, {"started a", "ended a", "started b", "ended b"}},
    // An edit while a plays: a hard entry cuts it, a soft one follows; a later edit that begins
    // after the entry on air leaves it as it is.
    {"AnEditWhilePlaying", "2026-06-01T12:00:00Z", false,
     {{"a", "+10000", HARD, 1, 10}},
     {{13000, {{"c", "+17000", HARD, 3, 2}, {"d", "+21000", SOFT, 4, 2}}}, {22000, {{"e", "+40000", HARD, 5, 1}}}}, {},
     43000, {{1, 0, 4, 10000}, {3, 0, 2, 17000}, {4, 0, 2, 21000}, {5, 0, 1, 40000}},
     {"started a", "ended a", "started c", "ended c", "started d", "ended d", "started e", "ended e"}},
    // b's content is gone before its time: skipped, the filler goes on, c is on time.
    {"AnEntryWhoseContentHasGoneIsSkipped", "2026-06-01T12:00:00Z", true,
     {{"a", "+10000", HARD, 1, 2}, {"b", "+16000", HARD, 2, 2}, {"c", "+22000", HARD, 3, 1}}, {}, {{5000, "b"}}, 25000,
     {{kFiller, 0, 10, -9950, 3}, {1, 0, 2, 10000}, {kFiller, 0, 4, 14000, 3}, {3, 0, 1, 22000}, {kFiller, 0, 1, 24000, 3}},
     {"started a", "skipped b", "ended a", "started c", "ended c"}},
    // Across midnight in Oslo: the soft entry after midnight follows the one before it.
    {"ADayAcrossMidnight", "2026-12-31T23:59:56+01:00", false,
     {{"a", "2026-12-31T23:59:56+01:00", HARD, 1, 3}, {"b", "2027-01-01T00:00:02+01:00", SOFT, 2, 2}}, {}, {}, 11000,
     {{1, 0, 3, 0}, {2, 0, 2, 6000}}, {"started a", "ended a", "started b", "ended b"}},
    // Spring forward: 03:00 local is two seconds after 01:59:58 local, and cuts it there.
    {"TheDayOfTwentyThreeHours", "2026-03-29T01:59:58+01:00", false,
     {{"a", "2026-03-29T01:59:58+01:00", HARD, 1, 2}, {"b", "2026-03-29T03:00:00+02:00", HARD, 2, 2}}, {}, {}, 7000,
     {{1, 0, 1, 0}, {2, 0, 2, 2000}}, {"started a", "ended a", "started b", "ended b"}},
    // Fall back: 02:00 local comes again, two seconds after 02:59:58 of summer time.
    {"TheDayOfTwentyFiveHours", "2026-10-25T02:59:58+02:00", false,
     {{"a", "2026-10-25T02:59:58+02:00", HARD, 1, 2}, {"b", "2026-10-25T02:00:00+01:00", HARD, 2, 2}}, {}, {}, 7000,
     {{1, 0, 1, 0}, {2, 0, 2, 2000}}, {"started a", "ended a", "started b", "ended b"}},
};

class cScheduleDayTest : public cSchedulePlayerTest, public testing::WithParamInterface<cPlayCase> {};

TEST_P(cScheduleDayTest, PutsEachEntryOnAirAtItsTime) {
  const cPlayCase& c = GetParam();
  m_dtBase = utc(c.sBase);
  std::vector<cScheduleEntry> aEntries = Entries(c.aEntries);
  std::vector<std::vector<cScheduleEntry>> aEdits;
  for (const cEdit& edit : c.aEdits) aEdits.push_back(Entries(edit.aEntries));
  Begin(m_dtBase, c.bFiller, aEntries);

  // The edits and removals at their instants, in order.
  std::vector<std::pair<int64_t, std::function<void()>>> aEvents;
  for (size_t n = 0; n < c.aEdits.size(); ++n)
    aEvents.emplace_back(c.aEdits[n].nAtMs, [&, n] {
      Tool::Schedule::storeSchedule(*m_pDb, "test", aEdits[n]);
      m_pPlayer->Replace(aEdits[n]);
    });
  for (const auto& [nAtMs, sId] : c.aRemovals)
    aEvents.emplace_back(nAtMs, [&, sId = std::string(sId)] { std::filesystem::remove_all(m_dir.Path() / sId); });
  std::sort(aEvents.begin(), aEvents.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [nAtMs, event] : aEvents) {
    RunToMs(nAtMs);
    event();
  }
  RunToMs(c.nUntilMs);

  EXPECT_EQ(Slots(), slotsOf(c.aOnAir));
  EXPECT_EQ(m_pRecorder->EntryActions(), c.asActions);
  // Each entry that started on time did so at its start, as its first module's first packet.
  for (const cScheduleEntry& entry : Kept())
    if (entry.eState == eEntryState::ENDED && entry.eMode == HARD) {
      EXPECT_EQ(entry.dtStarted, entry.dtStart) << entry.sId;
    }
}

INSTANTIATE_TEST_SUITE_P(Days, cScheduleDayTest, testing::ValuesIn(kDays),
                         [](const testing::TestParamInfo<cPlayCase>& info) { return std::string(info.param.sName); });

// ---- restarts, the system's clock, operators

// The channel made anew after its process went (its kept play put back where its record ends):
// the entry on air goes on at its next module on its grid, as itself, and the next hard start
// is on time.
TEST_F(cSchedulePlayerTest, AnEntryGoesOnAfterARestartAndTheNextHardStartIsOnTime) {
  m_dtBase = utc("2026-06-01T12:00:00Z");
  Begin(m_dtBase, false, Entries({{"a", "+10000", HARD, 1, 6}, {"b", "+20000", HARD, 2, 2}}));
  RunToMs(14500);
  const cChannelPlay kept = *m_pRecorder->Kept();
  const cModuleOnAir last = m_pRecorder->Modules().back();
  ASSERT_EQ(last.nDataModule, 2);
  Close();
  Open(Kept(), kept, {last.nDataModule, last.dtDue, std::nullopt, std::nullopt});
  RunToMs(25000);

  EXPECT_EQ(Slots(), slotsOf({{1, 0, 5, 10000}, {2, 0, 2, 20000}}));
  EXPECT_EQ(m_pRecorder->EntryActions(), (std::vector<std::string>{"started a", "ended a", "started b", "ended b"}));
  const std::vector<cScheduleEntry> aKept = Kept();
  ASSERT_EQ(aKept.size(), 2u);
  EXPECT_EQ(aKept[0].dtStarted, At("+10000")) << "a began once, before the restart";
  EXPECT_EQ(aKept[0].dtEnded, At("+20000")) << "cut by b";
}

// The system's clock steps 3 s ahead: reported, and the next hard start comes at its instant on
// that clock, 3 s early on the channel's; stepped back again right after b began, b is not begun
// again and c comes at its instant.
TEST_F(cSchedulePlayerTest, AClockStepIsReportedAndFollowedAndNothingPlaysTwice) {
  m_dtBase = utc("2026-06-01T12:00:00Z");
  Begin(m_dtBase, false,
        Entries({{"a", "+10000", HARD, 1, 2}, {"b", "+20000", HARD, 2, 2}, {"c", "+30000", HARD, 3, 2}}));
  RunToMs(15000);
  m_nWallAheadMs = 3000;
  RunToMs(17500);
  m_nWallAheadMs = 0;
  RunToMs(33000);

  EXPECT_EQ(Slots(), slotsOf({{1, 0, 2, 10000}, {2, 0, 2, 17000}, {3, 0, 2, 30000}}));
  EXPECT_EQ(m_pRecorder->EntryActions(),
            (std::vector<std::string>{"started a", "ended a", "started b", "ended b", "started c"}));
  std::vector<std::string> asSteps;
  for (const cScheduleAction& action : m_pRecorder->Actions())
    if (action.eAction == cScheduleAction::eWhat::eRealigned) asSteps.push_back(action.sDetail.substr(0, 36));
  EXPECT_EQ(asSteps, (std::vector<std::string>{"the system clock stepped +3.000 s; t", "the system clock stepped -3.000 s; t"}));
}

// An operator's stop and play take the channel off the schedule; the end of the operator's play
// gives it back (the filler in the gap). Held, the schedule starts nothing (the filler plays out,
// b's time passes: missed); released, it joins c where c is by now.
TEST_F(cSchedulePlayerTest, OperatorsTakeTheChannelOverHoldAndReleaseTheSchedule) {
  m_dtBase = utc("2026-06-01T12:00:00Z");
  Make("op", 7, 0, 3);
  Begin(m_dtBase, true,
        Entries({{"a", "+10000", HARD, 1, 10}, {"b", "+30000", HARD, 2, 2}, {"c", "+34000", SOFT, 3, 3}}));
  RunToMs(14500);
  Call(cChannelCommand::Of(cChannelCommand::eKind::eStop));
  Call(cChannelCommand::Play(m_dir.Path() / "op", 7, false));
  EXPECT_EQ(m_pPlayer->Status().eState, Tool::cSchedulePlayerStatus::eMode::eManual);
  RunToMs(25000);
  m_pPlayer->Hold();
  RunToMs(35000);
  m_pPlayer->Release();
  RunToMs(41000);

  EXPECT_EQ(Slots(), slotsOf({{kFiller, 0, 10, -9950, 3}, {1, 0, 3, 10000}, {7, 0, 3, 14500}, {kFiller, 0, 3, 20550, 3},
                              {3, 1, 2, 36000}, {kFiller, 0, 1, 40000, 3}}));
  EXPECT_EQ(m_pRecorder->EntryActions(),
            (std::vector<std::string>{"started a", "ended a", "skipped b", "started c", "ended c"}));
}

// Next: the entry on air ends and the next one goes on at once, from its first module.
TEST_F(cSchedulePlayerTest, NextBringsTheNextEntryOnAirAtOnce) {
  m_dtBase = utc("2026-06-01T12:00:00Z");
  Begin(m_dtBase, true, Entries({{"a", "+10000", HARD, 1, 5}, {"b", "+20000", SOFT, 2, 2}}));
  RunToMs(12500);
  m_pPlayer->Next();
  RunToMs(19000);
  EXPECT_EQ(Slots(), slotsOf({{kFiller, 0, 10, -9950, 3}, {1, 0, 2, 10000}, {2, 0, 2, 12550}, {kFiller, 0, 2, 16550, 3}}));
  EXPECT_EQ(m_pRecorder->EntryActions(), (std::vector<std::string>{"started a", "ended a", "started b", "ended b"}));
  EXPECT_THROW(m_pPlayer->Next(), Tool::cChannelError) << "nothing comes next";
}

}  // namespace
}  // namespace Brenlow::Streamer::Testing
