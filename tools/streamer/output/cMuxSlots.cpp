/*
 * Converts between stream time and the numbered packet slots of a constant bit rate, and tells
 * which slots belong to PSI. Products are taken in 128 bits and divided with floor rounding, so
 * times before the start work as well. Check and NeededRate rest on FreeSlotsPerModulePeriod, so
 * the rate proposed in an error passes the same test.
 */
#include "tools/streamer/output/cMuxSlots.h"

#include <stdexcept>

#include "tools/streamer/output/cPsiTables.h"

namespace Brenlow::Streamer::Tool {

namespace {

__extension__ typedef __int128 tWide;

constexpr int64_t knBitsPerPacket = knTsPacketSize * 8;
constexpr int64_t knTicksPerSecond = tUtcTicks::period::den;
// Slot times in ticks are n x knSlotTicksNumerator / rate; wide, since a year of ticks times a
// rate overflows 64 bits.
constexpr tWide knSlotTicksNumerator = static_cast<tWide>(knBitsPerPacket) * knTicksPerSecond;

// Rounds towards minus infinity, where plain division rounds towards zero: -3 / 2 gives -2.
int64_t floorDiv(tWide a, tWide b) { return static_cast<int64_t>(a >= 0 ? a / b : -((-a + b - 1) / b)); }

int64_t wholeSlotsIn(tUtcTicks span, int64_t nRate) {
  return floorDiv(static_cast<tWide>(span.count()) * nRate, knSlotTicksNumerator);
}

}  // namespace

cMuxSlots::cMuxSlots(int64_t nRate, bool bPsi, tUtcTime dtStart)
    : m_nRate(nRate), m_bPsi(bPsi), m_dtStart(dtStart), m_nPsiInterval(std::max<int64_t>(1, wholeSlotsIn(smk_psiInterval, nRate))) {}

// Rounds up by negating twice. At 1504000 bit/s a slot lasts 1 ms: 1.5 ms gives slot 2, and
// exactly 1 ms gives slot 1, where SlotAfter gives 2.
int64_t cMuxSlots::SlotAt(tUtcTime dtTime) const {
  const tWide nScaled = static_cast<tWide>((dtTime - m_dtStart).count()) * m_nRate;
  return -floorDiv(-nScaled, knSlotTicksNumerator);
}

int64_t cMuxSlots::SlotAfter(tUtcTime dtTime) const {
  return floorDiv(static_cast<tWide>((dtTime - m_dtStart).count()) * m_nRate, knSlotTicksNumerator) + 1;
}

tUtcTime cMuxSlots::TimeOf(int64_t nSlot) const {
  return m_dtStart + tUtcTicks(floorDiv(static_cast<tWide>(nSlot) * knSlotTicksNumerator, m_nRate));
}

cMuxSlots::eUse cMuxSlots::UseOf(int64_t nSlot) const {
  if (!m_bPsi) return eUse::eFree;
  const int64_t nPhase = nSlot % m_nPsiInterval;
  return nPhase == 0 ? eUse::ePat : nPhase == 1 ? eUse::ePmt : eUse::eFree;
}

// At 1504000 bit/s a period has 2000 slots and the PSI interval is 100, so PSI takes 2 * 20 and
// 1960 stay free. An interval under two slots cannot hold both PAT and PMT, so nothing is free.
int64_t cMuxSlots::FreeSlotsPerModulePeriod(int64_t nRate, bool bPsi) {
  const int64_t nSlots = wholeSlotsIn(smk_modulePeriod, nRate);
  if (!bPsi) return nSlots;
  const int64_t nInterval = wholeSlotsIn(smk_psiInterval, nRate);
  if (nInterval < 2) return 0;
  // A period that begins on a PAT holds the most PSI slots.
  const int64_t nPsi = 2 * ((nSlots + nInterval - 1) / nInterval);
  return std::max<int64_t>(0, nSlots - nPsi);
}

int64_t cMuxSlots::NeededRate(int64_t nPackets, bool bPsi) {
  const int64_t nPsiPerPeriod = bPsi ? 2 * (smk_modulePeriod / smk_psiInterval) : 0;
  // The rate that just holds the packets and the PSI, then up to the first that leaves room.
  int64_t nRate = (nPackets + nPsiPerPeriod) * knBitsPerPacket * knTicksPerSecond / smk_modulePeriod.count();
  while (nRate <= smk_nMaxRate && FreeSlotsPerModulePeriod(nRate, bPsi) < nPackets) ++nRate;
  return nRate;
}

void cMuxSlots::Check(int64_t nRate, bool bPsi, int64_t nPackets) {
  if (nRate <= 0 || nRate > smk_nMaxRate)
    throw std::runtime_error("--muxrate " + std::to_string(nRate) + " is not a rate from 1 to " +
                             std::to_string(smk_nMaxRate) + " bit/s");
  if (FreeSlotsPerModulePeriod(nRate, bPsi) >= nPackets) return;
  throw std::runtime_error("--muxrate " + std::to_string(nRate) + " is too low: the production needs " +
                           std::to_string(NeededRate(nPackets, bPsi)) + " bit/s (" + std::to_string(nPackets) +
                           " data packets" + (bPsi ? " and the PSI" : "") + " in every 2000 ms)");
}

}  // namespace Brenlow::Streamer::Tool
