#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Streamer/platform/tUtcTime.h"

namespace Brenlow::Streamer::Tool {

// ISO 8601 UTC with milliseconds and "Z" ("2024-05-01T12:00:00.123Z"): the one form of an
// instant in the log lines, the as-run record, the API and the events. Fixed width, so texts
// sort as the times do.
std::string utcTimeText(tUtcTime time);

// The time a text of exactly that form names; nothing for any other text.
std::optional<tUtcTime> parseUtcTimeText(std::string_view sText);

}  // namespace Brenlow::Streamer::Tool
