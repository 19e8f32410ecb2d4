#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "Streamer/core/cPauseState.h"
#include "Streamer/core/cStreamer.h"

namespace Brenlow::Streamer::Testing {

// A back end for tests of the common streamer: its geometry is chosen by the test, each module
// goes out as one packet, and a hook may run inside the send (to take time or block).
class cTestStreamer : public cStreamer {
public:
  explicit cTestStreamer(const std::string& sSuffix = ".mpeg", int32_t nPacketSize = 188,
                         int32_t nHeaderSize = 4);
  ~cTestStreamer() override;

  void CueContent(int32_t nPlaytimeId) override;

  // Runs inside platformSendModule before the module goes out; may call Sleep.
  std::function<void(std::span<const uint8_t> aModule)> m_onSend;
  // Writes each module straight to the output callback, as a host back end may, instead of
  // through platformSendPacket (which refuses packets once the stop was requested).
  bool m_bDirectOutput = false;
  // The back end's pacing sleep, for hooks.
  void Sleep(int32_t nMilliseconds) { platformSleep(nMilliseconds); }

  using cStreamer::internalCueContent;
  using cStreamer::mergeModules;
  using cStreamer::platformSendPacket;
  using cStreamer::currentProduction;
  using cStreamer::m_nSkipTimeMs;
  using cStreamer::pauseState;
  using cStreamer::m_qDynamicDataItems;
  using cStreamer::m_nTransportPacketSize;
  using cStreamer::m_nTransportHeaderSize;

protected:
  void platformSendModule(std::span<const uint8_t> aModuleToSend,
                          std::span<uint8_t> aPacketBufferToUse) override;

private:
  int32_t m_nPacketSize;
  int32_t m_nHeaderSize;
};

}  // namespace Brenlow::Streamer::Testing
