/*
 * Maps a parsed splice command to its counter and a counter to its label, and copies the counts
 * out for readers on other threads.
 */
#include "tools/streamer/cues/cCueCounters.h"

namespace Brenlow::Streamer::Tool::Cues {

std::string_view cCueCounters::Label(eCommand eWhich) noexcept {
  switch (eWhich) {
    case eCommand_SpliceNull: return spliceCommandName(eSpliceCommand::eNull);
    case eCommand_SpliceSchedule: return spliceCommandName(eSpliceCommand::eSchedule);
    case eCommand_SpliceInsert: return spliceCommandName(eSpliceCommand::eInsert);
    case eCommand_TimeSignal: return spliceCommandName(eSpliceCommand::eTimeSignal);
    case eCommand_BandwidthReservation: return spliceCommandName(eSpliceCommand::eBandwidthReservation);
    case eCommand_PrivateCommand: return spliceCommandName(eSpliceCommand::ePrivate);
    // Both take the label after the switch. eCommand_Count is the array's size and must not reach
    // Count, where it would index past the end.
    case eCommand_Encrypted:
    case eCommand_Count: break;
  }
  return "encrypted";
}

cCueCounters::eCommand cCueCounters::CommandOf(std::optional<eSpliceCommand> eCommand) noexcept {
  if (!eCommand) return eCommand_Encrypted;
  switch (*eCommand) {
    case eSpliceCommand::eNull: return eCommand_SpliceNull;
    case eSpliceCommand::eSchedule: return eCommand_SpliceSchedule;
    case eSpliceCommand::eInsert: return eCommand_SpliceInsert;
    case eSpliceCommand::eTimeSignal: return eCommand_TimeSignal;
    case eSpliceCommand::eBandwidthReservation: return eCommand_BandwidthReservation;
    case eSpliceCommand::ePrivate: return eCommand_PrivateCommand;
  }
  // A value outside the enumerators is counted here as well, so the result is a valid index in
  // every case.
  return eCommand_Encrypted;
}

cCueCounters::cSnapshot cCueCounters::Snapshot() const noexcept {
  cSnapshot snapshot;
  // Each counter is loaded by itself, so a section counted meanwhile may show in one number and
  // not yet in another.
  for (size_t n = 0; n < eCommand_Count; ++n) snapshot.anByCommand[n] = m_anByCommand[n].load(std::memory_order_relaxed);
  snapshot.nMalformed = m_nMalformed.load(std::memory_order_relaxed);
  snapshot.nIgnoredSegmentations = m_nIgnored.load(std::memory_order_relaxed);
  return snapshot;
}

}  // namespace Brenlow::Streamer::Tool::Cues
