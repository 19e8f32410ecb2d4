#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/streamer/asrun/asRunRow.h"
#include "tools/streamer/asrun/cChannelPlay.h"
#include "tools/streamer/asrun/cHistoryRow.h"
#include "tools/streamer/asrun/cScheduleEntryRow.h"

namespace Brenlow::Streamer::Tool {

// The database refused or failed an operation; the message never holds a password.
class cAsRunDatabaseError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The as-run record and the channel plays in one database, over one connection. Safe to call from
// several threads (the writer thread and the HTTP threads); each call is one transaction. Every
// failure is a cAsRunDatabaseError, and a later call tries again (reconnecting where needed).
class IAsRunDatabase {
public:
  virtual ~IAsRunDatabase() = default;

  // Writes the rows in one transaction, with the progress they make (progressOfRows): all of it or none.
  // A row of a cluster's channel (its fence's epoch above 0) whose epoch is no longer the channel's
  // is dropped in that transaction, with its progress, and counted: never tried again.
  virtual void Append(std::span<const cAsRunRow> aRows) = 0;
  // The rows Append dropped that way; any thread.
  virtual uint64_t get_FencedRows() const { return 0; }
  // The channel's newest nLimit rows, newest last.
  virtual std::vector<cAsRunRecord> Recent(std::string_view sChannel, int32_t nLimit) = 0;
  // The data module of the channel's newest row of that playtime sent at dtSince or later that
  // carries one (live-data blocks carry none); nothing when there is no such row.
  virtual std::optional<int64_t> LastModule(std::string_view sChannel, int32_t nPlaytime, tUtcTime dtSince) = 0;
  // Where the channel's kept play stands by its record (see cChannelProgress): written by Append in
  // the same transaction as the rows it comes from. Nothing before the channel's first such row.
  virtual std::optional<cChannelProgress> Progress(std::string_view sChannel) = 0;
  // Keeps the channel's play, replacing the one kept before.
  virtual void SavePlay(const cChannelPlay& play) = 0;
  // Every channel's kept play, by channel name.
  virtual std::vector<cChannelPlay> LoadPlays() = 0;
  // The schema version the database holds.
  virtual int32_t SchemaVersion() = 0;
  // The database as it may be logged: the file, or the URL with its password masked.
  virtual std::string Describe() const = 0;
  // Grows each time the database is opened afresh (its file deleted or replaced under it): what
  // was kept in it before must be kept again. Any thread.
  virtual uint64_t get_Openings() const noexcept { return 1; }

  // Reads by time: rows whose time t has from <= t < to, either bound open. With from, the first
  // nLimit rows from it on (a reader pages forward); without, the newest nLimit before to. Newest
  // last either way; nLimit is clamped to 1..kMostRowsPerRead.
  static constexpr int32_t kMostRowsPerRead = 10'000;
  // The channel's as-run rows by sent_utc (same instant: by id).
  virtual std::vector<cAsRunRecord> AsRunBetween(std::string_view sChannel, std::optional<tUtcTime> dtFrom,
                                                 std::optional<tUtcTime> dtTo, int32_t nLimit);

  // Removes the channel's planned entries that start at dtFrom or later and keeps aEntries in their
  // place, in one transaction: all or nothing. Entries that started or were skipped stay.
  virtual void ReplaceSchedule(std::string_view sChannel, tUtcTime dtFrom, std::span<const cScheduleEntryRow> aEntries);
  // The channel's entries that start in [dtFrom, dtTo), by start.
  virtual std::vector<cScheduleEntryRow> ListSchedule(std::string_view sChannel, tUtcTime dtFrom, tUtcTime dtTo);
  // The channel's entry of that id.
  virtual std::optional<cScheduleEntryRow> ScheduleEntry(std::string_view sChannel, std::string_view sId);
  // The channel's last entry that starts before dtBefore.
  virtual std::optional<cScheduleEntryRow> ScheduleEntryBefore(std::string_view sChannel, tUtcTime dtBefore);
  // Deletes a planned entry; sOnAirId names the one the channel plays, which stays.
  virtual eScheduleDelete DeleteScheduleEntry(std::string_view sChannel, std::string_view sId,
                                              std::string_view sOnAirId);
  // Sets an entry's state: "started" keeps dtAt as its start on air, "ended" and "skipped" as its
  // end. False when the channel has no entry of that id.
  virtual bool MarkScheduleEntry(std::string_view sChannel, std::string_view sId, std::string_view sState, tUtcTime dtAt);

  // Writes the rows in one transaction, with the progress they make (progressOfRows): all of it or none.
  virtual void AppendHistory(std::span<const cHistoryRow> aRows);
  // The channel's history by utc (same instant: by id).
  virtual std::vector<cHistoryRow> History(std::string_view sChannel, std::optional<tUtcTime> dtFrom,
                                           std::optional<tUtcTime> dtTo, int32_t nLimit);
};

// A file path (SQLite, WAL mode) or a "postgresql://" / "postgres://" URL (libpq). The schema is
// created when missing and migrated to the current version; a newer version than this program
// knows is refused.
std::unique_ptr<IAsRunDatabase> openAsRunDatabase(const std::string& sDatabase);

// Whether the text names a PostgreSQL database rather than a SQLite file.
bool isPostgresUrl(std::string_view sDatabase);

// The URL with any password (user:PASSWORD@ or password=...) replaced by "***".
std::string maskDatabaseUrl(std::string_view sUrl);

}  // namespace Brenlow::Streamer::Tool
