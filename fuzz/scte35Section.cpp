// SCTE-35 splice information, malformed at will: one section through the parser, or a transport
// stream through the demultiplexer, the parser, the programme clock and the interpreter.
// Input: one byte of mode (bit 0: a stream, not one section; bit 1: the stream in datagrams,
// not as bytes; bit 2: each section's CRC_32 made right first, so that the fields behind it are
// reached), for a stream one byte of chunk size (0: 1316), then the section or the stream.

#include <variant>
#include <vector>

#include "fuzz/fuzzSupport.h"
#include "tools/streamer/output/cPsiTables.h"
#include "tools/streamer/cues/cCueInterpreter.h"
#include "tools/streamer/cues/cSpliceInfoParser.h"
#include "tools/streamer/cues/cTsDemux.h"

using namespace Brenlow::Streamer;
using namespace Brenlow::Streamer::Fuzzing;
using namespace Brenlow::Streamer::Tool::Cues;

namespace {

// section_length - 12 bits.
size_t declaredSize(std::span<const uint8_t> a) { return a.size() < 3 ? 0 : 3 + (((a[1] & 0x0FU) << 8) | a[2]); }

// The section with its last four bytes the CRC_32 of the others.
std::vector<uint8_t> withGoodCrc(std::span<const uint8_t> aSection) {
  std::vector<uint8_t> a(aSection.begin(), aSection.end());
  if (a.size() < 4) return a;
  const uint32_t nCrc = Brenlow::Streamer::Tool::crc32Mpeg(std::span(a).first(a.size() - 4));
  for (size_t n = 0; n < 4; ++n) a[a.size() - 4 + n] = static_cast<uint8_t>(nCrc >> (24 - 8 * n));
  return a;
}

void checkParse(std::span<const uint8_t> aSection) {
  const cSpliceParseResult result = cSpliceInfoParser::Parse(aSection);
  if (!result) {
    fuzzCheck(!result.sDescription.empty(), "a refusal says nothing");
    fuzzCheck(result.nOffset <= aSection.size(), "a refusal points past the section");
    return;
  }
  fuzzCheck(declaredSize(aSection) == aSection.size(), "a section is taken whose length disagrees");
  fuzzCheck(!cSpliceInfoParser::Parse(aSection.first(aSection.size() - 1)), "a section cut short is taken");
}

// The demultiplexer's sections through the parser into the interpreter; the channel's actions
// must alternate, out first.
class cChain : public cTsDemux::IHandler {
public:
  explicit cChain(bool bFixCrc)
      : m_bFixCrc(bFixCrc),
        m_interpreter([this](IStreamerLogger::eStreamerLogLevel, const std::string& s) { m_nLogBytes += s.size(); }) {}

  void OnPcr(uint64_t nPcr, bool bDiscontinuity) override { m_clock.OnPcr(nPcr, m_dtNow, bDiscontinuity); }
  void OnSpliceSection(std::span<const uint8_t> aSection) override {
    fuzzCheck(aSection.size() == declaredSize(aSection) && aSection.size() <= 4096, "a section handed on is not whole");
    const std::vector<uint8_t> aFixed = m_bFixCrc ? withGoodCrc(aSection) : std::vector<uint8_t>();
    if (m_bFixCrc) aSection = aFixed;
    checkParse(aSection);
    const cSpliceParseResult result = cSpliceInfoParser::Parse(aSection);
    if (result)
      m_interpreter.OnSection(result.info, m_dtNow, m_clock);
    else
      m_interpreter.OnMalformed(result, m_dtNow);
  }
  void OnProgram(const cTsDemux::cProgram&) override { m_clock.Reset(); }

  void Advance(std::chrono::milliseconds d) {
    m_dtNow += d;
    std::vector<cCueInterpreter::tAction> aActions;
    m_interpreter.RunDue(m_dtNow, aActions);
    for (const auto& action : aActions) {
      const bool bOut = std::holds_alternative<cCueBreak>(action);
      fuzzCheck(bOut != m_bOnAir, "the channel is told out twice, or back without a break");
      m_bOnAir = bOut;
    }
    if (const std::optional<tUtcTime> dtDue = m_interpreter.NextDue()) fuzzCheck(*dtDue > m_dtNow, "an action due is left");
  }
  void Finish() {
    // Every break ends, at the latest by the guard, an hour after its start.
    Advance(std::chrono::hours(2));
    const std::optional<cCueBreak> onAir = m_interpreter.get_State().onAir;
    fuzzCheck(onAir.has_value() == m_bOnAir, "the state and the actions disagree on the break");
    fuzzCheck(!onAir || onAir->dtSplice > m_dtNow - std::chrono::hours(1), "a break outlives the guard");
  }

private:
  const bool m_bFixCrc;
  tUtcTime m_dtNow{std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}};
  cProgrammeClock m_clock;
  cCueInterpreter m_interpreter;
  bool m_bOnAir = false;
  size_t m_nLogBytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  quietDebugAssertions();
  cFuzzInput input(pData, nSize);
  const uint8_t nMode = input.U8();
  const bool bFixCrc = (nMode & 4) != 0;
  if ((nMode & 1) == 0) {
    const auto aSection = input.Rest();
    checkParse(bFixCrc ? std::span<const uint8_t>(withGoodCrc(aSection)) : aSection);
    return 0;
  }
  const uint8_t nChunkByte = input.U8();
  const size_t nChunk = nChunkByte == 0 ? 1316 : nChunkByte;
  const bool bDatagrams = (nMode & 2) != 0;
  cChain chain(bFixCrc);
  cTsDemux demux(chain);
  while (input.Remaining() > 0) {
    const auto aChunk = input.Bytes(nChunk);
    if (bDatagrams)
      demux.FeedDatagram(aChunk);
    else
      demux.Feed(aChunk);
    chain.Advance(std::chrono::milliseconds(10));
  }
  chain.Finish();
  return 0;
}
