#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/streamer/serve/cEventsHub.h"
#include "tools/streamer/serve/wire.h"

namespace Brenlow::Streamer::Tool::Serve {

// The text of one client's GET /api/events, server-sent events as the HTML standard has them:
// each event with its id, its type as the event name, and its JSON (with the type inside too).
// A stream that does not go on from a Last-Event-ID opens with every channel's status, under
// the id of the last event before it; one that does gets what it missed from the ring, or one
// `lost` event counting what the ring no longer holds, and no statuses. Every stream first asks
// the browser to come back within smk_retry when it breaks. One client's thread.
class cEventStream {
public:
  using tStatuses = std::function<std::vector<cChannelStatus>()>;
  static constexpr std::chrono::milliseconds smk_retry{1000};

  explicit cEventStream(std::unique_ptr<cEventsHub::cSubscription> pSubscription)
      : m_pSubscription(std::move(pSubscription)) {}

  // Nothing when the hub takes no more clients. statuses is called once, for a stream that
  // opens afresh.
  static std::unique_ptr<cEventStream> Open(cEventsHub& hub, std::optional<uint64_t> nLastEventId,
                                            const tStatuses& statuses);

  // The text to send next: what came within wait, or a comment line that finds a client that
  // has gone; empty once the hub is closed and everything was sent.
  std::string Next(std::chrono::milliseconds wait);

  // A Last-Event-ID header: a decimal event id, or nothing for any other text.
  static std::optional<uint64_t> parseEventId(std::string_view sText);
  // One event as the stream sends it.
  static std::string eventText(uint64_t nId, std::string_view sType, const nlohmann::json& data);

private:
  std::unique_ptr<cEventsHub::cSubscription> m_pSubscription;
  std::string m_sOpening;  // sent by the first Next: the retry time, and a fresh stream's statuses
  cEventsHub::cBatch m_batch;
  bool m_bDone = false;
};

}  // namespace Brenlow::Streamer::Tool::Serve
