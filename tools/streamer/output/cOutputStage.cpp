/*
 * Gathers packets into runs and passes them to a writer, adding PSI and, at a mux rate, null
 * packets. Packets come in through Packet; without a mux rate they join the open run at once, with
 * one they queue until emitSlotsLocked reaches their slot. closeRunLocked hands a run to the
 * writer and drainWriterLocked decides when the writer flushes. Callers of Packet, sleeping
 * senders and the pacing thread or shared pacer all work on this state under m_mutex. The first
 * failure on any of them is kept in m_sFailure, for the next Packet or for Finish to throw. Finish
 * must come while the stream clock is alive.
 */
#include "tools/streamer/output/cOutputStage.h"

#include <cstdio>
#include <stdexcept>

#include "Streamer/platform/timerSlack.h"
#include "tools/streamer/output/outputWriters.h"

namespace Brenlow::Streamer::Tool {

namespace {

constexpr size_t knDefaultPacketsPerDatagram = 7;  // 1316 bytes: fits a 1500-byte MTU, RTP header included
constexpr size_t knFastFileBuffer = 1 << 20;
// Both limits are thresholds of pending bytes at which drainWriterLocked flushes although nobody
// asked for it; this one is 84224 bytes.
constexpr size_t knFastNetworkBuffer = 64 * 1316;
// Packets handed over this far apart in stream time are two bursts, even without the sender clock.
constexpr tUtcTicks knBurstGap = std::chrono::milliseconds(1);

// A count given with the target wins. Otherwise units of the other back ends travel one to a run,
// since only transport stream packets are grouped by default.
size_t packetsPerRun(const cOutputTarget& target, bool bMpeg) {
  if (target.nPacketsPerDatagram) return static_cast<size_t>(*target.nPacketsPerDatagram);
  return bMpeg ? knDefaultPacketsPerDatagram : 1;
}

void checkMpegOptions(const cOutputOptions& options, const cTransportDescription& description) {
  if (options.nProgram < 1 || options.nProgram > 0xFFFF)
    throw std::runtime_error("program " + std::to_string(options.nProgram) + " is not a program number from 1 to 65535");
  if (options.nPmtPid < 0x10 || options.nPmtPid > 0x1FFE)
    throw std::runtime_error("pmt-pid " + std::to_string(options.nPmtPid) + " is not a PID from 16 to 8190");
  if (description.nDataPid < 0 || description.nDataPid > 0x1FFF)
    throw std::runtime_error("the data PID " + std::to_string(description.nDataPid) + " is not a PID from 0 to 8191");
  // The checks below concern clashes with the tables this stage would insert, so they do not apply
  // when PSI is off. The ranges above are checked either way.
  if (!options.bPsi) return;
  if (options.nPmtPid == description.nDataPid)
    throw std::runtime_error("pmt-pid " + std::to_string(options.nPmtPid) + " is the data PID");
  if (description.nDataPid == knPatPid || description.nDataPid == knNullPid)
    throw std::runtime_error("the data PID " + std::to_string(description.nDataPid) +
                             " is reserved (PAT or null packets); play it with --no-psi");
}

}  // namespace

// Lets a sleeping sender reach the stage while it lives.
class cOutputStage::cBurstLink {
public:
  explicit cBurstLink(cOutputStage* pStage) : m_pStage(pStage) {}
  void BurstEnded() {
    // The lock is held through the call, so Detach waits for a call in progress, and after Detach
    // no call reaches the stage. The order is this mutex first, then the stage's; calling Detach
    // with the stage's mutex held could deadlock.
    std::scoped_lock lock(m_mutex);
    if (m_pStage) m_pStage->burstEnded();
  }
  void Detach() {
    std::scoped_lock lock(m_mutex);
    m_pStage = nullptr;
  }

private:
  std::mutex m_mutex;
  cOutputStage* m_pStage;
};

// Wraps the stream clock so that each sleep first reports the end of a burst. It holds the link,
// not the stage, so a streamer may keep this clock after the stage is gone.
class cOutputStage::cSenderClock final : public cClock {
public:
  cSenderClock(std::shared_ptr<cClock> pInner, std::shared_ptr<cBurstLink> pLink)
      : m_pInner(std::move(pInner)), m_pLink(std::move(pLink)) {}
  tUtcTime Now() override { return m_pInner->Now(); }
  bool SleepFor(std::chrono::milliseconds duration, std::stop_token stopToken) override {
    m_pLink->BurstEnded();
    return m_pInner->SleepFor(duration, std::move(stopToken));
  }
  bool SleepUntil(tUtcTime dtDeadline, std::stop_token stopToken) override {
    m_pLink->BurstEnded();
    return m_pInner->SleepUntil(dtDeadline, std::move(stopToken));
  }

private:
  const std::shared_ptr<cClock> m_pInner;
  const std::shared_ptr<cBurstLink> m_pLink;
};

cOutputStage::cOutputStage(const cOutputOptions& options, eBackend eKind, cTransportDescription description,
                           std::shared_ptr<cClock> pStreamClock, tWarn warn, std::shared_ptr<IPacketWriter> pWriter)
    : m_target(cOutputTarget::Parse(options.sTarget)),
      m_description(description),
      m_pClock(std::move(pStreamClock)),
      m_bFast(options.bFast),
      m_bMpeg(eKind == eBackend::eMpeg),
      m_bPsi(m_bMpeg && options.bPsi),
      m_bNetwork(m_target.IsNetwork()),
      m_nPacketsPerRun(packetsPerRun(m_target, m_bMpeg)),
      m_sDescription(describeOutput(options)),
      m_dtStart(m_pClock->Now()),
      m_steadyStart(std::chrono::steady_clock::now()),
      m_warn(warn ? std::move(warn) : tWarn([](const std::string& sLine) { std::fprintf(stderr, "%s\n", sLine.c_str()); })),
      m_pWriter(std::move(pWriter)),
      m_bOwnWriter(!m_pWriter) {
  // All option checks come before openPacketWriter, so a rejected combination leaves the target
  // unopened and an existing file unreplaced.
  if (!m_bMpeg) {
    if (options.nMuxRate) throw std::runtime_error("muxrate applies to the mpeg back end only");
    if (m_target.eType == cOutputTarget::eKind::eRtp)
      throw std::runtime_error("rtp:// carries MPEG-2 packets only (payload type 33); use udp:// for this back end");
    if (m_target.CarriesTransportStreamOnly())
      throw std::runtime_error(options.sTarget.substr(0, options.sTarget.find(':')) +
                               ":// carries MPEG-2 transport streams only; use udp:// for this back end");
  } else {
    checkMpegOptions(options, m_description);
    if (m_bPsi)
      m_psi.emplace(options.nProgram, options.nPmtPid, m_description.nDataPid, m_description.nStreamType,
                    cPsiTables::cCounters{options.nFirstPatCounter, options.nFirstPmtCounter});
    if (options.nMuxRate) {
      cMuxSlots::Check(*options.nMuxRate, m_bPsi, m_description.nPacketsPerModule);
      m_slots.emplace(*options.nMuxRate, m_bPsi, m_dtStart);
    }
  }
  m_dtNextPsi = m_dtStart;
  m_dtPsiPhase = m_dtStart;
  if (!m_pWriter) m_pWriter = openPacketWriter(options, m_target, static_cast<size_t>(transportUnitSize(eKind)), m_dtStart, m_warn);
  m_aRun.reserve(m_nPacketsPerRun * knTsPacketSize);
  m_pLink = std::make_shared<cBurstLink>(this);
  m_pSenderClock = std::make_shared<cSenderClock>(m_pClock, m_pLink);
  // Fast output needs no pacing, and without PSI or slots there is nothing to send by time.
  // Otherwise the shared pacer serves PSI alone; a mux rate takes a thread of its own even when a
  // shared pacer is given.
  if (m_bFast || !(m_psi || m_slots)) return;
  if (m_psi && !m_slots && options.pPsiPacer) {
    // The phase is set before subscribing, because a tick may come at once and nextPsiAfter reads
    // it. The first tables are still due at m_dtStart; only the later ones fall on the shared
    // grid.
    m_dtPsiPhase = streamTimeAt(options.pPsiPacer->InstantAfter(m_steadyStart));
    m_psiTicks = options.pPsiPacer->Subscribe([this](std::chrono::steady_clock::time_point instant) { psiTick(instant); });
  } else {
    m_pacer = std::jthread([this](std::stop_token stopToken) { pace(std::move(stopToken)); });
  }
}

cOutputStage::~cOutputStage() {
  // Everything that could call in from outside is ended before m_mutex is taken. The pacing thread
  // needs that mutex to leave its wait, so joining it with the lock held would never return.
  m_pLink->Detach();
  m_psiTicks.Reset();
  m_pacer.request_stop();
  if (m_pacer.joinable()) m_pacer.join();
  // Without Finish: what was taken goes out, but the clock is not read again, since its owner
  // (a fast clock's controller) may be gone.
  tLock lock(m_mutex);
  if (m_bFinished) return;
  m_bFinished = true;
  try {
    closeRunLocked();
    if (m_bOwnWriter)
      m_pWriter->Close();
    else
      m_pWriter->Flush();
  } catch (const std::exception&) {
    // The host that wanted to hear of it called Finish.
  }
}

// Maps stream time to the steady clock through the pair of readings taken in the constructor;
// streamTimeAt is the way back.
std::chrono::steady_clock::time_point cOutputStage::steadyAt(tUtcTime dtTime) const {
  return m_steadyStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(dtTime - m_dtStart);
}

tUtcTime cOutputStage::streamTimeAt(std::chrono::steady_clock::time_point instant) const {
  // Rounded down to a whole tick, so the result is never later than the instant given.
  return m_dtStart + std::chrono::floor<tUtcTicks>(instant - m_steadyStart);
}

void cOutputStage::noteTimeLocked(tUtcTime dtTime) {
  const int64_t nTicks = (dtTime - m_dtStart).count();
  // Callers read the clock before they take the lock, so times can arrive out of order; only a
  // later one is stored. Writers hold m_mutex, so a plain load and store is enough, and the atomic
  // serves Counters, which takes no lock.
  if (nTicks > m_nStreamTicks.load(std::memory_order_relaxed)) m_nStreamTicks.store(nTicks, std::memory_order_relaxed);
}

void cOutputStage::throwIfFailedLocked() const {
  if (m_sFailure) throw std::runtime_error(*m_sFailure);
}

void cOutputStage::Packet(std::span<const uint8_t> aPacket) {
  // Read before the lock: a fast clock tells the play controller of every read.
  const tUtcTime dtNow = m_pClock->Now();
  tLock lock(m_mutex);
  throwIfFailedLocked();
  if (m_bFinished) throw std::runtime_error("output " + m_sDescription + " is closed");
  noteTimeLocked(dtNow);
  m_nDataPackets.fetch_add(1, std::memory_order_relaxed);
  try {
    if (m_slots) {
      if (aPacket.size() != knTsPacketSize)
        throw std::runtime_error("a packet of " + std::to_string(aPacket.size()) + " bytes cannot take a " + std::to_string(knTsPacketSize) + "-byte slot");
      // If the clock points to slot 40 but slots up to 41 are already filled, the packet gets 42
      // as its earliest slot.
      const int64_t nEarliest = std::max(m_slots->SlotAt(dtNow), m_nNextSlot);
      // Fast: nothing can come any more for the slots before this one. In real time the pacer fills them.
      if (m_bFast) emitSlotsLocked(nEarliest);
      cQueued& queued = m_aQueue.emplace_back();
      std::copy(aPacket.begin(), aPacket.end(), queued.aPacket.begin());
      queued.nEarliestSlot = nEarliest;
      return;
    }
    // Tables due by now go in ahead of the packet. The first are due at m_dtStart, which puts a
    // PAT and a PMT before the first data.
    emitPsiDueLocked(dtNow);
    appendLocked(aPacket, dtNow);
  } catch (const std::exception& error) {
    // The first failure is kept, so later calls report the original cause.
    if (!m_sFailure) m_sFailure = error.what();
    throw;
  }
}

void cOutputStage::appendLocked(std::span<const uint8_t> aPacket, tUtcTime dtTime, bool bSendFull) {
  // A packet at least 1 ms after the run's first one closes that run even if it is short. This
  // happens in fast mode too, where the run is closed but flushed only at the size limit, so that
  // runs split at the same stream times.
  if (m_nRunPackets > 0 && dtTime - m_dtRunFirst >= knBurstGap) flushLocked(!m_bFast);
  if (m_nRunPackets == 0) m_dtRunFirst = dtTime;
  m_aRun.insert(m_aRun.end(), aPacket.begin(), aPacket.end());
  if (++m_nRunPackets >= m_nPacketsPerRun) {
    closeRunLocked();
    // When bSendFull is false, a run filled by a table stays in the writer until a later flush.
    if (bSendFull) flushLocked(!m_bFast);
  }
}

void cOutputStage::closeRunLocked() {
  // An empty run must not reach the writer as a run of zero bytes.
  if (m_nRunPackets == 0) return;
  m_pWriter->Append(m_aRun, m_dtRunFirst);
  // Network bytes are counted by the writer itself and come in through AddCounters.
  if (!m_bNetwork) m_nFileBytes.fetch_add(m_aRun.size(), std::memory_order_relaxed);
  m_aRun.clear();
  m_nRunPackets = 0;
}

void cOutputStage::flushLocked(bool bNow) {
  closeRunLocked();
  drainWriterLocked(bNow);
}

void cOutputStage::drainWriterLocked(bool bNow) {
  const size_t nLimit = m_bNetwork ? knFastNetworkBuffer : knFastFileBuffer;
  if (bNow || m_pWriter->PendingBytes() >= nLimit) m_pWriter->Flush();
}

void cOutputStage::emitPsiDueLocked(tUtcTime dtTime) {
  if (!m_psi) return;
  // Catches up on every missed time, each pair stamped with its own instant. If tables are due at
  // 0 ms and the time is 250 ms, pairs go in for 0, 100 and 200 ms, and the next is due at 300 ms.
  while (m_dtNextPsi <= dtTime) {
    appendLocked(m_psi->NextPat(), m_dtNextPsi, false);
    appendLocked(m_psi->NextPmt(), m_dtNextPsi, false);
    m_nPsiPackets.fetch_add(2, std::memory_order_relaxed);
    m_dtNextPsi = nextPsiAfter(m_dtNextPsi);
  }
}

tUtcTime cOutputStage::nextPsiAfter(tUtcTime dtTime) const {
  if (dtTime < m_dtPsiPhase) return m_dtPsiPhase;
  // The result is strictly later than dtTime, which is what ends the loop in emitPsiDueLocked.
  // With a phase of 30 ms, a time of 0 gives 30 ms and a time of 30 ms gives 130 ms, so the first
  // interval may be short.
  return m_dtPsiPhase + ((dtTime - m_dtPsiPhase) / cMuxSlots::smk_psiInterval + 1) * cMuxSlots::smk_psiInterval;
}

void cOutputStage::psiTick(std::chrono::steady_clock::time_point instant) noexcept {
  const tUtcTime dtNow = m_pClock->Now();
  tLock lock(m_mutex);
  if (m_bFinished || m_sFailure) return;
  noteTimeLocked(dtNow);
  try {
    // The stream clock may read a tick behind the grid; the grid's instant is due all the same.
    emitPsiDueLocked(std::max(dtNow, streamTimeAt(instant)));
    flushLocked(true);
  } catch (const std::exception& error) {
    // An exception leaving a noexcept function would end the process, so it is stored for Packet
    // or Finish to throw.
    m_sFailure = error.what();
  }
}

void cOutputStage::emitSlotsLocked(int64_t nEnd) {
  // Fills every slot before nEnd in order: a table where the slot is reserved for one, else the
  // packet at the head of the queue, else a null packet. If slot 8 is next and the head may go
  // from slot 10, free slots 8 and 9 get null packets.
  for (; m_nNextSlot < nEnd; ++m_nNextSlot) {
    if (m_nRunPackets == 0) m_dtRunFirst = m_slots->TimeOf(m_nNextSlot);
    const cMuxSlots::eUse eUse = m_slots->UseOf(m_nNextSlot);
    if (eUse != cMuxSlots::eUse::eFree) {
      const std::span<const uint8_t> aPsi = eUse == cMuxSlots::eUse::ePat ? m_psi->NextPat() : m_psi->NextPmt();
      m_aRun.insert(m_aRun.end(), aPsi.begin(), aPsi.end());
      m_nPsiPackets.fetch_add(1, std::memory_order_relaxed);
    } else if (!m_aQueue.empty() && m_aQueue.front().nEarliestSlot <= m_nNextSlot) {
      // Only the head is ever considered, so data packets leave in the order they were queued,
      // even if one further back could go earlier.
      m_aRun.insert(m_aRun.end(), m_aQueue.front().aPacket.begin(), m_aQueue.front().aPacket.end());
      m_aQueue.pop_front();
    } else {
      m_aRun.insert(m_aRun.end(), nullPacket().begin(), nullPacket().end());
      m_nNullPackets.fetch_add(1, std::memory_order_relaxed);
    }
    if (++m_nRunPackets >= m_nPacketsPerRun) closeRunLocked();
  }
  drainWriterLocked(false);
}

void cOutputStage::burstEnded() {
  tLock lock(m_mutex);
  // At a mux rate the slots decide when runs leave, not the bursts.
  if (m_bFinished || m_slots || m_sFailure) return;
  try {
    flushLocked(!m_bFast);
  } catch (const std::exception& error) {
    // The caller is a clock about to sleep, not a sender that expects write errors, so the failure
    // waits for the next Packet or Finish.
    m_sFailure = error.what();
  }
}

void cOutputStage::pace(std::stop_token stopToken) {
  tightenTimerSlack();
  tLock lock(m_mutex);
  while (!stopToken.stop_requested() && !m_sFailure) {
    // The next run at a mux rate leaves when the slot of its last packet comes.
    const tUtcTime dtDue = m_slots ? m_slots->TimeOf(m_nNextSlot + static_cast<int64_t>(m_nPacketsPerRun) - 1) : m_dtNextPsi;
    // The predicate is always false, so a spurious wake-up goes back to waiting; only the deadline
    // or a stop request ends it.
    m_cv.wait_until(lock, stopToken, steadyAt(dtDue), [] { return false; });
    if (stopToken.stop_requested()) break;
    // The clock is read without the lock, as in Packet. The state may change meanwhile, so
    // m_bFinished is checked again afterwards.
    lock.unlock();
    const tUtcTime dtNow = m_pClock->Now();
    lock.lock();
    if (m_bFinished) break;
    noteTimeLocked(dtNow);
    try {
      if (m_slots) {
        // Late after a stall: every run that is due goes at once.
        const int64_t nDueRuns = std::max<int64_t>(1, (m_slots->SlotAfter(dtNow) - m_nNextSlot) /
                                                          static_cast<int64_t>(m_nPacketsPerRun));
        emitSlotsLocked(m_nNextSlot + nDueRuns * static_cast<int64_t>(m_nPacketsPerRun));
      } else {
        emitPsiDueLocked(dtNow);
      }
      flushLocked(true);
    } catch (const std::exception& error) {
      m_sFailure = error.what();
    }
  }
}

void cOutputStage::Finish() {
  {
    const tLock lock(m_mutex);
    // A repeated call returns here, before it touches the clock, whose owner may be gone by then.
    if (m_bFinished) return;
  }
  m_psiTicks.Reset();
  m_pacer.request_stop();
  if (m_pacer.joinable()) m_pacer.join();
  const tUtcTime dtNow = m_pClock->Now();
  tLock lock(m_mutex);
  // Checked again because two threads may both have passed the first check while the lock was
  // free.
  if (m_bFinished) return;
  m_bFinished = true;
  noteTimeLocked(dtNow);
  std::optional<std::string> sFailure = m_sFailure;
  if (!sFailure) {
    try {
      if (m_slots) {
        // Fills the slots up to the present, then goes on one slot at a time until the queue is
        // empty, since a free slot takes one packet and tables may stand in between.
        emitSlotsLocked(std::max(m_slots->SlotAfter(dtNow), m_nNextSlot));
        while (!m_aQueue.empty()) emitSlotsLocked(m_nNextSlot + 1);
      } else {
        emitPsiDueLocked(dtNow);
      }
      closeRunLocked();
    } catch (const std::exception& error) {
      sFailure = error.what();
    }
  }
  // The writer is closed or flushed even after an earlier failure, but the earlier error is the
  // one thrown.
  try {
    if (m_bOwnWriter)
      m_pWriter->Close();
    else
      m_pWriter->Flush();
  } catch (const std::exception& error) {
    if (!sFailure) sFailure = error.what();
  }
  if (sFailure) throw std::runtime_error(*sFailure);
}

cPsiTables::cCounters cOutputStage::NextPsiCounters() const {
  tLock lock(m_mutex);
  // Without PSI there are no tables to continue, so both counters are zero.
  return m_psi ? m_psi->get_Counters() : cPsiTables::cCounters{0, 0};
}

cStreamContinuity cOutputStage::Continuity() const {
  tLock lock(m_mutex);
  cStreamContinuity continuity;
  if (m_psi) continuity.psi = m_psi->get_Counters();
  continuity.rtp = m_pWriter->RtpIdentity();
  if (continuity.rtp && m_nRunPackets > 0) ++continuity.rtp->nNextSequence;  // the open run leaves as one datagram
  return continuity;
}

cOutputCounters cOutputStage::Counters() const {
  cOutputCounters counters;
  // Only atomics are read here, not m_mutex, so a status query does not wait behind a blocked
  // write. The values may therefore stem from slightly different moments.
  counters.nDataPackets = m_nDataPackets.load(std::memory_order_relaxed);
  counters.nPsiPackets = m_nPsiPackets.load(std::memory_order_relaxed);
  counters.nNullPackets = m_nNullPackets.load(std::memory_order_relaxed);
  counters.streamTime = tUtcTicks(m_nStreamTicks.load(std::memory_order_relaxed));
  if (m_bNetwork) {
    // Set once before any other thread could ask, and safe to ask from any thread.
    m_pWriter->AddCounters(counters);
  } else {
    // Counted when a run is handed to the writer, so it can run ahead of what has been flushed.
    counters.nBytes = m_nFileBytes.load(std::memory_order_relaxed);
  }
  return counters;
}

}  // namespace Brenlow::Streamer::Tool
