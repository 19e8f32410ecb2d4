/*
 * Turns a history source into its lower-case name; the return after the switch serves a value
 * outside the enumeration, which comes out as "service".
 */
#include "tools/streamer/asrun/cHistoryRow.h"

namespace Brenlow::Streamer::Tool {

std::string_view historySourceName(eHistorySource eSource) {
  switch (eSource) {
    case eHistorySource::API: return "api";
    case eHistorySource::SCHEDULE: return "schedule";
    case eHistorySource::AUTOMATION: return "automation";
    case eHistorySource::CUES: return "cues";
    case eHistorySource::SERVICE: return "service";
  }
  return "service";
}

}  // namespace Brenlow::Streamer::Tool
