#pragma once
// Local record of every command claimed from the cloud, so that an interrupted
// execution or a lost acknowledgement is finished on the next cycle. Rows are
// partitioned by the cloud account (scope) of the configuration that claimed them.
#include "core/json_io.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace movra {

struct JournalRow {
    QString id;
    QString serial;
    QString lease;
    QString state;
    QString result;
    Json command_id; // the id as the cloud gave it (a number stays a number), for the acknowledgement
};

// Hex SHA-256 of the server URL (trailing "/" removed), a NUL and the token.
QString cloud_scope(const Json &config);
// The first `limit` characters (code points, never half a surrogate pair).
QString cut_text(const QString &text, int limit = 2000);

class CommandJournal {
public:
    using Clock = std::function<QDateTime()>;
    // Acknowledged rows are kept this long after their acknowledgement (of every scope), so the
    // file stays bounded; a command the cloud hands out again within that time still runs once.
    static constexpr int kept_days = 90;

    // Creates the table when absent and removes acknowledged rows older than kept_days.
    // OperationalError when the database fails. `clock` (the current time when empty) is for tests.
    CommandJournal(const QString &path, const Json &config, int busy_timeout_ms = 15000, Clock clock = {});

    const QString &scope() const { return scope_; }
    const QString &path() const { return path_; }

    // Inserts a "running" row and gives no value. A command already journalled (the cloud handed
    // it out again) keeps its row unchanged, which is returned so that it is not executed twice.
    std::optional<JournalRow> begin(const Json &command, const QString &serial);
    void finish(const QString &id, const QString &state, const QString &result);
    std::vector<JournalRow> pending() const;
    void acknowledge(const QString &id);

    // The journal mode and synchronous level (0 off .. 3 extra) its connections run with.
    std::pair<QString, int> durability() const;

private:
    QString path_;
    QString scope_;
    int busy_timeout_ms_;
    Clock clock_;

    qint64 now_ms() const;
};

} // namespace movra
