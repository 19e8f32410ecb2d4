#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "tools/streamer/asrun/IAsRunDatabase.h"
#include "tools/streamer/asrun/postgresCall.h"

namespace Brenlow::Streamer::Tool {

// The record in a PostgreSQL database that several machines may share. After a failure the
// connection is made again on the next call, so the server may stop and come back.
class cPostgresAsRunDatabase final : public IAsRunDatabase {
public:
  explicit cPostgresAsRunDatabase(std::string sUrl);

  void Append(std::span<const cAsRunRow> aRows) override;
  std::vector<cAsRunRecord> Recent(std::string_view sChannel, int32_t nLimit) override;
  std::optional<int64_t> LastModule(std::string_view sChannel, int32_t nPlaytime, tUtcTime dtSince) override;
  std::optional<cChannelProgress> Progress(std::string_view sChannel) override;
  void SavePlay(const cChannelPlay& play) override;
  std::vector<cChannelPlay> LoadPlays() override;
  int32_t SchemaVersion() override;
  std::string Describe() const override { return m_sMaskedUrl; }
  uint64_t get_FencedRows() const override { return m_nFencedRows.load(); }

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

private:
  using tResult = tPostgresResult;
  class cTransaction;

  [[noreturn]] void fail(std::string_view sWhat) const;
  void connectLocked();
  // Runs a statement with its parameters bound as text; throws unless it ends in eExpected.
  tResult run(std::string_view sSql, const std::vector<std::string>& aValues, ExecStatusType eExpected,
              std::string_view sWhat);
  // For statements that change nothing: once more on a fresh connection when the old one broke.
  template <typename tRead>
  auto readLocked(tRead read);
  int32_t readVersionLocked();
  void migrateLocked();
  template <typename tRow, typename tRead>
  std::vector<tRow> readBetween(std::string_view sForward, std::string_view sBackward, std::string_view sChannel,
                                std::optional<tUtcTime> dtFrom, std::optional<tUtcTime> dtTo, int32_t nLimit,
                                tRead read);

  const std::string m_sUrl;  // may hold a password: never in a message
  const std::string m_sMaskedUrl;
  std::mutex m_mutex;  // one statement at a time on the connection
  tPostgresConnection m_pConnection;
  std::atomic<uint64_t> m_nFencedRows{0};
};

}  // namespace Brenlow::Streamer::Tool
