#pragma once
// What each sync cycle did at each terminal, kept in the SQLite file beside the command journal
// (its own table) for the status board and the per-terminal history. Rows older than 90 days are
// pruned when the store is opened and on every insert, so the file stays bounded.
//
// Times are stored as UTC milliseconds since the epoch and returned as UTC QDateTime values;
// grouping by day uses the local date (or the zone handed in) of the cycle's end.
#include "core/app_config.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace movra {

enum class SyncOutcome { ok, failed, busy, skipped };
enum class ClockStepOutcome { ok, failed, skipped };

QString outcome_text(SyncOutcome outcome);
QString clock_step_text(ClockStepOutcome outcome);

struct SyncCycleRecord {
    qint64 id = 0; // assigned by the store
    TerminalKey terminal;
    QString name;
    QString serial;
    QDateTime started;      // UTC
    QDateTime ended;        // UTC
    bool reachable = false; // the connection to the terminal was made
    int punches_read = 0;
    int punches_sent = 0;
    ClockStepOutcome clock_step = ClockStepOutcome::skipped;
    SyncOutcome outcome = SyncOutcome::skipped;
    QString message; // the outcome's message, at most 2000 characters
};

class SyncHistory {
public:
    using Clock = std::function<QDateTime()>;
    static constexpr int kept_days = 90;

    // Creates the table when absent and prunes old rows. OperationalError (Persian message) when
    // the database cannot be opened, is damaged or stays locked beyond the busy timeout; every
    // other operation fails the same way. Each operation opens and closes its own connection,
    // so one store may be used from any thread.
    explicit SyncHistory(const QString &path, int busy_timeout_ms = 15000, Clock clock = {});

    const QString &path() const { return path_; }

    // Returns the row id. Rows started more than 90 days before now are removed in the same
    // transaction.
    qint64 insert(const SyncCycleRecord &record);

    // The newest cycle of every terminal that has one, newest first.
    std::vector<SyncCycleRecord> last_attempts() const;
    std::optional<SyncCycleRecord> last_attempt(const TerminalKey &terminal) const;
    // The newest cycle whose outcome is ok.
    std::optional<SyncCycleRecord> last_success(const TerminalKey &terminal) const;
    // The newest cycle that failed or found the terminal busy.
    std::optional<SyncCycleRecord> last_error(const TerminalKey &terminal) const;
    // The terminal's cycles, newest first, at most `limit`.
    std::vector<SyncCycleRecord> cycles(const TerminalKey &terminal, int limit = 200) const;
    // Punches sent per day over the last `days` days ending today (in `zone`), oldest first,
    // one entry per day including days without a cycle. A key with an empty address counts every
    // terminal.
    std::vector<std::pair<QDate, int>> punches_per_day(const TerminalKey &terminal, int days,
                                                       const QTimeZone &zone = QTimeZone::systemTimeZone()) const;

private:
    QDateTime now() const;

    QString path_;
    int busy_timeout_ms_;
    Clock clock_;
};

} // namespace movra
