/*
 * Keeps a SQLite row for each command so that it can be recognised when it arrives again. A
 * command goes through begin, which records it as running, then finish, which stores state and
 * result, then acknowledge, which takes it out of pending. Reads and updates of single commands
 * are limited to scope_, a hash of server URL and token, so accounts sharing the file do not see
 * each other's rows. Statements commit one by one, so a row written by begin survives a crash
 * during execution.
 */
#include "remote/command_journal.h"

#include "core/app_config.h"
#include "core/errors.h"
#include "core/sqlite_connection.h"

#include <QCryptographicHash>
#include <sqlite3.h>

namespace movra {

namespace {

// What failure texts call the file. A connection is opened for one statement (autocommit) and closed.
const QString database = QStringLiteral("فرمانهای سرور");
constexpr auto column_text = &SqliteConnection::column_text;

const char *const row_columns = "id, serial, lease, state, result, id_json";

// A row of `row_columns`. Rows written before id_json existed give their id as text.
JournalRow read_row(sqlite3_stmt *stmt)
{
    // The braces fill JournalRow in declaration order, which has to match the first five names of
    // row_columns.
    JournalRow row{column_text(stmt, 0), column_text(stmt, 1), column_text(stmt, 2),
                   column_text(stmt, 3), column_text(stmt, 4), Json()};
    const QByteArray stored = column_text(stmt, 5).toUtf8();
    // Parsing with exceptions off yields a discarded value for broken text. That is neither number
    // nor string, so the next line falls back to the text id.
    Json id = stored.isEmpty() ? Json() : Json::parse(stored.constData(), nullptr, false);
    row.command_id = id.is_number() || id.is_string() ? std::move(id) : Json(to_std(row.id));
    return row;
}

} // namespace

// A different token or URL gives a different scope, under which earlier rows are no longer found.
QString cloud_scope(const Json &config)
{
    const AppConfig settings(config);
    QString url = settings.server_url();
    const QString token = settings.token();
    // Removes every trailing slash, so "host/" and "host//" give the same scope.
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    QByteArray data = url.toUtf8();
    // The NUL keeps the two parts apart: without it "ab" with "c" and "a" with "bc" would hash
    // alike.
    data.append('\0');
    data.append(token.toUtf8());
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QString cut_text(const QString &text, int limit)
{
    int units = 0;
    int chars = 0;
    while (units < text.size() && chars < limit) {
        // A surrogate without its partner counts as one character, so the loop moves forward on
        // malformed text too.
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate())
                     ? 2
                     : 1;
        ++chars;
    }
    return text.left(units);
}

CommandJournal::CommandJournal(const QString &path, const Json &config, int busy_timeout_ms, Clock clock)
    : path_(path), scope_(cloud_scope(config)), busy_timeout_ms_(busy_timeout_ms), clock_(std::move(clock))
{
    SqliteConnection db(path_, busy_timeout_ms_, database);
    db.run("CREATE TABLE IF NOT EXISTS commands ("
           "scope TEXT NOT NULL, id TEXT NOT NULL, serial TEXT, lease TEXT, state TEXT, result TEXT, "
           "ack INTEGER NOT NULL DEFAULT 0, id_json TEXT, PRIMARY KEY (scope, id))",
           {});
    // A file from before the cloud's id was kept as given gains the column; its rows stay valid.
    bool has_id_json = false;
    bool has_acked_ms = false;
    // Column 1 of table_info is the column name. SQLite rejects adding a column that exists, hence
    // the look before each ALTER. The CREATE above has no acked_ms, so a new file gets it here as
    // well.
    db.run("PRAGMA table_info(commands)", {}, [&](sqlite3_stmt *stmt) {
        has_id_json = has_id_json || column_text(stmt, 1) == QLatin1String("id_json");
        has_acked_ms = has_acked_ms || column_text(stmt, 1) == QLatin1String("acked_ms");
    });
    if (!has_id_json)
        db.run("ALTER TABLE commands ADD COLUMN id_json TEXT", {});
    if (!has_acked_ms)
        db.run("ALTER TABLE commands ADD COLUMN acked_ms INTEGER", {});
    const qint64 now = now_ms();
    // Rows acknowledged before the time was kept count from now.
    db.run("UPDATE commands SET acked_ms = ?1 WHERE ack = 1 AND acked_ms IS NULL", {now});
    // Must follow the UPDATE: a NULL acked_ms never compares as less, so an unstamped row would
    // stay forever. The qint64 cast is needed because 90 days are 7,776,000,000 ms, more than 32
    // bits hold.
    db.run("DELETE FROM commands WHERE ack = 1 AND acked_ms < ?1", {now - qint64(kept_days) * 24 * 3600 * 1000});
}

qint64 CommandJournal::now_ms() const
{
    return (clock_ ? clock_() : QDateTime::currentDateTimeUtc()).toMSecsSinceEpoch();
}

// No value means the row is new and the command is the caller's to execute. The insert itself
// decides this through the primary key (scope, id), so two callers with the same command cannot
// both get that answer.
std::optional<JournalRow> CommandJournal::begin(const Json &command, const QString &serial)
{
    const auto id = command.is_object() ? command.find("id") : command.end();
    if (!command.is_object() || id == command.end() || id->is_null())
        throw OperationalError(QStringLiteral("فرمان سرور شناسه (id) ندارد"));
    const QString lease = command.contains("lease_token") ? value_text(command["lease_token"]) : QString();
    const QString key = value_text(*id);
    SqliteConnection db(path_, busy_timeout_ms_, database);
    // The id is stored twice: as text for the key, and as JSON so its type survives. The number 42
    // is kept as 42 and the string as "42" with its quotes.
    db.run("INSERT OR IGNORE INTO commands (scope, id, serial, lease, state, result, ack, id_json) "
           "VALUES (?1, ?2, ?3, ?4, 'running', '', 0, ?5)",
           {scope_, key, serial, lease, to_q(id->dump())});
    // An insert ignored because of an existing key changes 0 rows.
    if (db.changes() > 0)
        return std::nullopt;
    std::optional<JournalRow> existing;
    db.run((std::string("SELECT ") + row_columns + " FROM commands WHERE scope = ?1 AND id = ?2").c_str(),
           {scope_, key}, [&](sqlite3_stmt *stmt) { existing = read_row(stmt); });
    if (!existing) // not inserted, yet not there: the file changed under us
        throw OperationalError(QStringLiteral("فرمان سرور %1 در پایگاه دادهٔ فرمانها ثبت نشد").arg(key));
    return existing;
}

// Leaves ack alone, so the row stays in pending until acknowledge is called. An id with no row in
// this scope updates nothing and raises no error.
void CommandJournal::finish(const QString &id, const QString &state, const QString &result)
{
    SqliteConnection(path_, busy_timeout_ms_, database)
        .run("UPDATE commands SET state = ?3, result = ?4 WHERE scope = ?1 AND id = ?2",
             {scope_, id, state, cut_text(result)});
}

// Includes rows still marked running as well as finished ones, so callers must look at `state`.
// The query sets no order.
std::vector<JournalRow> CommandJournal::pending() const
{
    std::vector<JournalRow> rows;
    SqliteConnection(path_, busy_timeout_ms_, database)
        .run((std::string("SELECT ") + row_columns + " FROM commands WHERE scope = ?1 AND ack = 0").c_str(), {scope_},
             [&](sqlite3_stmt *stmt) { rows.push_back(read_row(stmt)); });
    return rows;
}

std::pair<QString, int> CommandJournal::durability() const
{
    SqliteConnection db(path_, busy_timeout_ms_, database);
    QString mode;
    int level = -1;
    db.run("PRAGMA journal_mode", {}, [&](sqlite3_stmt *stmt) { mode = column_text(stmt, 0); });
    db.run("PRAGMA synchronous", {}, [&](sqlite3_stmt *stmt) { level = sqlite3_column_int(stmt, 0); });
    return {mode, level};
}

// The stamp starts the retention period, counted from the latest call for this id.
void CommandJournal::acknowledge(const QString &id)
{
    SqliteConnection(path_, busy_timeout_ms_, database)
        .run("UPDATE commands SET ack = 1, acked_ms = ?3 WHERE scope = ?1 AND id = ?2", {scope_, id, now_ms()});
}

} // namespace movra
