#pragma once

#include <string>

#include "tools/streamer/common/backendKind.h"
#include "tools/streamer/schedule/scheduleRequest.h"

namespace Brenlow::Streamer::Tool {
class IAsRunDatabase;
namespace Serve {
class cContentRoot;
}
}  // namespace Brenlow::Streamer::Tool

namespace Brenlow::Streamer::Tool::Schedule {

// The checks' questions answered for a channel of the service, alike for PUT .../schedule and
// `streamer schedule import`: directories through the content root, content cued as a play is
// checked before it plays (its files read and inspected for this back end), the entries kept
// before the request from the database. The root and the database must outlive the context.
cScheduleContext channelScheduleContext(const Serve::cContentRoot& root, eBackend eKind, IAsRunDatabase& database,
                                        const std::string& sChannel, tUtcTime dtNow);

}  // namespace Brenlow::Streamer::Tool::Schedule
