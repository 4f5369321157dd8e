/*
 * Turns sync cycle records into SQLite rows and answers the status queries from them. Writes run
 * in one transaction that also prunes old rows and keeps sync_terminals, the list of terminals
 * with rows, in step with sync_cycles. Reads that return records select the same column list and
 * pass through record_from, which undoes the conversions made by insert. "Newest" means the
 * greatest start time, with the higher id winning a tie. Objects hold just a path, a timeout and a
 * clock, so the tables made by the constructor must exist before other methods run.
 */
#include "history/sync_history.h"

#include "core/errors.h"
#include "core/sqlite_connection.h"

#include <algorithm>
#include <sqlite3.h>

namespace movra {

namespace {

// What failure texts call the file. A connection is opened for one statement or one transaction
// and closed; the file is shared with the command journal, and both keep its rollback journal and
// full sync.
const QString database = QStringLiteral("تاریخچهٔ همگامسازی");
constexpr auto column_text = &SqliteConnection::column_text;

// The order is a contract with record_from, which reads by position: id is column 0 and message is
// column 12. Adding or moving a name here means renumbering there.
constexpr const char *columns = "id, ip, port, name, serial, started_ms, ended_ms, reachable, punches_read, "
                                "punches_sent, clock_step, outcome, message";

// Inverse of outcome_text. Text that matches none of the three names, including an empty one,
// reads as skipped instead of failing the whole query.
SyncOutcome outcome_from(const QString &text)
{
    if (text == QLatin1String("ok"))
        return SyncOutcome::ok;
    if (text == QLatin1String("failed"))
        return SyncOutcome::failed;
    if (text == QLatin1String("busy"))
        return SyncOutcome::busy;
    return SyncOutcome::skipped;
}

ClockStepOutcome clock_step_from(const QString &text)
{
    if (text == QLatin1String("ok"))
        return ClockStepOutcome::ok;
    if (text == QLatin1String("failed"))
        return ClockStepOutcome::failed;
    return ClockStepOutcome::skipped;
}

// Expects a statement positioned on a row whose select list is `columns`. Times are read as 64-bit
// values because milliseconds since the epoch do not fit in 32 bits.
SyncCycleRecord record_from(sqlite3_stmt *stmt)
{
    SyncCycleRecord r;
    r.id = sqlite3_column_int64(stmt, 0);
    r.terminal.ip = column_text(stmt, 1);
    r.terminal.port = sqlite3_column_int(stmt, 2);
    r.name = column_text(stmt, 3);
    r.serial = column_text(stmt, 4);
    r.started = QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(stmt, 5), Qt::UTC);
    r.ended = QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(stmt, 6), Qt::UTC);
    r.reachable = sqlite3_column_int(stmt, 7) != 0;
    r.punches_read = sqlite3_column_int(stmt, 8);
    r.punches_sent = sqlite3_column_int(stmt, 9);
    r.clock_step = clock_step_from(column_text(stmt, 10));
    r.outcome = outcome_from(column_text(stmt, 11));
    r.message = column_text(stmt, 12);
    return r;
}

// The first `limit` code points, never half a surrogate pair.
QString cut(const QString &text, int limit = 2000)
{
    // `units` counts UTF-16 units and `chars` counts code points. With limit 1, a text of one
    // emoji and "a" stops at units 2, chars 1, so the emoji is kept whole and the "a" is dropped.
    int units = 0;
    for (int chars = 0; units < text.size() && chars < limit; ++chars)
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size()) ? 2 : 1;
    return text.left(units);
}

