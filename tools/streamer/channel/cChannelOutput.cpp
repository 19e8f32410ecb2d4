#include "tools/streamer/channel/cChannelOutput.h"

#include <utility>

#include "tools/streamer/channel/cFencedPacketWriter.h"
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
    CloseTarget();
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
  std::shared_ptr<IPacketWriter> pWriter;
  {
    std::scoped_lock lock(m_mutex);
    if (m_pStage) throw std::logic_error("the output of the last play is still open");
    options = m_options;
    pWriter = m_pWriter;
  }
  if (!pWriter) {
    const cOutputTarget target = cOutputTarget::Parse(options.sTarget);
    pWriter = std::make_shared<cFencedPacketWriter>(
        openPacketWriter(options, target, static_cast<size_t>(transportUnitSize(m_eKind)), m_pStreamClock->Now(), m_warn),
        m_pFence);
  }
  auto pStage = std::make_shared<cOutputStage>(options, m_eKind, description, m_pStreamClock, m_warn, pWriter);
  std::shared_ptr<cClock> pClock = pStage->get_SenderClock();
  std::scoped_lock lock(m_mutex);
  m_pWriter = std::move(pWriter);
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

void cChannelOutput::CloseTarget() {
  std::exception_ptr pFailure;
  try {
    Close();
  } catch (...) {
    pFailure = std::current_exception();
  }
  std::shared_ptr<IPacketWriter> pWriter;
  {
    std::scoped_lock lock(m_mutex);
    pWriter = std::exchange(m_pWriter, nullptr);
    if (pWriter) {
      // What the next target goes on from: the stream as this one leaves it.
      m_options.rtp = pWriter->RtpIdentity();
    }
  }
  if (pWriter) {
    m_nSendErrorsOfClosedTargets.fetch_add(targetSendErrorsOf(*pWriter));
    try {
      pWriter->Close();
    } catch (...) {
      if (!pFailure) pFailure = std::current_exception();
    }
  }
  if (pFailure) std::rethrow_exception(pFailure);
}

void cChannelOutput::finish(cOutputStage& stage) {
  // Read once the last slots are out: the next play's PAT and PMT go on counting from there, so
  // the channel's stream has no discontinuity.
  const auto carryOver = [&](bool bFailed) {
    const cOutputCounters counters = stage.Counters();
    const cStreamContinuity continuity = stage.Continuity();
    std::shared_ptr<IPacketWriter> pFailedWriter;
    {
      std::scoped_lock lock(m_mutex);
      m_lastCounters = counters;
      m_options.nFirstPatCounter = continuity.psi.nPat;
      m_options.nFirstPmtCounter = continuity.psi.nPmt;
      m_options.rtp = continuity.rtp;
      // A target whose write failed is opened afresh for the next play.
      if (bFailed) pFailedWriter = std::exchange(m_pWriter, nullptr);
    }
    if (pFailedWriter) {
      m_nSendErrorsOfClosedTargets.fetch_add(targetSendErrorsOf(*pFailedWriter));
      try {
        pFailedWriter->Close();
      } catch (const std::exception&) {
        // The failure that ends the play is the one told.
      }
    }
  };
  try {
    stage.Finish();
  } catch (...) {
    carryOver(true);
    throw;
  }
  carryOver(false);
}

uint64_t cChannelOutput::targetSendErrorsOf(const IPacketWriter& writer) {
  cOutputCounters counters;
  writer.AddCounters(counters);
  return counters.nSendErrors;
}

uint64_t cChannelOutput::get_SendErrors() const {
  std::shared_ptr<IPacketWriter> pWriter;
  {
    std::scoped_lock lock(m_mutex);
    pWriter = m_pWriter;
  }
  return m_nSendErrorsOfClosedTargets.load() + (pWriter ? targetSendErrorsOf(*pWriter) : 0);
}

std::optional<cOutputCounters> cChannelOutput::Counters() const {
  const std::shared_ptr<cOutputStage> pStage = stage();
  if (!pStage) return std::nullopt;
  return pStage->Counters();
}

cOutputCounters cChannelOutput::TargetCounters() const {
  std::shared_ptr<IPacketWriter> pWriter;
  {
    std::scoped_lock lock(m_mutex);
    pWriter = m_pWriter;
  }
  cOutputCounters counters;
  if (pWriter) pWriter->AddCounters(counters);
  return counters;
}

cOutputCounters cChannelOutput::LastCounters() const {
  std::scoped_lock lock(m_mutex);
  return m_lastCounters;
}

std::string cChannelOutput::StatusText() const {
  const std::shared_ptr<cOutputStage> pStage = stage();
  return pStage ? pStage->StatusText() : std::string();
}

void cChannelOutput::Resume(const cStreamContinuity& continuity) {
  std::scoped_lock lock(m_mutex);
  if (m_pWriter) throw std::logic_error("the channel's target is open already");
  m_options.nFirstPatCounter = continuity.psi.nPat;
  m_options.nFirstPmtCounter = continuity.psi.nPmt;
  m_options.rtp = continuity.rtp;
}

cStreamContinuity cChannelOutput::Continuity() const {
  if (const std::shared_ptr<cOutputStage> pStage = stage()) return pStage->Continuity();
  std::scoped_lock lock(m_mutex);
  cStreamContinuity continuity{{m_options.nFirstPatCounter, m_options.nFirstPmtCounter}, m_options.rtp};
  // Between plays the open target's stream is where the last stage left it.
  if (m_pWriter) continuity.rtp = m_pWriter->RtpIdentity();
  return continuity;
}

}  // namespace Brenlow::Streamer::Tool
