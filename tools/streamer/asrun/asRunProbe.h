#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Brenlow::Streamer::Tool {

// What a look at the as-run database found, changing nothing in it.
struct cAsRunProbe {
  std::string sDescription;               // as it may be logged: the file, or the URL masked
  std::optional<int32_t> nSchemaVersion;  // none: no record there yet, the first start makes it
};

// Reaches the database as a start of the service would, without creating or migrating anything:
// a SQLite file is opened read-only when it is there (else its folder must take a new file), a
// PostgreSQL server is connected to (5 s at most). cAsRunDatabaseError, in one line without a
// password, when it cannot be reached or holds a newer schema than this program knows.
cAsRunProbe probeAsRunDatabase(const std::string& sDatabase);

}  // namespace Brenlow::Streamer::Tool