// Each statement is IF NOT EXISTS, so running this on an existing file leaves its rows alone. It
// also means that editing a column here does not change a table that already exists.
void create_schema(SqliteConnection &db)
{
    db.run("CREATE TABLE IF NOT EXISTS sync_cycles ("
           "id INTEGER PRIMARY KEY AUTOINCREMENT, ip TEXT NOT NULL, port INTEGER NOT NULL, "
           "name TEXT NOT NULL, serial TEXT NOT NULL, started_ms INTEGER NOT NULL, ended_ms INTEGER NOT NULL, "
           "reachable INTEGER NOT NULL, punches_read INTEGER NOT NULL, punches_sent INTEGER NOT NULL, "
           "clock_step TEXT NOT NULL, outcome TEXT NOT NULL, message TEXT NOT NULL)",
           {});
    // Equality on ip and port followed by started_ms lets SQLite read one terminal's rows in time
    // order, so a newest-first query with a LIMIT can stop early.
    db.run("CREATE INDEX IF NOT EXISTS sync_cycles_terminal ON sync_cycles (ip, port, started_ms)", {});
    db.run("CREATE INDEX IF NOT EXISTS sync_cycles_started ON sync_cycles (started_ms)", {});
    // The last success and the last error of a terminal without walking its other rows.
    db.run("CREATE INDEX IF NOT EXISTS sync_cycles_outcome ON sync_cycles (ip, port, outcome, started_ms)", {});
    // The terminals that have rows, so the board's query looks up each terminal's newest row
    // instead of walking 90 days of rows to find the terminals.
    db.run("CREATE TABLE IF NOT EXISTS sync_terminals (ip TEXT NOT NULL, port INTEGER NOT NULL, "
           "PRIMARY KEY (ip, port))",
           {});
}

// Must run inside the caller's transaction, so that no reader sees a terminal listed without its
// cycles. The comparison is strict: a cycle started exactly at before_ms stays.
void prune(SqliteConnection &db, qint64 before_ms)
{
    db.run("DELETE FROM sync_cycles WHERE started_ms < ?1", {before_ms});
    // Runs after the cycles are deleted, since it removes the terminals which that delete left
    // without rows.
    db.run("DELETE FROM sync_terminals WHERE NOT EXISTS "
           "(SELECT 1 FROM sync_cycles AS c WHERE c.ip = sync_terminals.ip AND c.port = sync_terminals.port)",
           {});
}

} // namespace

// These words are stored in the table and also appear as literals in the SQL of last_success and
// last_error. Changing one here would stop existing rows from matching.
QString outcome_text(SyncOutcome outcome)
{
    switch (outcome) {
    case SyncOutcome::ok:
        return QStringLiteral("ok");
    case SyncOutcome::failed:
        return QStringLiteral("failed");
    case SyncOutcome::busy:
        return QStringLiteral("busy");
    case SyncOutcome::skipped:
        break;
    }
    // Reached for skipped and for a value outside the enum, so the NOT NULL outcome column gets a
    // known word either way.
    return QStringLiteral("skipped");
}

QString clock_step_text(ClockStepOutcome outcome)
{
    switch (outcome) {
    case ClockStepOutcome::ok:
        return QStringLiteral("ok");
    case ClockStepOutcome::failed:
        return QStringLiteral("failed");
    case ClockStepOutcome::skipped:
        break;
    }
    return QStringLiteral("skipped");
}

SyncHistory::SyncHistory(const QString &path, int busy_timeout_ms, Clock clock)
    : path_(path), busy_timeout_ms_(busy_timeout_ms), clock_(std::move(clock))
{
    SqliteConnection db(path_, busy_timeout_ms_, database);
    // IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not
    // halfway through the work. If a later statement throws, COMMIT is not reached and closing the
    // connection rolls everything back.
    db.run("BEGIN IMMEDIATE", {});
    create_schema(db);
    prune(db, now().addDays(-kept_days).toMSecsSinceEpoch());
    db.run("COMMIT", {});
}

QDateTime SyncHistory::now() const
{
    // An empty clock_ means system time. Converting to UTC makes addDays(-90) in the callers step
    // back exactly 90 times 24 hours, unaffected by daylight saving.
    return clock_ ? clock_().toUTC() : QDateTime::currentDateTimeUtc();
}

