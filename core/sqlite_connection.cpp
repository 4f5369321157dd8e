#include "core/sqlite_connection.h"

#include "core/errors.h"

#include <sqlite3.h>

namespace movra {

SqliteConnection::SqliteConnection(const QString &path, int busy_timeout_ms, const QString &database)
    : database_(database)
{
    const QByteArray file = path.toUtf8();
    // No destructor runs for a constructor that throws; a handle left open would keep the file
    // locked on Windows.
    auto close_and_fail = [this](const char *what) {
        try {
            fail(what);
        } catch (...) {
            sqlite3_close(db_);
            db_ = nullptr;
            throw;
        }
    };
    if (sqlite3_open_v2(file.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        close_and_fail("open");
    sqlite3_busy_timeout(db_, busy_timeout_ms);
    // Stated, not left to the defaults of whichever SQLite build ships: a rollback journal (one
    // file, safe on redirected profile folders) and a sync at every commit, so a row reported
    // committed survives a power cut. Leaving write-ahead mode needs the file to itself; while
    // another program holds it open the mode stays, which FULL keeps durable, and a damaged file
    // is reported by the statement that follows.
    sqlite3_exec(db_, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    if (sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) != SQLITE_OK)
        close_and_fail("pragma");
}

SqliteConnection::~SqliteConnection()
{
    sqlite3_close(db_);
}

void SqliteConnection::fail(const char *what) const
{
    const QString reason = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("out of memory");
    throw OperationalError(
        QStringLiteral("خطای پایگاه دادهٔ %1 (%2): %3").arg(database_, QString::fromLatin1(what), reason));
}

void SqliteConnection::run(const char *sql, const std::vector<Value> &args,
                           const std::function<void(sqlite3_stmt *)> &row)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK)
        fail("prepare");
    std::vector<QByteArray> keep;
    keep.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        const int index = int(i + 1);
        if (const auto *number = std::get_if<qint64>(&args[i])) {
            sqlite3_bind_int64(stmt, index, *number);
        } else {
            keep.push_back(std::get<QString>(args[i]).toUtf8());
            sqlite3_bind_text(stmt, index, keep.back().constData(), keep.back().size(), SQLITE_TRANSIENT);
        }
    }
    int rc;
    try {
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            if (row)
                row(stmt);
        }
    } catch (...) {
        sqlite3_finalize(stmt);
        throw;
    }
    if (rc != SQLITE_DONE) {
        const QString reason = QString::fromUtf8(sqlite3_errmsg(db_));
        sqlite3_finalize(stmt);
        throw OperationalError(QStringLiteral("خطای پایگاه دادهٔ %1 (step): %2").arg(database_, reason));
    }
    sqlite3_finalize(stmt);
}

int SqliteConnection::changes() const
{
    return sqlite3_changes(db_);
}

qint64 SqliteConnection::last_row_id() const
{
    return sqlite3_last_insert_rowid(db_);
}

QString SqliteConnection::column_text(sqlite3_stmt *stmt, int col)
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt, col));
    return p ? QString::fromUtf8(p, sqlite3_column_bytes(stmt, col)) : QString();
}

qint64 SqliteConnection::column_int(sqlite3_stmt *stmt, int col)
{
    return sqlite3_column_int64(stmt, col);
}

} // namespace movra
