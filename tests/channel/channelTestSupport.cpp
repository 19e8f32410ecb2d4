/*
 * Drives a channel core through a test in manual time and brings what its listener recorded into a
 * comparable form. A test writes productions into a scratch folder and starts a core on the
 * fixture's clock. It then sends calls and moves that clock while the core reports to the
 * recording listener. Call and Refusal use the core that Start makes, so Start comes first.
 */
#include "tests/channel/channelTestSupport.h"

#include <ostream>

namespace Brenlow::Streamer::Testing {

std::ostream& operator<<(std::ostream& out, const cOnAir& onAir) {
  return out << onAir.nModule << moduleKindName(onAir.eKind).substr(0, 2) << triggerTypeName(onAir.eTrigger).substr(0, 2);
}

std::vector<cOnAir> onAirOf(const std::vector<cModuleOnAir>& aModules) {
  std::vector<cOnAir> aOnAir;
  for (const cModuleOnAir& module : aModules) aOnAir.push_back({module.nDataModule, module.eKind, module.eTrigger});
  return aOnAir;
}

std::filesystem::path cChannelFixture::Make(const std::string& sName, int32_t nPlaytime, int32_t nSegments,
                                            int32_t nModulesPerSegment, const std::string& sBackend, uint64_t nUid) {
  Tool::cMakeOptions options;
  options.sBackend = sBackend;
  options.dir = m_dir.Path() / sName;
  options.nPlaytimeId = nPlaytime;
  options.nSegments = nSegments;
  options.nModulesPerSegment = nModulesPerSegment;
  options.nUid = nUid;
  return Tool::writeProduction(options).dir;
}

cChannelSettings cChannelFixture::Settings(const std::string& sBackend) const {
  cChannelSettings settings;
  settings.sName = "test";
  // The name must be one that parseBackend knows, as its result is dereferenced at once.
  settings.eKind = *Tool::parseBackend(sBackend);
  settings.output.sTarget = (m_dir.Path() / "out.bin").string();
  settings.output.bPsi = false;
  settings.output.bAppend = true;
  return settings;
}

void cChannelFixture::Start(cChannelSettings settings) {
  // On a second Start the new core is built before the old one is destroyed, both on the same
  // clock and listener.
  m_pCore = std::make_unique<cChannelCore>(std::move(settings), m_pClock, m_listener, nullptr);
}

std::pair<Tool::cChannelError::eReason, std::string> cChannelFixture::Refusal(const cChannelCommand& command) {
  try {
    Call(command);
  } catch (const Tool::cChannelError& error) {
    return {error.get_Reason(), error.what()};
  }
  ADD_FAILURE() << "not refused: " << Tool::commandName(command.eCommand);
  return {};
}

bool cChannelFixture::RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds step) {
  // The bound is real time, so a channel that stops making progress ends the loop however little
  // the manual clock has moved.
  const auto deadline = std::chrono::steady_clock::now() + cRecordingListener::kBound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // With no sleeper within 5 ms the clock stays put and the condition is checked again, so time
    // doesn't run ahead of a thread still at work.
    if (m_pClock->WaitForSleepers(1, std::chrono::milliseconds(5))) m_pClock->Advance(step);
  }
  return true;
}

void cChannelFixture::Run(std::chrono::milliseconds total, std::chrono::milliseconds step) {
  // Whole steps only: a total of 1200 ms in steps of 500 moves the clock 1500.
  for (std::chrono::milliseconds done{0}; done < total; done += step) {
    // A channel that holds (paused, in a live pause) has nobody sleeping on the clock; its time
    // passes all the same.
    m_pClock->WaitForSleepers(1, std::chrono::milliseconds(100));
    m_pClock->Advance(step);
  }
}

}  // namespace Brenlow::Streamer::Testing