qint64 SyncHistory::insert(const SyncCycleRecord &r)
{
    SqliteConnection db(path_, busy_timeout_ms_, database);
    db.run("BEGIN IMMEDIATE", {});
    // Pruning comes before the terminal is listed. Between the two inserts below, it would delete
    // a terminal that has no cycle yet, and last_attempts would then miss it.
    prune(db, now().addDays(-kept_days).toMSecsSinceEpoch());
    // OR IGNORE keeps the existing entry when the terminal is already listed. It also puts back
    // one that the prune just removed because its last cycle had expired.
    db.run("INSERT OR IGNORE INTO sync_terminals (ip, port) VALUES (?1, ?2)", {r.terminal.ip, qint64(r.terminal.port)});
    db.run("INSERT INTO sync_cycles (ip, port, name, serial, started_ms, ended_ms, reachable, punches_read, "
           "punches_sent, clock_step, outcome, message) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
           {r.terminal.ip, qint64(r.terminal.port), r.name, r.serial, r.started.toMSecsSinceEpoch(),
            r.ended.toMSecsSinceEpoch(), qint64(r.reachable ? 1 : 0), qint64(r.punches_read), qint64(r.punches_sent),
            clock_step_text(r.clock_step), outcome_text(r.outcome), cut(r.message)});
    // SQLite keeps the last row id per connection, so it is read on this one, directly after the
    // sync_cycles insert. Another insert in between could replace the value.
    const qint64 id = db.last_row_id();
    db.run("COMMIT", {});
    return id;
}

std::vector<SyncCycleRecord> SyncHistory::last_attempts() const
{
    std::vector<SyncCycleRecord> rows;
    // The inner select yields one id per listed terminal, through the index on ip, port and
    // started_ms. The outer select fetches those rows and sorts them across terminals.
    const QString sql = QStringLiteral(
                            "SELECT %1 FROM sync_cycles WHERE id IN (SELECT (SELECT c.id FROM sync_cycles AS c"
                            " WHERE c.ip = t.ip AND c.port = t.port ORDER BY c.started_ms DESC, c.id DESC LIMIT 1)"
                            " FROM sync_terminals AS t)"
                            " ORDER BY started_ms DESC, id DESC")
                            .arg(QLatin1String(columns));
    SqliteConnection(path_, busy_timeout_ms_, database).run(sql.toUtf8().constData(), {}, [&](sqlite3_stmt *s) {
        rows.push_back(record_from(s));
    });
    return rows;
}

namespace {

// Shared look-up behind last_attempt, last_success and last_error. `condition` is pasted into the
// SQL unescaped, so it must be fixed text that starts with a space and AND, or be empty; values
// belong in the bound parameters. Gives no value when no row matches.
std::optional<SyncCycleRecord> newest(const QString &path, int timeout, const TerminalKey &terminal,
                                      const char *condition)
{
    std::optional<SyncCycleRecord> found;
    const QString sql = QStringLiteral("SELECT %1 FROM sync_cycles WHERE ip = ?1 AND port = ?2%2 "
                                       "ORDER BY started_ms DESC, id DESC LIMIT 1")
                            .arg(QLatin1String(columns), QLatin1String(condition));
    SqliteConnection(path, timeout, database)
        .run(sql.toUtf8().constData(), {terminal.ip, qint64(terminal.port)},
             [&](sqlite3_stmt *s) { found = record_from(s); });
    return found;
}

} // namespace

std::optional<SyncCycleRecord> SyncHistory::last_attempt(const TerminalKey &terminal) const
{
    return newest(path_, busy_timeout_ms_, terminal, "");
}

std::optional<SyncCycleRecord> SyncHistory::last_success(const TerminalKey &terminal) const
{
    return newest(path_, busy_timeout_ms_, terminal, " AND outcome = 'ok'");
}

