/*
 * Names the splice commands and picks the one splice time of a splice_insert.
 */
#include "tools/streamer/cues/cSpliceInfo.h"

namespace Brenlow::Streamer::Tool::Cues {

std::string_view spliceCommandName(eSpliceCommand eCommand) noexcept {
  switch (eCommand) {
    case eSpliceCommand::eNull: return "splice_null";
    case eSpliceCommand::eSchedule: return "splice_schedule";
    case eSpliceCommand::eInsert: return "splice_insert";
    case eSpliceCommand::eTimeSignal: return "time_signal";
    case eSpliceCommand::eBandwidthReservation: return "bandwidth_reservation";
    case eSpliceCommand::ePrivate: return "private_command";
  }
  // Reached only by a value outside the enumerators, such as a cast byte.
  return "unknown";
}

tSpliceTime cSpliceInsert::SpliceTime() const noexcept {
  if (bProgramSplice) return time;
  // An empty component list gives nullopt, just like an immediate splice.
  return aComponents.empty() ? tSpliceTime{} : aComponents.front().time;
}

}  // namespace Brenlow::Streamer::Tool::Cues
