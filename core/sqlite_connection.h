#pragma once

#include <QString>
#include <functional>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace movra {

// One operation's connection to a local SQLite file: opened, used for one statement or one
// transaction, closed. Every statement is prepared and its values bound, never spliced into
// the SQL. Failures are OperationalError with a Persian text naming the database.
class SqliteConnection {
public:
    using Value = std::variant<qint64, QString>;

    // `database` names the file's purpose in failure texts ("فرمانهای سرور").
    SqliteConnection(const QString &path, int busy_timeout_ms, const QString &database);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    // Binds `args` to ?1..?n, steps to the end, calls `row` for each result row.
    void run(const char *sql, const std::vector<Value> &args, const std::function<void(sqlite3_stmt *)> &row = nullptr);

    // Rows changed by the last INSERT, UPDATE or DELETE.
    int changes() const;
    qint64 last_row_id() const;

    static QString column_text(sqlite3_stmt *stmt, int col);
    static qint64 column_int(sqlite3_stmt *stmt, int col);

private:
    [[noreturn]] void fail(const char *what) const;

    sqlite3 *db_ = nullptr;
    QString database_;
};

} // namespace movra
