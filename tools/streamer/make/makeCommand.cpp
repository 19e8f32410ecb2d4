#include "tools/streamer/make/makeCommand.h"

#include <iostream>

namespace Brenlow::Streamer::Tool {

int runMake(const cMakeOptions& options) {
  const cMadeProduction made = writeProduction(options);
  std::cout << "made " << made.nModules << " module(s) of " << made.nModuleSize << " bytes for the "
            << backendName(made.eKind) << " back end, playtime " << options.nPlaytimeId << "\n";
  std::cout << "  " << made.configFile.string() << "\n  " << made.dataFile.string() << "\n";
  if (made.headerXmlFile) std::cout << "  " << made.headerXmlFile->string() << " (header description)\n";
  std::cout << made.dir.string() << std::endl;
  return 0;
}

}  // namespace Brenlow::Streamer::Tool
