#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/testFiles.h"

namespace Brenlow::Streamer::Testing {

// A PostgreSQL server of its own for a test: initdb in a scratch folder, listening on a free port
// of 127.0.0.1 only, trusting local connections. As root (as the tests run) the server runs as
// user postgres through runuser, since it refuses to run as root. The destructor stops the server
// and removes the folder, also when the test failed.
//
//   const cScratchPostgres::tMissing missing = cScratchPostgres::Missing();
//   if (missing) GTEST_SKIP() << *missing;
//   cScratchPostgres server;  // started
//   openAsRunDatabase(server.Url());
class cScratchPostgres {
public:
  using tMissing = std::optional<std::string>;

  // Why no server can be started here (binaries or user missing); nothing when one can.
  static tMissing Missing();

  // Initialises the cluster and starts the server; throws std::runtime_error with the server's log.
  cScratchPostgres();
  ~cScratchPostgres();
  cScratchPostgres(const cScratchPostgres&) = delete;
  cScratchPostgres& operator=(const cScratchPostgres&) = delete;

  // Stops the server (fast shutdown: sessions ended, work committed kept) and starts it again on
  // the same port, so clients see a database go away and come back.
  void Stop();
  void Start();
  bool get_IsRunning() const noexcept { return m_bRunning; }

  int get_Port() const noexcept { return m_nPort; }
  // "postgresql://postgres@127.0.0.1:PORT/DATABASE"
  std::string Url(std::string_view sDatabase = "postgres") const;
  // A new empty database, so each test starts from nothing on one shared server.
  void CreateDatabase(std::string_view sName);
  // Runs SQL through psql, the server's own client, and returns its unaligned output; throws
  // std::runtime_error with psql's message when the statement fails.
  std::string Psql(std::string_view sDatabase, std::string_view sSql);

private:
  // Runs a server binary (as user postgres when root); its exit status, output to sOutputFile.
  int run(const std::vector<std::string>& aArguments, const std::filesystem::path& outputFile);
  void startOnce();
  std::string logTail() const;

  std::filesystem::path m_binDir;
  cTempDir m_dir;
  std::filesystem::path m_dataDir, m_socketDir, m_logFile;
  int m_nPort = 0;
  bool m_bRunning = false;
};

}  // namespace Brenlow::Streamer::Testing