std::optional<SyncCycleRecord> SyncHistory::last_error(const TerminalKey &terminal) const
{
    // One indexed look-up per outcome; an IN list would walk the terminal's rows instead.
    auto failed = newest(path_, busy_timeout_ms_, terminal, " AND outcome = 'failed'");
    auto busy = newest(path_, busy_timeout_ms_, terminal, " AND outcome = 'busy'");
    // With at most one of the two present, that one is the answer, and the result is empty when
    // both are. Past this point both can be dereferenced.
    if (!failed || !busy)
        return failed ? failed : busy;
    // Same order as the SQL uses. If failed has id 7 and busy has id 9 with equal start times,
    // busy is returned.
    const bool busy_newer = busy->started > failed->started
                            || (busy->started == failed->started && busy->id > failed->id);
    return busy_newer ? busy : failed;
}

std::vector<SyncCycleRecord> SyncHistory::cycles(const TerminalKey &terminal, int limit) const
{
    std::vector<SyncCycleRecord> rows;
    const QString sql = QStringLiteral("SELECT %1 FROM sync_cycles WHERE ip = ?1 AND port = ?2 "
                                       "ORDER BY started_ms DESC, id DESC LIMIT ?3")
                            .arg(QLatin1String(columns));
    // SQLite treats a negative LIMIT as no limit at all, so a negative `limit` is raised to 0 and
    // returns no rows.
    SqliteConnection(path_, busy_timeout_ms_, database)
        .run(sql.toUtf8().constData(), {terminal.ip, qint64(terminal.port), qint64(qMax(0, limit))},
             [&](sqlite3_stmt *s) { rows.push_back(record_from(s)); });
    return rows;
}

std::vector<std::pair<QDate, int>> SyncHistory::punches_per_day(const TerminalKey &terminal, int days,
                                                                const QTimeZone &zone) const
{
    std::vector<std::pair<QDate, int>> result;
    if (days <= 0)
        return result;
    const QDate today = now().toTimeZone(zone).date();
    // Today counts as one of the days: with days = 7 the range starts 6 days back.
    const QDate first = today.addDays(-(days - 1));
    // The start of each day in UTC, worked out once (daylight saving makes days 23 or 25 hours),
    // so each row is placed by a search instead of a zone conversion.
    std::vector<qint64> starts;
    // Runs one day past today, giving days + 1 entries. The extra one marks where today ends.
    for (QDate d = first; d <= today.addDays(1); d = d.addDays(1))
        starts.push_back(QDateTime(d, QTime(0, 0), zone).toMSecsSinceEpoch());
    const qint64 from = starts.front();
    std::vector<int> sums(size_t(days), 0);
    auto add = [&](sqlite3_stmt *s) {
        const qint64 ended = sqlite3_column_int64(s, 0);
        const auto next = std::upper_bound(starts.begin(), starts.end(), ended);
        // upper_bound finds the first start later than `ended`, so the day is the entry before it,
        // and a cycle ending exactly at midnight belongs to the new day. With days = 7, an end
        // during today gives index 6; one at or after tomorrow's start gives 7 and is left out by
        // the check below.
        const auto index = (next - starts.begin()) - 1;
        if (index >= 0 && index < days)
            sums[size_t(index)] += sqlite3_column_int(s, 1);
    };
    SqliteConnection db(path_, busy_timeout_ms_, database);
    if (terminal.ip.isEmpty())
        db.run("SELECT ended_ms, punches_sent FROM sync_cycles WHERE ended_ms >= ?1 AND punches_sent > 0", {from}, add);
    else
        db.run("SELECT ended_ms, punches_sent FROM sync_cycles WHERE ip = ?1 AND port = ?2 AND ended_ms >= ?3 "
               "AND punches_sent > 0",
               {terminal.ip, qint64(terminal.port), from}, add);
    // Walks the days and not the rows, so a day without punches still gets an entry with 0.
    for (int i = 0; i < days; ++i)
        result.emplace_back(first.addDays(i), sums[size_t(i)]);
    return result;
}

} // namespace movra
