// cues_test_stream SCENARIO.json OUT.ts: writes a programme's transport stream with the cues a
// scenario lists, by the tests' own encoder, for the end-to-end tests to send (and tshark to read).
//
// The scenario: {"duration_ms", "pcr_interval_ms" (40), "psi_interval_ms" (100), "pcr_start"
// (27 MHz, 600 s), "layout": {"program", "pmt_pid", "pcr_pid", "scte_pid"}, "cues": [{"at_ms",
// "repeat" (1), "every_ms" (500), "section": {...}}], "pmt_changes": [{"at_ms", "scte_pid"}],
// "gaps": [{"from_ms", "to_ms"}]}. A section: {"command": "splice_insert", "event_id", "out",
// "at_ms" or "immediate", "duration_ms", "auto_return", "cancel", "pts_adjustment"}, {"command":
// "time_signal", "at_ms", "segmentations": [{"event_id", "type", "duration_ms", "cancel"}]}, or
// splice_null, splice_schedule, bandwidth_reservation, private_command; "corrupt": "crc",
// "section_length", "command_length", "unknown_command" or "truncate" spoils it on purpose.
// Splice times "at_ms" are on the programme's clock: pcr_start plus that many milliseconds.

#include <fstream>
#include <iostream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tests/cues/cueStreamBuilder.h"
#include "tools/streamer/cues/cSpliceInfo.h"

using namespace Brenlow::Streamer::Tool::Cues;
using namespace Brenlow::Streamer::Tool::Cues::Testing;
using nlohmann::json;

