#pragma once

#include <cstdint>
#include <string>

#include "Streamer/Streamer.h"

namespace Brenlow::Streamer::Tool {

// The packet slots of a constant bit rate: slot n begins n x 188 x 8 / rate seconds after the
// start, on the stream clock. PSI, when on, takes the first two slots of every 100 ms: slot
// n x P holds the PAT and n x P + 1 the PMT, P being the whole slots of 100 ms.
class cMuxSlots {
public:
  static constexpr int64_t smk_nMaxRate = 1'000'000'000;
  static constexpr tUtcTicks smk_psiInterval = std::chrono::milliseconds(100);
  static constexpr tUtcTicks smk_modulePeriod = std::chrono::milliseconds(2000);

  cMuxSlots(int64_t nRate, bool bPsi, tUtcTime dtStart);

  // The first slot that begins at or after dtTime.
  int64_t SlotAt(tUtcTime dtTime) const;
  // The first slot that begins after dtTime.
  int64_t SlotAfter(tUtcTime dtTime) const;
  tUtcTime TimeOf(int64_t nSlot) const;

  enum class eUse { eFree, ePat, ePmt };
  eUse UseOf(int64_t nSlot) const;
  int64_t get_PsiInterval() const noexcept { return m_nPsiInterval; }

  // Free slots in the worst module period of this rate.
  static int64_t FreeSlotsPerModulePeriod(int64_t nRate, bool bPsi);
  // The lowest rate whose every module period has nPackets free slots.
  static int64_t NeededRate(int64_t nPackets, bool bPsi);
  // std::runtime_error naming the rate when it cannot carry nPackets per module period.
  static void Check(int64_t nRate, bool bPsi, int64_t nPackets);

private:
  int64_t m_nRate;
  bool m_bPsi;
  tUtcTime m_dtStart;
  int64_t m_nPsiInterval;
};

}  // namespace Brenlow::Streamer::Tool
