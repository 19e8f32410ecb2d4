/*
 * Cuts incoming bytes into 188-byte packets and routes them by PID to three section assemblers.
 * The PAT gives the PMT PID, the PMT gives the programme, and only then are PCRs and splice
 * sections passed to the handler. Feed keeps an unfinished tail in m_aCarry, while FeedDatagram
 * scans each datagram alone; both share the sync state.
 */
#include "tools/streamer/cues/cTsDemux.h"

#include "tools/streamer/cues/cPat.h"

namespace Brenlow::Streamer::Tool::Cues {

namespace {

// Sync bytes a packet start must have after it, as far as the bytes reach, before it is taken
// for the grid: a lone 0x47 in a payload is common.
constexpr size_t knSyncConfirmations = 2;

}  // namespace

cTsDemux::cTsDemux(IHandler& handler, std::optional<uint16_t> nProgram)
    : m_handler(handler),
      m_nWantedProgram(nProgram),
      m_pat([this](std::span<const uint8_t> a) { onPat(a); }),
      m_pmt([this](std::span<const uint8_t> a) { onPmt(a); }),
      m_splice([this](std::span<const uint8_t> a) { m_handler.OnSpliceSection(a); }) {
  m_aCarry.reserve(knTsPacketSize * (knSyncConfirmations + 1));
}

void cTsDemux::Feed(std::span<const uint8_t> aBytes) {
  m_aCarry.insert(m_aCarry.end(), aBytes.begin(), aBytes.end());
  const size_t nUsed = scan(m_aCarry, false);
  m_aCarry.erase(m_aCarry.begin(), m_aCarry.begin() + static_cast<std::ptrdiff_t>(nUsed));
}

// A tail left by Feed is dropped so it cannot join the datagram. The sync state stays, so once in
// sync a datagram that starts with 0x47 needs no new confirmation.
void cTsDemux::FeedDatagram(std::span<const uint8_t> aDatagram) {
  m_aCarry.clear();
  scan(aDatagram, true);
}

size_t cTsDemux::scan(std::span<const uint8_t> a, bool bWhole) {
  size_t nPos = 0;
  for (;;) {
    if (m_bInSync) {
      if (a.size() - nPos < knTsPacketSize) return bWhole ? a.size() : nPos;
      if (a[nPos] == cTsPacket::smk_nSyncByte) {
        onPacket(a.subspan(nPos).first<knTsPacketSize>());
        nPos += knTsPacketSize;
        continue;
      }
      // nPos stays where it is, so the search below begins at the byte that broke the grid.
      m_bInSync = false;
      ++m_stats.nSyncLosses;
    }
    bool bFound = false;
    for (; nPos + knTsPacketSize <= a.size() || (!bWhole && nPos < a.size()); ++nPos) {
      if (a[nPos] != cTsPacket::smk_nSyncByte) continue;
      // A stream waits for the bytes that confirm a start; a datagram confirms what it holds.
      if (!bWhole && nPos + knSyncConfirmations * knTsPacketSize >= a.size()) return nPos;
      // Starts beyond the end are not held against the candidate: a datagram of 188 bytes needs
      // only its own 0x47. A stream needs 377 bytes from the candidate on, to reach the sync bytes
      // at 188 and 376.
      bool bConfirmed = true;
      for (size_t n = 1; n <= knSyncConfirmations; ++n) {
        const size_t nNext = nPos + n * knTsPacketSize;
        if (nNext < a.size() && a[nNext] != cTsPacket::smk_nSyncByte) bConfirmed = false;
      }
      if (bConfirmed) {
        bFound = true;
        break;
      }
    }
    if (!bFound) return a.size();
    m_bInSync = true;
  }
}

void cTsDemux::onPacket(std::span<const uint8_t, knTsPacketSize> aPacket) {
  ++m_stats.nPackets;
  const cTsPacket packet(aPacket);
  if (packet.HasTransportError()) ++m_stats.nTransportErrors;
  if (!packet.IsWellFormed()) return;
  const uint16_t nPid = packet.Pid();
  // Checked apart from the routing below, because PCRs may share a PID with the splice sections.
  if (m_program && nPid == m_program->nPcrPid && !packet.HasTransportError()) {
    if (const std::optional<uint64_t> nPcr = packet.Pcr()) m_handler.OnPcr(*nPcr, packet.HasDiscontinuity());
  }
  if (nPid == 0x0000) {
    m_pat.Push(packet);
  } else if (m_nPmtPid && nPid == *m_nPmtPid) {
    m_pmt.Push(packet);
  } else if (m_program && m_program->nSplicePid && nPid == *m_program->nSplicePid) {
    m_splice.Push(packet);
  }
}

void cTsDemux::onPat(std::span<const uint8_t> aSection) {
  const std::optional<cPat> pat = cPat::Parse(aSection, m_nWantedProgram);
  if (!pat) {
    ++m_nBadPsi;
    return;
  }
  // The PAT is repeated constantly; an unchanged one must not reset the programme already found.
  if (pat->nPmtPid == m_nPmtPid && pat->nProgram == m_nProgram) return;
  // The programme moved to another PMT PID, or left the PAT: its PMT is read anew.
  m_nPmtPid = pat->nPmtPid;
  m_nProgram = pat->nProgram;
  m_pmt.Reset();
  if (m_program) {
    m_program.reset();
    m_splice.Reset();
  }
}

void cTsDemux::onPmt(std::span<const uint8_t> aSection) {
  const std::optional<cPmt> pmt = cPmt::Parse(aSection);
  if (!pmt) {
    ++m_nBadPsi;
    return;
  }
  // One PID may carry the PMTs of several programmes.
  if (!m_nPmtPid || pmt->nProgram != m_nProgram) return;
  const cProgram program{pmt->nProgram, *m_nPmtPid, pmt->nPcrPid, pmt->nSplicePid};
  if (m_program == program) return;
  // A section partly assembled survives a change that leaves the splice PID alone, such as a new
  // PCR PID.
  if (!m_program || m_program->nSplicePid != program.nSplicePid) m_splice.Reset();
  m_program = program;
  m_handler.OnProgram(program);
}

cTsDemux::cStats cTsDemux::get_Stats() const noexcept {
  // The assemblers keep their own continuity counts, so the total is formed on each request.
  cStats stats = m_stats;
  stats.nContinuityErrors = m_pat.get_ContinuityErrors() + m_pmt.get_ContinuityErrors() + m_splice.get_ContinuityErrors();
  stats.nBadPsiSections = m_nBadPsi;
  return stats;
}

}  // namespace Brenlow::Streamer::Tool::Cues
