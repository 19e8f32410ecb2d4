#include "tools/streamer/channel/cChannelOutput.h"

#include <utility>

#include "tools/streamer/output/outputWriters.h"

namespace Brenlow::Streamer::Tool {

namespace {

// A file as it was named (a service's "file:PATH"), a network target with its address written out
// and a secret in it never shown, two paths joined.
std::string describe(const cOutputOptions& options) {
  return cOutputTarget::Parse(options.sTarget).IsNetwork() ? describeOutput(options) : options.sTarget;
}

}  // namespace

cChannelOutput::cChannelOutput(cOutputOptions options, eBackend eKind, std::shared_ptr<cClock> pStreamClock, tWarn warn)
    : m_options(std::move(options)), m_eKind(eKind), m_sDescription(describe(m_options)),
      m_warn(std::move(warn)), m_pStreamClock(std::move(pStreamClock)) {}

cChannelOutput::~cChannelOutput() {
  try {
    Close();
  } catch (const std::exception&) {
    // Told by the channel at its stop; a destructor never throws.
  }
}

std::shared_ptr<cOutputStage> cChannelOutput::stage() const {
  std::scoped_lock lock(m_mutex);
  return m_pStage;
}

std::shared_ptr<cClock> cChannelOutput::Open(const cTransportDescription& description) {
  cOutputOptions options;
  {
    std::scoped_lock lock(m_mutex);
    if (m_pStage) throw std::logic_error("the output of the last play is still open");
    options = m_options;
  }
  auto pStage = std::make_shared<cOutputStage>(options, m_eKind, description, m_pStreamClock, m_warn);
  std::shared_ptr<cClock> pClock = pStage->get_SenderClock();
  std::scoped_lock lock(m_mutex);
  m_pStage = std::move(pStage);
  return pClock;
}

void cChannelOutput::Packet(std::span<const uint8_t> aPacket) {
  if (const std::shared_ptr<cOutputStage> pStage = stage()) pStage->Packet(aPacket);
}

void cChannelOutput::Close() {
  std::shared_ptr<cOutputStage> pStage;
  {
    std::scoped_lock lock(m_mutex);
    pStage = std::exchange(m_pStage, nullptr);
  }
  if (pStage) finish(*pStage);
}

void cChannelOutput::finish(cOutputStage& stage) {
  // Read once the last slots are out: the next play's PAT and PMT go on counting from there, so
  // the channel's stream has no discontinuity.
  const auto carryOver = [&] {
    const cOutputCounters counters = stage.Counters();
    m_nSendErrorsOfClosedPlays.fetch_add(counters.nSendErrors);
    const cPsiTables::cCounters next = stage.NextPsiCounters();
    std::scoped_lock lock(m_mutex);
    m_lastCounters = counters;
    m_options.nFirstPatCounter = next.nPat;
    m_options.nFirstPmtCounter = next.nPmt;
  };
  try {
    stage.Finish();
  } catch (...) {
    carryOver();
    throw;
  }
  carryOver();
}

uint64_t cChannelOutput::get_SendErrors() const {
  const std::shared_ptr<cOutputStage> pStage = stage();
  return m_nSendErrorsOfClosedPlays.load() + (pStage ? pStage->Counters().nSendErrors : 0);
}

std::optional<cOutputCounters> cChannelOutput::Counters() const {
  const std::shared_ptr<cOutputStage> pStage = stage();
  if (!pStage) return std::nullopt;
  return pStage->Counters();
}

cOutputCounters cChannelOutput::LastCounters() const {
  std::scoped_lock lock(m_mutex);
  return m_lastCounters;
}

std::string cChannelOutput::StatusText() const {
  const std::shared_ptr<cOutputStage> pStage = stage();
  return pStage ? pStage->StatusText() : std::string();
}

cPsiTables::cCounters cChannelOutput::NextPsiCounters() const {
  if (const std::shared_ptr<cOutputStage> pStage = stage()) return pStage->NextPsiCounters();
  std::scoped_lock lock(m_mutex);
  return {m_options.nFirstPatCounter, m_options.nFirstPmtCounter};
}

}  // namespace Brenlow::Streamer::Tool
