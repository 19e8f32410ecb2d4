#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace Brenlow::Streamer::Tool {

// The two databases the record is kept in; their SQL differs in the id column and the placeholders.
enum class eSqlDialect { SQLITE, POSTGRES };

// One step of the schema: the statements that take version nVersion - 1 to nVersion.
struct cSchemaMigration {
  int32_t nVersion;
  std::span<const std::string_view> aStatements;
};

// Every step, in order; the last one's version is the current version.
std::span<const cSchemaMigration> asRunMigrations(eSqlDialect eDialect);
int32_t currentAsRunSchemaVersion();

}  // namespace Brenlow::Streamer::Tool
