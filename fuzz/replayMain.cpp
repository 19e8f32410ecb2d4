// Runs a fuzz target once on every file of the folders named on the command line (its seed
// corpus and its kept regressions), so that the ordinary test suite replays them in every build.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize);

int main(int argc, char** argv) {
  size_t nReplayed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path folder(argv[i]);
    // A target may have no regression yet.
    if (!std::filesystem::is_directory(folder)) continue;
    std::vector<std::filesystem::path> aFiles;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.is_regular_file() && !entry.path().filename().string().starts_with('.')) aFiles.push_back(entry.path());
    std::sort(aFiles.begin(), aFiles.end());
    for (const auto& file : aFiles) {
      std::ifstream in(file, std::ios::binary);
      const std::vector<uint8_t> aBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.eof() && in.fail()) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
      }
      std::fprintf(stderr, "replaying %s\n", file.c_str());
      // An empty input is replayed through a valid pointer, as libFuzzer does.
      const uint8_t nNone = 0;
      LLVMFuzzerTestOneInput(aBytes.empty() ? &nNone : aBytes.data(), aBytes.size());
      ++nReplayed;
    }
  }
  std::printf("replayed %zu inputs\n", nReplayed);
  if (nReplayed == 0) {
    std::fprintf(stderr, "no input to replay\n");
    return 1;
  }
  return 0;
}
