/*
 * Turns a hub subscription into server-sent event text. Open subscribes and prepares the opening;
 * Next sends that opening once, then a lost notice and the batch's events in id order. When the
 * hub is closed and a batch brings no events, the stream is done and later calls return empty
 * text.
 */
#include "tools/streamer/serve/cEventStream.h"

#include "tools/streamer/common/integerText.h"

namespace Brenlow::Streamer::Tool::Serve {

std::unique_ptr<cEventStream> cEventStream::Open(cEventsHub& hub, std::optional<uint64_t> nLastEventId,
                                                 const tStatuses& statuses) {
  std::unique_ptr<cEventsHub::cSubscription> pSubscription = hub.Subscribe(nLastEventId);
  if (!pSubscription) return nullptr;
  auto pStream = std::make_unique<cEventStream>(std::move(pSubscription));
  pStream->m_sOpening = "retry: " + std::to_string(smk_retry.count()) + "\n\n";
  if (!pStream->m_pSubscription->get_Resumed()) {
    // Read after subscribing: an event between the two is shown twice rather than never.
    const uint64_t nId = pStream->m_pSubscription->get_StartId();
    // Every status carries the start id: with 500 as the last event, a client that reconnects
    // after any of them sends 500 and goes on with 501.
    for (const cChannelStatus& status : statuses())
      pStream->m_sOpening += eventText(nId, cStatusEvent::smk_sType, cStatusEvent{status});
  }
  return pStream;
}

std::string cEventStream::Next(std::chrono::milliseconds wait) {
  std::string sText = std::move(m_sOpening);
  // A moved-from string has no promised value; the clear makes sure the opening goes out once.
  m_sOpening.clear();
  if (m_bDone) return sText;
  // The opening goes out at once, whether or not an event comes.
  m_pSubscription->Next(sText.empty() ? wait : std::chrono::milliseconds(0), m_batch);
  if (m_batch.nLost > 0) sText += eventText(m_batch.nLastLostId, cLostEvent::smk_sType, cLostEvent{m_batch.nLost});
  for (const cEventsHub::cEvent& event : m_batch.aEvents) sText += eventText(event.nId, eventType(event.event), event.event);
  // A closed hub may still hold more events than one batch takes, so the stream ends only on a
  // batch without any.
  if (m_batch.bClosed && m_batch.aEvents.empty()) {
    m_bDone = true;
    return sText;
  }
  if (sText.empty()) sText = ":\n\n";
  return sText;
}

std::optional<uint64_t> cEventStream::parseEventId(std::string_view sText) {
  // Digits alone, as the service writes its ids.
  if (sText.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return parseInteger<uint64_t>(sText);
}

std::string cEventStream::eventText(uint64_t nId, std::string_view sType, const nlohmann::json& data) {
  std::string sText = "id: " + std::to_string(nId) + "\nevent: ";
  sText += sType;
  sText += "\ndata: ";
  sText += wireText(data);
  sText += "\n\n";
  return sText;
}

}  // namespace Brenlow::Streamer::Tool::Serve
