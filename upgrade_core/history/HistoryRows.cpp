/*
 * Turns history records into rows of the table runs and back, through prepared SQLite statements.
 * kHistoryFields sets the order: the column list, the placeholders, the binding and the reading
 * walk it alike, so a field has the same place in each. Writing inserts a run's row or updates it
 * while it is begun; selected rows are handed on one at a time. The functions offered to callers
 * return a SQLite result code and leave transactions to the caller.
 */
#include "HistoryRows.h"

#include <memory>

#include "UpgradeRuns.h"

using R = HistoryRecord;

namespace {

struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// Joins lambdas into one overload set, from which std::visit picks by the member pointer's type.
template <class... F>
struct Visit : F... {
    using F::operator()...;
};
template <class... F>
Visit(F...) -> Visit<F...>;

bool IsRun(const HistoryField& field) { return std::string_view(field.name) == "run"; }

// "time", "host", ... as a list of quoted column names.
std::string ColumnList(const std::string& prefix = {}) {
    std::string list;
    for (const HistoryField& field : kHistoryFields)
        list += (list.empty() ? "" : ", ") + prefix + "\"" + field.name + "\"";
    return list;
}

int Prepare(sqlite3* db, const std::string& sql, Statement& statement) {
    sqlite3_stmt* made = nullptr;
    const int result = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &made, nullptr);
    statement.reset(made);
    return result;
}

