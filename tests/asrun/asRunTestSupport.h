#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/cScratchPostgres.h"
#include "tests/support/testFiles.h"
#include "tools/streamer/asrun/IAsRunDatabase.h"

namespace Brenlow::Streamer::Testing {

using Tool::cAsRunRow;

enum class eAsRunBackend { SQLITE, POSTGRES };
std::string backendName(eAsRunBackend eBackend);

// A fresh empty database of either kind: a file in a scratch folder, or a database on a scratch
// server. Skips the test (with the reason) where no PostgreSQL server can be started.
class cScratchAsRunDatabase {
public:
  explicit cScratchAsRunDatabase(eAsRunBackend eBackend);
  // What openAsRunDatabase takes.
  const std::string& Name() const noexcept { return m_sName; }
  cScratchPostgres* Server() noexcept { return m_pServer.get(); }
  const std::filesystem::path& Folder() const noexcept { return m_dir.Path(); }
  // Runs SQL through the database's own command-line client (sqlite3 or psql); its output.
  std::string Query(const std::string& sSql);

private:
  cTempDir m_dir;
  std::unique_ptr<cScratchPostgres> m_pServer;
  std::string m_sName;
};

// A data module on air in its slot on 2026-12-24 (module n due at 2n s), sent 3 ms late.
cAsRunRow dataRow(const std::string& sChannel, int32_t nPlaytime, int64_t nModule);

// Log lines the writer gave, for several threads.
class cLogLines {
public:
  void Add(const std::string& sLine);
  std::vector<std::string> Lines() const;
  size_t Count(const std::string& sPart) const;

private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// Waits for a condition that other threads make true, up to a generous bound.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds bound = std::chrono::seconds(30));

}  // namespace Brenlow::Streamer::Testing
