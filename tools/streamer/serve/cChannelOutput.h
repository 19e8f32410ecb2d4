#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "Streamer/Streamer.h"
#include "tools/streamer/common/productionInspection.h"
#include "tools/streamer/output/cOutputStage.h"
#include "tools/streamer/serve/serveConfig.h"

namespace Brenlow::Streamer::Tool::Serve {

// Where one channel's packets go: an output stage per play (PSI, mux rate, the target), opened
// when a play starts and finished when it stops. A file is appended to, so the channel's file
// holds every play, also across a restart of the service. Packet comes from the library's
// threads; Open and Close from the channel's control calls, one at a time.
class cChannelOutput {
public:
  using tWarn = std::function<void(const std::string& sLine)>;

  cChannelOutput(const cChannelConfig& config, tWarn warn, std::shared_ptr<cPsiPacer> pPsiPacer = {});
  ~cChannelOutput();

  // Opens the target for a cued production and returns the clock the streamer must use for the
  // play. std::runtime_error with one line naming the value at fault (a mux rate too low, a
  // target that cannot be opened).
  std::shared_ptr<cClock> Open(const cProductionInspection& production, const std::shared_ptr<cMpegHeaderInfo>& pHeaderInfo);
  // Raises what the stage raises for a write that ends the play; a packet with no play open is dropped.
  void Packet(std::span<const uint8_t> aPacket);
  // Finishes the play's stage; std::runtime_error when its last write fails.
  void Close();

  const std::string& Describe() const noexcept { return m_sDescription; }
  uint64_t get_SendErrors() const;

private:
  void finish(cOutputStage& stage);

  cOutputOptions m_options;  // the PSI counters move on from play to play
  const eBackend m_eKind;
  const std::string m_sDescription;
  const tWarn m_warn;
  const std::shared_ptr<cClock> m_pStreamClock;

  mutable std::mutex m_mutex;
  std::shared_ptr<cOutputStage> m_pStage;  // guarded by m_mutex
  std::atomic<uint64_t> m_nSendErrorsOfClosedPlays{0};
};

}  // namespace Brenlow::Streamer::Tool::Serve
