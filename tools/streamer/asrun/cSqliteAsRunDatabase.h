#pragma once

#include <sys/stat.h>

#include <atomic>
#include <optional>
#include <utility>

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <string>

#include "tools/streamer/asrun/IAsRunDatabase.h"

namespace Brenlow::Streamer::Tool {

// The record in a SQLite file in WAL mode, so the operator page and a site's tools read while
// the writer writes. The connection stays open across failures: SQLite takes up again by itself
// once the file is writable (or unlocked) again.
class cSqliteAsRunDatabase final : public IAsRunDatabase {
public:
  explicit cSqliteAsRunDatabase(std::string sFile);

  void Append(std::span<const cAsRunRow> aRows) override;
  std::vector<cAsRunRecord> Recent(std::string_view sChannel, int32_t nLimit) override;
  std::optional<int64_t> LastModule(std::string_view sChannel, int32_t nPlaytime, tUtcTime dtSince) override;
  std::optional<cChannelProgress> Progress(std::string_view sChannel) override;
  void SavePlay(const cChannelPlay& play) override;
  std::vector<cChannelPlay> LoadPlays() override;
  int32_t SchemaVersion() override;
  std::string Describe() const override { return m_sFile; }

  std::vector<cAsRunRecord> AsRunBetween(std::string_view sChannel, std::optional<tUtcTime> dtFrom,
                                         std::optional<tUtcTime> dtTo, int32_t nLimit) override;
  void ReplaceSchedule(std::string_view sChannel, tUtcTime dtFrom, std::span<const cScheduleEntryRow> aEntries) override;
  std::vector<cScheduleEntryRow> ListSchedule(std::string_view sChannel, tUtcTime dtFrom, tUtcTime dtTo) override;
  std::optional<cScheduleEntryRow> ScheduleEntry(std::string_view sChannel, std::string_view sId) override;
  std::optional<cScheduleEntryRow> ScheduleEntryBefore(std::string_view sChannel, tUtcTime dtBefore) override;
  eScheduleDelete DeleteScheduleEntry(std::string_view sChannel, std::string_view sId,
                                      std::string_view sOnAirId) override;
  bool MarkScheduleEntry(std::string_view sChannel, std::string_view sId, std::string_view sState,
                         tUtcTime dtAt) override;
  void AppendHistory(std::span<const cHistoryRow> aRows) override;
  std::vector<cHistoryRow> History(std::string_view sChannel, std::optional<tUtcTime> dtFrom,
                                   std::optional<tUtcTime> dtTo, int32_t nLimit) override;
  uint64_t get_Openings() const noexcept override { return m_nOpenings.load(); }

private:
  struct cCloseConnection {
    void operator()(sqlite3* pDb) const noexcept { sqlite3_close_v2(pDb); }
  };
  struct cFinalizeStatement {
    void operator()(sqlite3_stmt* pStatement) const noexcept { sqlite3_finalize(pStatement); }
  };
  using tStatement = std::unique_ptr<sqlite3_stmt, cFinalizeStatement>;
  class cTransaction;
  class cReset;

  [[noreturn]] void fail(std::string_view sWhat) const;
  void check(int nResult, std::string_view sWhat) const;
  void exec(std::string_view sSql);
  tStatement prepare(std::string_view sSql);
  void migrate();
  // The connection, its settings, the schema and the statements; again when the file was replaced.
  void open();
  // A file deleted or replaced under the open connection is opened afresh, and the call that
  // found it refused with cAsRunDatabaseError saying so, to be made again. Under m_mutex.
  void reopenIfReplacedLocked();
  int32_t readVersionLocked();
  template <typename tRow, typename tRead>
  std::vector<tRow> readBetween(std::string_view sForward, std::string_view sBackward, std::string_view sChannel,
                                std::optional<tUtcTime> dtFrom, std::optional<tUtcTime> dtTo, int32_t nLimit,
                                tRead read);

  const std::string m_sFile;
  std::mutex m_mutex;  // one statement at a time on the connection
  std::atomic<uint64_t> m_nOpenings{0};
  std::optional<std::pair<dev_t, ino_t>> m_fileIdentity;  // of the file opened; none for a file that has no path
  std::unique_ptr<sqlite3, cCloseConnection> m_pDb;
  // Declared after the connection so they are finalized before it closes.
  tStatement m_insertRow, m_recentRows, m_lastModule, m_savePlay, m_loadPlays, m_saveProgress, m_loadProgress;
};

}  // namespace Brenlow::Streamer::Tool
