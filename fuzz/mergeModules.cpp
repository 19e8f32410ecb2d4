// A live-data file of arbitrary blocks, read as the send thread reads it and merged block by
// block into a module by the common merge and by the OpenTV back end's merge in place.
// Input: static module size, live-data block size (16 bits each, below 2048), how much the
// combined module falls short (one byte; below 200: not at all), the static module, then the
// live-data file.

#include <algorithm>
#include <vector>

#include "Streamer/backends/cStreamerOpen.h"
#include "Streamer/platform/cReadOnlyFile.h"
#include "Streamer/platform/errors.h"
#include "fuzz/fuzzSupport.h"

using namespace Brenlow::Streamer;
using namespace Brenlow::Streamer::Fuzzing;

namespace {

// The common streamer with its merge reachable.
class cCommonStreamer : public cStreamer {
public:
  cCommonStreamer() : cStreamer(".mpeg") {}
  ~cCommonStreamer() override { stopAllThreads(); }
  void CueContent(int32_t nPlaytimeId) override { internalCueContent(nPlaytimeId); }
  using cStreamer::mergeModules;

protected:
  void platformSendModule(std::span<const uint8_t>, std::span<uint8_t>) override {}
};

void checkCommonMerge(cCommonStreamer& streamer, std::vector<uint8_t>& aCombined,
                      const std::vector<uint8_t>& aStatic, const std::vector<uint8_t>& aBlock) {
  const std::vector<uint8_t> aBefore = aCombined;
  try {
    streamer.mergeModules(aCombined, aStatic, aBlock);
  } catch (const cArgumentError&) {
    fuzzCheck(aCombined.size() < aStatic.size() + aBlock.size(), "a combined module large enough was refused");
    fuzzCheck(aCombined == aBefore, "a refused merge changed the combined module");
    return;
  }
  fuzzCheck(aCombined.size() >= aStatic.size() + aBlock.size(), "a merge wrote past the combined module");
  std::vector<uint8_t> aExpected = aStatic;
  aExpected.insert(aExpected.end(), aBlock.begin(), aBlock.end());
  aExpected.insert(aExpected.end(), aBefore.begin() + static_cast<std::ptrdiff_t>(aExpected.size()), aBefore.end());
  fuzzCheck(aCombined == aExpected, "the combined module is not the static module followed by the block");
}

void checkOpenMerge(cStreamerOpen& streamer, std::vector<uint8_t>& aModule, const std::vector<uint8_t>& aBlock) {
  const std::vector<uint8_t> aBefore = aModule;
  try {
    streamer.mergeModules(aModule, aModule, aBlock);
  } catch (const cArgumentError&) {
    fuzzCheck(aModule.size() < 24 || aBlock.size() > aModule.size() - 24, "a block that fits was refused");
    fuzzCheck(aModule == aBefore, "a refused merge changed the module");
    return;
  }
  fuzzCheck(aModule.size() >= 24 && aBlock.size() <= aModule.size() - 24, "a block that does not fit was merged");
  std::vector<uint8_t> aExpected = aBefore;
  const auto n = static_cast<uint32_t>(aBlock.size());
  for (size_t i = 0; i < 4; ++i) aExpected[20 + i] = static_cast<uint8_t>(n >> (8 * i));
  std::copy(aBlock.begin(), aBlock.end(), aExpected.end() - static_cast<std::ptrdiff_t>(aBlock.size()));
  fuzzCheck(aModule == aExpected, "the merge in place changed other bytes than the length and the dynamic area");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  quietDebugAssertions();
  cFuzzInput input(pData, nSize);
  const size_t nStaticSize = input.U16() % 2048;
  const size_t nBlockSize = input.U16() % 2048;
  const uint8_t nShort = input.U8();
  const size_t nCombinedSize =
      nShort < 200 ? nStaticSize + nBlockSize : (nStaticSize + nBlockSize) - std::min<size_t>(nShort - 199, nStaticSize + nBlockSize);

  // Made zero-filled and read into, as the send thread makes and reads its buffers.
  std::vector<uint8_t> aStatic(nStaticSize, 0);
  const auto aStaticBytes = input.Bytes(nStaticSize);
  std::copy(aStaticBytes.begin(), aStaticBytes.end(), aStatic.begin());
  const auto sLiveFile = fuzzScratchDir() / "live.modules.trigmodwrap";
  const auto aLiveData = input.Rest();
  writeFuzzFile(sLiveFile, aLiveData);

  cCommonStreamer common;
  cStreamerOpen open;
  auto pLogger = std::make_shared<cCountingLogger>();
  open.set_Logger(pLogger);
  std::vector<uint8_t> aCombined(nCombinedSize, 0);
  std::vector<uint8_t> aBlock(nBlockSize, 0);
  cReadOnlyFile liveData(sLiveFile.string());
  // Later blocks find nothing the first ones did not; a cap keeps the fuzzer fast.
  constexpr size_t kMaxBlocks = 64;
  size_t nMerged = 0;
  while (nMerged < kMaxBlocks) {
    const size_t nRead = liveData.Read(aBlock);
    // A short block ends the item unsent; an empty block size would never end it.
    if (nRead < aBlock.size()) break;
    checkCommonMerge(common, aCombined, aStatic, aBlock);
    std::vector<uint8_t> aModule = aStatic;
    checkOpenMerge(open, aModule, aBlock);
    ++nMerged;
    if (aBlock.empty()) break;
  }
  fuzzCheck(nMerged == (nBlockSize == 0 ? 1 : std::min(kMaxBlocks, aLiveData.size() / nBlockSize)),
            "not every whole block of the live-data file was merged");
  return 0;
}
