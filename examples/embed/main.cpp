// A minimal host: cues a playtime from the installed library, plays it to the end as fast as
// the machine allows, writes the transport stream to a file and prints one line per module on
// air from the playout events.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include "Streamer/Streamer.h"

namespace bs = Brenlow::Streamer;

class cConsoleLogger : public bs::IStreamerLogger {
public:
  void LogStreamerMessage(eStreamerLogLevel eLevel, const std::string& sMessage) override {
    if (eLevel == eStreamerLogLevel_DETAIL) return;
    std::scoped_lock lock(m_mutex);
    std::cout << eLevel << ' ' << sMessage << '\n';
  }

private:
  std::mutex m_mutex;
};

// What went to air, from the events alone.
class cConsoleObserver : public bs::IStreamerObserver {
public:
  void OnModuleOnAir(const bs::cModuleOnAir& module) override {
    std::printf("on air: playtime %d, %s module %lld, trigger %s, due %s, sent %s\n", module.nPlaytimeId,
                std::string(bs::moduleKindName(module.eKind)).c_str(), static_cast<long long>(module.nDataModule),
                std::string(bs::triggerTypeName(module.eTrigger)).c_str(), bs::timeOfDayText(module.dtDue).c_str(),
                bs::timeOfDayText(module.dtSent).c_str());
  }
  void OnPlayEnded(int32_t nPlaytimeId, bs::ePlayEnd eEnd, const std::string& sFailure) override {
    std::printf("play of playtime %d ended: %s%s%s\n", nPlaytimeId, std::string(bs::playEndName(eEnd)).c_str(),
                sFailure.empty() ? "" : ", ", sFailure.c_str());
    m_bEnded = true;
    m_bEnded.notify_all();
  }
  std::atomic<bool> m_bEnded{false};
};

// Offline rendering: every sleep returns at once and moves the clock on by its length.
class cRenderingClock : public bs::cClock {
public:
  bs::tUtcTime Now() override {
    std::scoped_lock lock(m_mutex);
    return m_dtNow;
  }
  bool SleepFor(std::chrono::milliseconds duration, std::stop_token stopToken) override {
    std::scoped_lock lock(m_mutex);
    if (duration > std::chrono::milliseconds::zero()) m_dtNow += duration;
    return !stopToken.stop_requested();
  }

private:
  std::mutex m_mutex;
  bs::tUtcTime m_dtNow{std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}};
};

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path() / "embed-77";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "77.config.mpeg") << "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\ndataType: 0\n";
  std::vector<char> modules(3 * 752, 0);
  for (size_t i = 0; i < modules.size(); i += 188) modules[i] = 0x47;
  std::ofstream(dir / "77.modules.mpeg", std::ios::binary)
      .write(modules.data(), static_cast<std::streamsize>(modules.size()));
  std::ofstream output(dir / "77.ts", std::ios::binary);

  bs::cStreamerMpeg streamer;
  auto pObserver = std::make_shared<cConsoleObserver>();
  streamer.set_Clock(std::make_shared<cRenderingClock>());
  streamer.set_Logger(std::make_shared<cConsoleLogger>());
  streamer.set_Observer(pObserver);
  streamer.m_delegateSendPacketToOutput = [&output](std::span<const uint8_t> aPacket) {
    output.write(reinterpret_cast<const char*>(aPacket.data()), static_cast<std::streamsize>(aPacket.size()));
  };
  streamer.SetContentDirectory(77, dir.string());
  streamer.CueContent(77);
  if (!streamer.IsCued(77)) return 1;
  streamer.PlayContent(77, false);
  pObserver->m_bEnded.wait(false);
  streamer.StopContent(77);
  return 0;
}