namespace {

// In 27 MHz units. main replaces it from the scenario before the first section is built, because
// ptsAt reads it: the PCRs and the splice times must count from the same start.
uint64_t g_nPcrStart = 600ULL * 27'000'000;

// Dividing 27 MHz by 300 gives the 90 kHz of a PTS, so one millisecond is 90 ticks. With the
// default start, 1000 ms gives 54,000,000 + 90,000 = 54,090,000.
uint64_t ptsAt(int64_t nMs) { return (g_nPcrStart / 300 + static_cast<uint64_t>(nMs) * 90) % knPtsModulus; }

// Builds a sound section first and spoils the finished bytes last, so each corruption works on any
// command. A missing required key or an unknown name throws, which main turns into exit code 1.
tBytes makeSection(const json& s) {
  const std::string sCommand = s.at("command");
  cSectionFields fields;
  fields.nPtsAdjustment = s.value("pts_adjustment", uint64_t{0});
  const uint64_t nAdjustment = fields.nPtsAdjustment;
  // The PTS that, with the adjustment added, falls at at_ms.
  auto timeOf = [&](const json& j) -> std::optional<uint64_t> {
    // Without "at_ms" the section carries no splice time, as an immediate insert or an untimed
    // time_signal needs.
    if (!j.contains("at_ms")) return std::nullopt;
    // The modulus is added before the subtraction so that the unsigned value can't drop below
    // zero. For at_ms 0 at the default start and an adjustment of 90,000, the section carries
    // 53,910,000, and a receiver that adds the adjustment gets 54,000,000 again.
    return (ptsAt(j.at("at_ms").get<int64_t>()) + knPtsModulus - nAdjustment % knPtsModulus) % knPtsModulus;
  };
  tBytes a;
  if (sCommand == "splice_insert") {
    cInsertFields f;
    f.nEventId = s.at("event_id");
    f.bCancel = s.value("cancel", false);
    f.bOut = s.value("out", true);
    f.bImmediate = s.value("immediate", false);
    f.nPts = timeOf(s);
    if (s.contains("duration_ms")) f.nDuration = s.at("duration_ms").get<uint64_t>() * 90;
    f.bAutoReturn = s.value("auto_return", true);
    a = insertSection(f, fields);
  } else if (sCommand == "time_signal") {
    std::vector<cSegmentationFields> aSegments;
    for (const json& j : s.value("segmentations", json::array())) {
      cSegmentationFields seg;
      seg.nEventId = j.at("event_id");
      seg.nTypeId = j.at("type");
      seg.bCancel = j.value("cancel", false);
      if (j.contains("duration_ms")) seg.nDuration = j.at("duration_ms").get<uint64_t>() * 90;
      seg.nUpidType = 0x09;  // ADI
      // Event 7 without a "upid" of its own gets "SIGNAL:cue-7", so events with different ids also
      // differ in their UPID.
      const std::string sUpid = j.value("upid", std::string("SIGNAL:cue-") + std::to_string(seg.nEventId));
      seg.aUpid.assign(sUpid.begin(), sUpid.end());
      aSegments.push_back(seg);
    }
    a = timeSignalSection(timeOf(s), aSegments, fields);
  } else if (sCommand == "splice_null") {
    a = spliceSection(knSpliceNull, {}, {}, fields);
  } else if (sCommand == "splice_schedule") {
    a = spliceSection(knSpliceSchedule, scheduleCommand(s.value("event_id", 1U), 1'700'000'000), {}, fields);
  } else if (sCommand == "bandwidth_reservation") {
    a = spliceSection(knBandwidthReservation, {}, {}, fields);
  } else if (sCommand == "private_command") {
    a = spliceSection(knPrivateCommand, privateCommand(0x53545245, std::array<uint8_t, 2>{1, 2}), {}, fields);
  } else {
    throw std::runtime_error("unknown command " + sCommand);
  }
  const std::string sCorrupt = s.value("corrupt", std::string());
  if (sCorrupt == "crc") {
    // The last byte belongs to the CRC. XOR with a value other than zero must change it, and
    // fixCrc is left out here because it would undo the damage.
    a.back() ^= 0x5A;
  } else if (sCorrupt == "section_length") {
    // Byte 2 is the low part of section_length, which now claims three bytes too many. The cast
    // wraps within this byte: 0xFE becomes 0x01 and byte 1 keeps its bits. The CRC is redone so
    // that the length is the fault, not the checksum.
    a[2] = static_cast<uint8_t>(a[2] + 3);
    fixCrc(a);
  } else if (sCorrupt == "command_length") {
    // Byte 12 is the low part of splice_command_length, which now reaches one byte past the real
    // command.
    a[12] = static_cast<uint8_t>(a[12] + 1);
    fixCrc(a);
  } else if (sCorrupt == "unknown_command") {
    // Byte 13 holds splice_command_type. The command's own bytes stay as they were.
    a[13] = 0x09;
    fixCrc(a);
  } else if (sCorrupt == "truncate") {
    // Drops the four CRC bytes and the two before them, while section_length goes on claiming the
    // full size.
    a.resize(a.size() - 6);
  } else if (!sCorrupt.empty()) {
    throw std::runtime_error("unknown corruption " + sCorrupt);
  }
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: cues_test_stream SCENARIO.json OUT.ts\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1]);
    const json scenario = json::parse(in);
    g_nPcrStart = scenario.value("pcr_start", g_nPcrStart);
    const int64_t nDuration = scenario.at("duration_ms");
    const int64_t nPcrInterval = scenario.value("pcr_interval_ms", 40);
    const int64_t nPsiInterval = scenario.value("psi_interval_ms", 100);
    const json layout = scenario.value("layout", json::object());
    cStreamWriter::cLayout l;
    l.nProgram = layout.value("program", l.nProgram);
    l.nPmtPid = layout.value("pmt_pid", l.nPmtPid);
    l.nPcrPid = layout.value("pcr_pid", l.nPcrPid);
    l.nSplicePid = layout.value("scte_pid", *l.nSplicePid);
    cStreamWriter writer(l);
    std::ofstream out(argv[2], std::ios::binary);
    // Each turn stands for the programme time from nAt up to, but not including, nAt +
    // nPcrInterval. A duration of 1000 with the default 40 gives 25 turns, the last at 960. The
    // interval must be above zero, since it alone moves the loop on.
    for (int64_t nAt = 0; nAt < nDuration; nAt += nPcrInterval) {
      bool bInGap = false;
      for (const json& gap : scenario.value("gaps", json::array()))
        bInGap = bInGap || (nAt >= gap.at("from_ms").get<int64_t>() && nAt < gap.at("to_ms").get<int64_t>());
      // Programme time runs on through a gap, but its PCRs, tables, cues and PMT changes are
      // dropped, not put off. A gap from 400 to 600 skips the turns 400 to 560, so the PCR goes
      // from 360 ms straight to 600 ms.
      if (bInGap) continue;
      for (const json& change : scenario.value("pmt_changes", json::array())) {
        const int64_t nChange = change.at("at_ms");
        // Changes are applied before the tables of the same turn, so a PMT written in it already
        // shows the new PID. A change at 50 falls in the turn at 40.
        if (nChange >= nAt && nChange < nAt + nPcrInterval) {
          writer.Layout().nSplicePid = change.at("scte_pid").get<uint16_t>();
          // The version is a five-bit field, so 31 is followed by 0. A receiver tells a changed
          // PMT by its new version.
          writer.Layout().nPmtVersion = static_cast<uint8_t>((writer.Layout().nPmtVersion + 1) & 0x1F);
        }
      }
      writer.Pcr(g_nPcrStart + static_cast<uint64_t>(nAt) * 27'000);
      // True in the first turn at or after each multiple of the PSI interval, as long as that
      // isn't the shorter one. With 40 and 100 the tables go out at 0, 120, 200 and 320.
      if (nAt % nPsiInterval < nPcrInterval) {
        writer.Pat();
        writer.Pmt();
      }
      for (const json& cue : scenario.value("cues", json::array())) {
        const int64_t nFirst = cue.at("at_ms");
        const int64_t nEvery = cue.value("every_ms", 500);
        const int64_t nRepeat = cue.value("repeat", 1);
        for (int64_t n = 0; n < nRepeat; ++n) {
          // This is when the cue is sent; the section's own "at_ms" is when the splice falls. A
          // cue at 1000 with three repeats every 500 goes out at 1000, 1500 and 2000, each with
          // the same content.
          const int64_t nSend = nFirst + n * nEvery;
          if (nSend >= nAt && nSend < nAt + nPcrInterval) writer.Splice(makeSection(cue.at("section")));
        }
      }
      const tBytes a = writer.TakeBytes();
      out.write(reinterpret_cast<const char*>(a.data()), static_cast<std::streamsize>(a.size()));
    }
    // The stream keeps its failed state, so one check after the loop covers a failed open as well
    // as a failed write in an earlier turn.
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "cues_test_stream: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
