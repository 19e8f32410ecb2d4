#include "Streamer/backends/cStreamerMpeg.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "Streamer/platform/debugAssert.h"
#include "Streamer/platform/errors.h"

namespace Brenlow::Streamer {

namespace {

constexpr uint8_t knSyncByte = 0x47;

int32_t checkedPacketSize(int32_t transportPacketSize) {
  if (transportPacketSize < cStreamerMpeg::smk_nMpegPacketSize) {
    throw cArgumentError(formatMessage("Transport packet size {0} is below 188 bytes!",
                                       transportPacketSize));
  }
  return transportPacketSize;
}

int32_t checkedInterval(int32_t sleepTimeInterval) {
  if (sleepTimeInterval < 0) {
    throw cArgumentError(formatMessage("Burst interval {0} ms is negative!", sleepTimeInterval));
  }
  return sleepTimeInterval;
}

// The header writers index raw bytes without further checks, so each calls this first, with 4
// bytes for a packet header or 8 when a section header follows.
void requireHeaderRoom(std::span<uint8_t> aPacket, size_t nBytes) {
  if (aPacket.size() < nBytes) {
    throw cArgumentError(formatMessage("A packet of {0} bytes cannot hold a {1}-byte header!",
                                       aPacket.size(), nBytes));
  }
}

// PID bits 12..8 in the low five bits of byte 1.
constexpr uint8_t pidHigh(int32_t nPid) { return static_cast<uint8_t>((nPid >> 8) & 0x1F); }
// PID 0x1234 splits into 0x12 from pidHigh and 0x34 here.
constexpr uint8_t pidLow(int32_t nPid) { return static_cast<uint8_t>(nPid & 0xFF); }
// continuity_counter - 4 bits.
constexpr uint8_t counterBits(int32_t nCounter) { return static_cast<uint8_t>(nCounter & 0x0F); }

}  // namespace

cStreamerMpeg::cStreamerMpeg() : cStreamerMpeg(smk_nMpegPacketSize, 100) {}

cStreamerMpeg::cStreamerMpeg(int32_t transportPacketSize) : cStreamerMpeg(transportPacketSize, 100) {}

// The interval is checked in the initialiser list because its member is const and cannot be set
// later. The packet size belongs to the base class, so it is checked and set in the body.
cStreamerMpeg::cStreamerMpeg(int32_t transportPacketSize, int32_t sleepTimeInterval)
    : cStreamer(std::string(smk_sTransportTypeSuffix)), knPacketTimeQuantumMs(checkedInterval(sleepTimeInterval)) {
  m_nTransportPacketSize = checkedPacketSize(transportPacketSize);
}

// Threads must stop here, while this class's members and overrides still exist; by the time the
// base destructor runs, both are gone.
cStreamerMpeg::~cStreamerMpeg() { stopAllThreads(); }

void cStreamerMpeg::CueContent(int32_t nPlaytimeId) {
  std::shared_ptr<cProductionInfo> pInfo = internalCueContent(nPlaytimeId);
  m_nTransportHeaderSize = smk_nMpegHeaderSize;
  if (pInfo) {
    // One read of the size serves both divisions. They round down: 7520 bytes in 188-byte packets
    // count as 40, and so do 7600.
    const int32_t nPacketSize = m_nTransportPacketSize;
    pInfo->set_StaticPacketsPerTimeQuantum(pInfo->get_StaticDataSize() / nPacketSize);
    pInfo->set_DynamicPacketsPerTimeQuantum(pInfo->get_DynamicDataSize() / nPacketSize);
  }
}

void cStreamerMpeg::set_MpegHeaderInfo(std::shared_ptr<cMpegHeaderInfo> mpegHeaderInfo) {
  std::scoped_lock lock(m_mutexHeaderInfo);
  // The swap leaves the old description in the parameter, which is destroyed after the lock is
  // released, so freeing it never happens under the mutex.
  m_cMpegHeaderInfo.swap(mpegHeaderInfo);
  m_nHeaderInfoGeneration.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<cMpegHeaderInfo> cStreamerMpeg::headerInfoSnapshot() const {
  std::scoped_lock lock(m_mutexHeaderInfo);
  return m_cMpegHeaderInfo;
}

// For packets whose header is already prepared: only the 13 PID bits and the 4 counter bits
// change. With PID 0x1234, a byte 1 of 0x40 becomes 0x52, so its unit start flag survives. The
// sync byte is left alone too.
void cStreamerMpeg::addDataHeaderPES_PidOnly(std::span<uint8_t> aPacketBufferToUse,
                                             int32_t elementaryStreamPid, int32_t continuityCounter) {
  requireHeaderRoom(aPacketBufferToUse, 4);
  uint8_t* b = aPacketBufferToUse.data();
  // Error, unit start and priority flags, scrambling and adaptation control stay as prepared.
  b[1] = static_cast<uint8_t>((b[1] & 0xE0) | pidHigh(elementaryStreamPid));
  b[2] = pidLow(elementaryStreamPid);
  b[3] = static_cast<uint8_t>((b[3] & 0xF0) | counterBits(continuityCounter));
}

// Builds more of the header than the PID-only variant: the sync byte and byte 3 are written
// outright, and the mask 0x60 clears the top bit of byte 1 while keeping the next two.
void cStreamerMpeg::addDataHeaderPES(std::span<uint8_t> aPacketBufferToUse,
                                     int32_t elementaryStreamPid, int32_t continuityCounter) {
  requireHeaderRoom(aPacketBufferToUse, 4);
  uint8_t* b = aPacketBufferToUse.data();
  b[0] = knSyncByte;
  // No transport error; unit start and priority stay as prepared.
  b[1] = static_cast<uint8_t>((b[1] & 0x60) | pidHigh(elementaryStreamPid));
  b[2] = pidLow(elementaryStreamPid);
  // Not scrambled, payload only.
  b[3] = static_cast<uint8_t>(0x10 | counterBits(continuityCounter));
}

// Replaces the first 8 bytes completely, so nothing prepared there survives and the module's own
// data must start behind them. Just the low 8 bits of the table id are used.
void cStreamerMpeg::addDataHeaderTable(std::span<uint8_t> aPacketBufferToUse,
                                       int32_t elementaryStreamPid, int32_t continuityCounter,
                                       int32_t tableId) {
  requireHeaderRoom(aPacketBufferToUse, 8);
  uint8_t* b = aPacketBufferToUse.data();
  b[0] = knSyncByte;
  // No transport error, unit start, priority.
  b[1] = static_cast<uint8_t>(0x60 | pidHigh(elementaryStreamPid));
  b[2] = pidLow(elementaryStreamPid);
  // Not scrambled, payload only.
  b[3] = static_cast<uint8_t>(0x10 | counterBits(continuityCounter));
  b[4] = 0x00;  // pointer_field
  b[5] = static_cast<uint8_t>(tableId & 0xFF);
  // section_syntax_indicator 0, private_indicator 1, reserved 11, then a section length of
  // 180, which fills the payload of a 188-byte packet behind the pointer and section header.
  b[6] = 0x70;
  b[7] = 0xB4;
}

void cStreamerMpeg::refreshHeader(cHeaderInUse& current) const {
  const uint64_t nGeneration = m_nHeaderInfoGeneration.load(std::memory_order_acquire);
  if (!current.bRead || nGeneration != current.nGeneration) {
    current.pInfo = headerInfoSnapshot();
    current.nGeneration = nGeneration;
    current.header = current.pInfo ? current.pInfo->get_Snapshot() : cMpegHeaderInfo::cSnapshot{};
    current.bRead = true;
  } else if (current.pInfo && current.pInfo->get_Version() != current.header.nVersion) {
    current.header = current.pInfo->get_Snapshot();
  }
}

void cStreamerMpeg::rewriteHeader(cHeaderInUse& current, std::span<uint8_t> aHeader) {
  refreshHeader(current);
  const cMpegHeaderInfo::cSnapshot& header = current.header;
  if (header.eKindOfType == cMpegHeaderInfo::eKind::eNone) return;
  if (header.eKindOfType == cMpegHeaderInfo::eKind::eUnknown) {
    throw std::runtime_error(formatMessage("Unknown private data type :{0}",
                                           current.pInfo->get_PrivateDataType().value_or("")));
  }
  const int32_t nCounter = m_nContinuityCounter.load(std::memory_order_relaxed);
  // Wraps past the int32 range without a jump in the low four bits.
  m_nContinuityCounter.store(static_cast<int32_t>(static_cast<uint32_t>(nCounter) + 1U), std::memory_order_relaxed);
  switch (header.eKindOfType) {
    case cMpegHeaderInfo::eKind::ePreparedStreamExceptPid:
      addDataHeaderPES_PidOnly(aHeader, header.nElementaryStreamPid, nCounter);
      break;
    case cMpegHeaderInfo::eKind::eElementaryStream:
      addDataHeaderPES(aHeader, header.nElementaryStreamPid, nCounter);
      break;
    default:
      addDataHeaderTable(aHeader, header.nElementaryStreamPid, nCounter, header.nTableId);
      break;
  }
}

void cStreamerMpeg::platformSendModule(std::span<const uint8_t> aModuleToSend,
                                       std::span<uint8_t> aPacketBufferToUse) {
  const size_t nPacketSize = static_cast<size_t>(m_nTransportPacketSize.load());
  if (aPacketBufferToUse.size() < nPacketSize) {
    throw cArgumentError(formatMessage("A packet buffer of {0} bytes cannot hold a {1}-byte packet!",
                                       aPacketBufferToUse.size(), nPacketSize));
  }
  const std::span<uint8_t> aPacket = aPacketBufferToUse.first(nPacketSize);
  const size_t nLength = aModuleToSend.size();
  debugAssert(nLength % nPacketSize == 0,
              "MPEG-2 module is not a whole number of packets; its last partial packet is dropped");

  const int64_t n = static_cast<int64_t>(nLength / nPacketSize);
  const int32_t b = static_cast<int32_t>(
      static_cast<float>(static_cast<int64_t>(knPacketTimeQuantumMs) * n) / 2000.0F + 1.0F);

  const bool bPaced = knPacketTimeQuantumMs > 0;
  const std::shared_ptr<cClock> pClock = get_Clock();
  const tUtcTime dtStart = bPaced ? modulePacingBase(pClock->Now()) : tUtcTime{};

  cHeaderInUse current;
  size_t nOffset = 0;
  int64_t nBurstsBegun = 0;
  int64_t nBurstsFinished = 0;
  while (nBurstsBegun < n && nOffset + nPacketSize <= nLength) {
    ++nBurstsBegun;
    for (int32_t nInBurst = 0; nInBurst < b && nOffset + nPacketSize <= nLength; ++nInBurst) {
      std::memcpy(aPacket.data(), aModuleToSend.data() + nOffset, nPacketSize);
      nOffset += nPacketSize;
      rewriteHeader(current, aPacket);
      platformSendPacket(aPacket);
    }
    ++nBurstsFinished;
    if (bPaced) {
      // Burst starts are kept on the module's own schedule, so lateness does not pile up, and
      // each sleep runs to its burst's due instant, so no burst leaves early.
      const tUtcTime dtDue = dtStart + std::chrono::milliseconds(nBurstsFinished * knPacketTimeQuantumMs);
      const bool bLastBurst = nBurstsBegun >= n || nOffset + nPacketSize > nLength;
      if (pClock->Now() >= dtDue) continue;
      if (!bLastBurst)
        platformSleepUntil(dtDue);
      else if (!platformSleepAfterLastPacket(dtDue))
        return;
    }
  }
}

}  // namespace Brenlow::Streamer