// SQLITE_TRANSIENT has SQLite copy the text, so the string may go before the statement runs. An
// empty string's data() is not null, so it is bound as '' and not as NULL.
int BindText(sqlite3_stmt* statement, int at, const std::string& text) {
    return sqlite3_bind_text64(statement, at, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int Bind(sqlite3_stmt* statement, int at, const HistoryRecord& record, const HistoryField& field) {
    return std::visit(
        Visit{[&](std::string R::*m) {
                  // Rows kept before runs were paired have no run id: NULL, never one key.
                  if (IsRun(field) && (record.*m).empty()) return sqlite3_bind_null(statement, at);
                  return BindText(statement, at, record.*m);
              },
              [&](std::optional<std::string> R::*m) {
                  return record.*m ? BindText(statement, at, *(record.*m)) : sqlite3_bind_null(statement, at);
              },
              [&](std::uint64_t R::*m) {
                  // SQLite's integers are signed: a value of 2^63 or more is stored as a negative
                  // one, and RowRecord's cast restores it.
                  return sqlite3_bind_int64(statement, at, static_cast<sqlite3_int64>(record.*m));
              },
              [&](std::int64_t R::*m) { return sqlite3_bind_int64(statement, at, record.*m); },
              [&](std::optional<int> R::*m) {
                  return record.*m ? sqlite3_bind_int(statement, at, *(record.*m)) : sqlite3_bind_null(statement, at);
              }},
        field.member);
}

std::string ColumnText(sqlite3_stmt* statement, int at) {
    // The text is fetched before its length, so that the bytes counted are those of the UTF-8
    // text. NULL reads as empty, which gives a row without a run id its empty id back.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, at));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, at))) : std::string();
}

HistoryRecord RowRecord(sqlite3_stmt* statement) {
    HistoryRecord record;
    int at = 0;
    for (const HistoryField& field : kHistoryFields) {
        // Asked before the value is read, since a read may convert the column and leave its type
        // undefined. NULL leaves an optional member unset, which keeps a missing number apart from
        // 0.
        const bool null = sqlite3_column_type(statement, at) == SQLITE_NULL;
        std::visit(Visit{[&](std::string R::*m) { record.*m = ColumnText(statement, at); },
                         [&](std::optional<std::string> R::*m) {
                             if (!null) record.*m = ColumnText(statement, at);
                         },
                         [&](std::uint64_t R::*m) {
                             record.*m = static_cast<std::uint64_t>(sqlite3_column_int64(statement, at));
                         },
                         [&](std::int64_t R::*m) { record.*m = sqlite3_column_int64(statement, at); },
                         [&](std::optional<int> R::*m) {
                             if (!null) record.*m = sqlite3_column_int(statement, at);
                         }},
                   field.member);
        ++at;
    }
    return record;
}

// Steps a statement to its end, each row given to row.
int StepAll(sqlite3_stmt* statement, const std::function<void(sqlite3_stmt*)>& row = {}) {
    for (;;) {
        const int result = sqlite3_step(statement);
        // SQLITE_DONE becomes SQLITE_OK, so that callers test one success code. A failed step may
        // come after rows already handed out.
        if (result == SQLITE_DONE) return SQLITE_OK;
        if (result != SQLITE_ROW) return result;
        if (row) row(statement);
    }
}

// A begun row may be told as interrupted or under way.
bool ToldFromBegun(const std::string& outcome) { return outcome == kInterruptedOutcome || outcome == kUnderWayOutcome; }

}  // namespace

int ExecuteHistorySql(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

int CreateHistoryTables(sqlite3* db) {
    std::string columns;
    for (const HistoryField& field : kHistoryFields) {
        // The run column may be NULL though its member is a plain string: UNIQUE allows many
        // NULLs, while a second '' would collide.
        const bool optional = IsRun(field) || std::holds_alternative<std::optional<std::string> R::*>(field.member) ||
                              std::holds_alternative<std::optional<int> R::*>(field.member);
        const bool text = std::holds_alternative<std::string R::*>(field.member) ||
                          std::holds_alternative<std::optional<std::string> R::*>(field.member);
        columns += std::string(columns.empty() ? "" : ", ") + "\"" + field.name + "\" " + (text ? "TEXT" : "INTEGER") +
                   (IsRun(field) ? " UNIQUE"
                    : optional   ? ""
                    : text       ? " NOT NULL DEFAULT ''"
                                 : " NOT NULL DEFAULT 0");
    }
    // IF NOT EXISTS leaves a table already there as it is: a field newly added to kHistoryFields
    // gets no column in it from here.
    const std::string sql = "CREATE TABLE IF NOT EXISTS runs (" + columns +
                            ");"
                            "CREATE INDEX IF NOT EXISTS runs_serial ON runs (serial);"
                            "CREATE INDEX IF NOT EXISTS runs_time ON runs (time);"
                            "PRAGMA user_version = " +
                            std::to_string(kHistorySchema) + ";";
    return ExecuteHistorySql(db, sql.c_str());
}

int WriteHistoryRow(sqlite3* db, const HistoryRecord& record) {
    static const std::string sql = [] {
        std::string values, updates;
        for (const HistoryField& field : kHistoryFields) {
            values += values.empty() ? "?" : ", ?";
            const std::string name = field.name;
            if (name == "time" || name == "run") continue;
            updates += (updates.empty() ? "\"" : ", \"") + name + "\" = excluded.\"" + name + "\"";
        }
        // A row whose outcome is no longer begun fails the WHERE: the statement changes nothing
        // and still succeeds. A NULL run conflicts with no row, so a record without a run id
        // becomes a new row each time.
        return "INSERT INTO runs (" + ColumnList() + ") VALUES (" + values + ") ON CONFLICT (run) DO UPDATE SET " +
               updates + " WHERE runs.outcome = '" + kBegunOutcome + "'";
    }();
    Statement statement;
    int result = Prepare(db, sql, statement);
    // Times are kept in UTC, "Z", so that the text's order is the time's.
    HistoryRecord stored = record;
    const QDateTime time = QDateTime::fromString(QString::fromStdString(record.time), Qt::ISODate);
    // A time that does not parse is stored as it came.
    if (time.isValid()) stored.time = HistoryTimeText(time);
    int at = 1;
    for (const HistoryField& field : kHistoryFields)
        if (result == SQLITE_OK) result = Bind(statement.get(), at++, stored, field);
    return result == SQLITE_OK ? StepAll(statement.get()) : result;
}

int SelectHistoryRows(sqlite3* db, const HistoryFilter& filter, const std::function<void(HistoryRecord&&)>& take) {
    // Only the filters given: each one's index is usable.
    std::string where;
    std::vector<std::string> values;
    const auto add = [&](const std::string& clause, const std::string& value) {
        where += (where.empty() ? " WHERE " : " AND ") + clause;
        values.push_back(value);
    };
    if (!filter.serial.empty()) add("serial = ?", filter.serial);
    if (filter.since) add("time >= ?", HistoryTimeText(*filter.since));
    if (filter.until) add("time < ?", HistoryTimeText(*filter.until));
    if (!filter.lot.empty()) add("lot = ?", filter.lot);
    const bool fromBegun = ToldFromBegun(filter.outcome);
    if (fromBegun) {
        // Two placeholders: add pushes the first value, the next line the second. Begun rows come
        // along because the stored outcome alone does not tell whether such a run is interrupted
        // or under way; the receiver of the rows has to sort them.
        add("outcome IN (?, ?)", kBegunOutcome);
        values.push_back(filter.outcome);
    } else if (!filter.outcome.empty()) {
        add("outcome = ?", filter.outcome);
    }
    std::string sql = "SELECT " + ColumnList() + " FROM runs" + where;
    // With begun rows among the results, a limit could be used up by rows the receiver then drops,
    // so none is set.
    if (filter.limit > 0 && !fromBegun)
        sql = "SELECT * FROM (" + sql + " ORDER BY time DESC, rowid DESC LIMIT " + std::to_string(filter.limit) +
              ") ORDER BY time, rowid";
    else
        sql += " ORDER BY time, rowid";
    Statement statement;
    int result = Prepare(db, sql, statement);
    for (std::size_t i = 0; i < values.size() && result == SQLITE_OK; ++i)
        result = BindText(statement.get(), static_cast<int>(i + 1), values[i]);
    if (result != SQLITE_OK) return result;
    return StepAll(statement.get(), [&](sqlite3_stmt* row) { take(RowRecord(row)); });
}

int SelectLastHistoryRow(sqlite3* db, const std::string& serial, const std::string& port,
                         std::optional<HistoryRecord>& last) {
    Statement statement;
    // Either form has one placeholder, so one binding serves both. By port, only rows without a
    // serial match: a headset known by its serial is not taken for the one asked about.
    const std::string sql = "SELECT " + ColumnList() + " FROM runs WHERE " +
                            (serial.empty() ? "serial = '' AND port = ?" : "serial = ?") +
                            " ORDER BY time DESC, rowid DESC LIMIT 1";
    int result = Prepare(db, sql, statement);
    if (result == SQLITE_OK) result = BindText(statement.get(), 1, serial.empty() ? port : serial);
    if (result != SQLITE_OK) return result;
    return StepAll(statement.get(), [&](sqlite3_stmt* row) { last = RowRecord(row); });
}

// Counts by the stored outcome, adding to what counts already holds. Begun rows are included under
// kBegunOutcome and then also given to begun one by one, so a caller that tells them by another
// outcome must move them, not add them again.
int CountHistoryRows(sqlite3* db, HistoryCounts& counts, const std::function<void(const HistoryRecord&)>& begun) {
    Statement statement;
    int result = Prepare(db, "SELECT outcome, COUNT(*), MIN(time) FROM runs GROUP BY outcome", statement);
    if (result != SQLITE_OK) return result;
    result = StepAll(statement.get(), [&](sqlite3_stmt* row) {
        const auto count = static_cast<std::uint64_t>(sqlite3_column_int64(row, 1));
        const std::string oldest = ColumnText(row, 2);
        counts.outcomes[ColumnText(row, 0)] += count;
        counts.rows += count;
        if (counts.oldest.empty() || oldest < counts.oldest) counts.oldest = oldest;
    });
    if (result != SQLITE_OK || !counts.outcomes.count(kBegunOutcome)) return result;
    HistoryFilter filter;
    // This filter also brings the begun rows; those stored as interrupted are passed over below,
    // being counted already.
    filter.outcome = kInterruptedOutcome;
    return SelectHistoryRows(db, filter, [&](HistoryRecord&& record) {
        if (record.outcome == kBegunOutcome) begun(record);
    });
}

// The comparison is of text, so before must have the form HistoryTimeText gives the stored times.
// A row of exactly that time stays.
int DeleteHistoryRowsBefore(sqlite3* db, const std::string& before, std::uint64_t& removed) {
    Statement statement;
    int result = Prepare(db, "DELETE FROM runs WHERE time < ?", statement);
    if (result == SQLITE_OK) result = BindText(statement.get(), 1, before);
    if (result == SQLITE_OK) result = StepAll(statement.get());
    // Read right after the DELETE, as a later change on this connection would replace the count.
    // On failure removed is left untouched.
    if (result == SQLITE_OK) removed = static_cast<std::uint64_t>(sqlite3_changes64(db));
    return result;
}
