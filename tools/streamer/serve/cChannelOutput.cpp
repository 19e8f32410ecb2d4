/*
 * Gives each play of a channel an output stage of its own and carries over what outlasts it: the
 * PAT and PMT counters and the number of send errors. Open publishes the stage under m_mutex,
 * Packet and get_SendErrors copy the pointer under the lock and use the copy outside it, and Close
 * takes the pointer out before finishing the stage. A stage still open has to be closed before the
 * next Open.
 */
#include "tools/streamer/serve/cChannelOutput.h"

#include "tools/streamer/output/cTransportDescription.h"
#include "tools/streamer/output/outputWriters.h"

namespace Brenlow::Streamer::Tool::Serve {

namespace {

cOutputOptions outputOptions(const cChannelConfig& config, std::shared_ptr<cPsiPacer> pPsiPacer) {
  cOutputOptions options;
  options.pPsiPacer = std::move(pPsiPacer);
  options.sTarget = config.sOutput;
  options.sSecondTarget = config.sSecondOutput;
  options.bPsi = config.bPsi;
  options.nMuxRate = config.nMuxRate;
  options.bAppend = true;
  return options;
}

}  // namespace

// The description is made from m_options, which works because that member is declared, and so
// initialized, before it.
cChannelOutput::cChannelOutput(const cChannelConfig& config, tWarn warn, std::shared_ptr<cPsiPacer> pPsiPacer)
    : m_options(outputOptions(config, std::move(pPsiPacer))), m_eKind(config.eKind), m_sDescription(config.sSecondOutput.empty() ? config.sOutput : describeOutput(m_options)), m_warn(std::move(warn)),
      m_pStreamClock(std::make_shared<cSystemClock>()) {}

cChannelOutput::~cChannelOutput() {
  try {
    Close();
  } catch (const std::exception&) {
    // Told by the channel at its stop; a destructor never throws.
  }
}

std::shared_ptr<cClock> cChannelOutput::Open(const cProductionInspection& production,
                                             const std::shared_ptr<cMpegHeaderInfo>& pHeaderInfo) {
  // Built before the lock is taken: a stage that cannot be made throws with m_pStage untouched,
  // and Packet is not held up meanwhile.
  auto pStage = std::make_shared<cOutputStage>(m_options, m_eKind, describeTransport(production.eKind, production.config.nStaticDataSize, production.files.dataFile, pHeaderInfo),
                                               m_pStreamClock, m_warn);
  std::shared_ptr<cClock> pClock = pStage->get_SenderClock();
  std::scoped_lock lock(m_mutex);
  if (m_pStage) throw std::logic_error("the output of the last play is still open");
  m_pStage = std::move(pStage);
  return pClock;
}

void cChannelOutput::Packet(std::span<const uint8_t> aPacket) {
  std::shared_ptr<cOutputStage> pStage;
  {
    std::scoped_lock lock(m_mutex);
    // The copy keeps the stage alive if Close takes it out during the write.
    pStage = m_pStage;
  }
  if (pStage) pStage->Packet(aPacket);
}

void cChannelOutput::Close() {
  std::shared_ptr<cOutputStage> pStage;
  {
    std::scoped_lock lock(m_mutex);
    // Emptied before finishing, so a further Close does nothing even when this one throws.
    pStage = std::exchange(m_pStage, nullptr);
  }
  if (pStage) finish(*pStage);
}

void cChannelOutput::finish(cOutputStage& stage) {
  // Read once the last slots are out: the next play's PAT and PMT go on counting from there, so
  // the channel's stream has no discontinuity.
  const auto carryOver = [&] {
    m_nSendErrorsOfClosedPlays.fetch_add(stage.Counters().nSendErrors);
    const cPsiTables::cCounters next = stage.NextPsiCounters();
    m_options.nFirstPatCounter = next.nPat;
    m_options.nFirstPmtCounter = next.nPmt;
  };
  try {
    stage.Finish();
  } catch (...) {
    // A failed last write still hands on the counters before the exception reaches the caller of
    // Close.
    carryOver();
    throw;
  }
  carryOver();
}

uint64_t cChannelOutput::get_SendErrors() const {
  std::shared_ptr<cOutputStage> pStage;
  {
    std::scoped_lock lock(m_mutex);
    pStage = m_pStage;
  }
  // Closed plays with 3 and 1 errors and an open one with 2 give 6.
  return m_nSendErrorsOfClosedPlays.load() + (pStage ? pStage->Counters().nSendErrors : 0);
}

}  // namespace Brenlow::Streamer::Tool::Serve
