#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tools/streamer/asrun/IAsRunDatabase.h"
#include "tools/streamer/asrun/cAsRunWriter.h"
#include "tools/streamer/serve/cBearerToken.h"
#include "tools/streamer/serve/cChannel.h"
#include "tools/streamer/serve/cChannelTable.h"
#include "tools/streamer/serve/cContentRoot.h"
#include "tools/streamer/serve/cControlAdmission.h"
#include "tools/streamer/serve/cEventsHub.h"
#include "tools/streamer/serve/cRequestGuard.h"
#include "tools/streamer/serve/cServiceLog.h"
#include "tools/streamer/serve/wire.h"

namespace Brenlow::Streamer::Tool::Serve {

namespace Cluster {
class cClusterMember;
}

// What the HTTP API works on; owned by the service, outliving the API.
struct cApiContext {
  const cChannelTable& channels;
  const cContentRoot& contentRoot;
  const cBearerToken& token;
  IAsRunDatabase& database;
  cAsRunWriter& asRunWriter;
  cEventsHub& events;
  cServiceLog& log;
  cControlAdmission& controls;
  cRequestGuard& guard;
  // Reads the configuration again (POST /api/reload): cReloadRefused when it does not pass.
  std::function<cReloadAnswer()> reload;
  Cluster::cClusterMember* pCluster = nullptr;  // this service as a node of a cluster; none outside one
};

}  // namespace Brenlow::Streamer::Tool::Serve
