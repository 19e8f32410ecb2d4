// A minimal host: cues a playtime from the installed library and reports its sizes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

#include "Streamer/Streamer.h"

namespace bs = Brenlow::Streamer;

class cConsoleLogger : public bs::IStreamerLogger {
public:
  void LogStreamerMessage(eStreamerLogLevel eLevel, const std::string& sMessage) override {
    std::cout << eLevel << ' ' << sMessage << '\n';
  }
};

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path() / "embed-77";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "77.config.mpeg") << "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\ndataType: 0\n";
  std::vector<char> module(752, 0);
  std::ofstream(dir / "77.modules.mpeg", std::ios::binary).write(module.data(), static_cast<std::streamsize>(module.size()));

  bs::cStreamerMpeg streamer;
  streamer.set_Logger(std::make_shared<cConsoleLogger>());
  streamer.m_delegateSendPacketToOutput = [](std::span<const uint8_t> aPacket) {
    std::fwrite(aPacket.data(), 1, aPacket.size(), stdout);
  };
  streamer.SetContentDirectory(77, dir.string());
  streamer.CueContent(77);
  return streamer.IsCued(77) ? 0 : 1;
}
