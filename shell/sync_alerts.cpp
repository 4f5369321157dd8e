/*
 * Keeps one table of open incidents, keyed by a text id of kind and terminal, and emits a signal
 * when that table changes. Two paths feed it: check_stale() goes through the configured terminals
 * against the clock, and observe() judges a terminal's finished turn. Both end in open() or
 * close(), which ignore an id already in the wanted state, so a caller can repeat its verdict at
 * every check without repeating the notice. marks() reads the same table for the status board.
 */
#include "shell/sync_alerts.h"

#include "core/app_config.h"
#include "core/errors.h"
#include "core/persian_digits.h"
#include "core/plain_text.h"
#include "history/sync_history.h"
#include "shell/terminal_access.h"

namespace movra {

namespace {

const QString &alert_title()
{
    static const QString title = QStringLiteral("هشدار Movra");
    return title;
}

const QString &recovered_title()
{
    static const QString title = QStringLiteral("رفع هشدار Movra");
    return title;
}

// The terminal's part of an incident id. check_stale(), capacity() and observe() all build it
// here, since an incident is closed only by exactly the id that opened it.
QString key_of(const QString &ip, int port)
{
    return ip + QLatin1Char(':') + QString::number(port);
}

// A terminal saved without a name is called by its address.
QString shown_name(const QString &name, const QString &ip)
{
    return one_line_excerpt(name.isEmpty() ? ip : name, 60);
}

QString duration_text(int minutes)
{
    // Whole hours are told in hours, anything else in minutes: 120 gives 2 hours, 90 stays 90
    // minutes.
    if (minutes % 60 == 0)
        return QStringLiteral("%1 ساعت").arg(persian_digits(minutes / 60));
    return QStringLiteral("%1 دقیقه").arg(persian_digits(minutes));
}

} // namespace

SyncAlerts::SyncAlerts(QObject *parent) : QObject(parent) {}

// The first text stays for as long as the incident is open: a later call with the same id returns
// early, even when its figures have changed.
void SyncAlerts::open(const QString &id, const Incident &incident)
{
    if (open_.contains(id))
        return;
    // Read before the insert, because failing() is true after it; failing_changed(true) goes out
    // only for the first of several open incidents.
    const bool was_failing = failing();
    // Inserted before the signals, so a slot that redraws the board already finds this incident
    // through marks().
    open_.insert(id, incident);
    emit notice(alert_title(), incident.text, false);
    if (!was_failing)
        emit failing_changed(true);
}

void SyncAlerts::close(const QString &id, const QString &text)
{
    // Removing first serves as the test as well: an id that is not open ends here silently, and
    // slots of the signals below no longer see the incident.
    if (!open_.remove(id))
        return;
    emit notice(recovered_title(), text, true);
    // Only the last incident to end clears the failing state.
    if (!failing())
        emit failing_changed(false);
}

void SyncAlerts::check_stale(const AppConfig &config, const SyncHistory *history, const QDateTime &now)
{
    // The limit is read afresh at each check, so a changed setting counts from the next one.
    const int minutes = config.alert_after_minutes();
    for (const Json &entry : config.devices()) {
        if (!entry.is_object() || !DeviceEntry(entry).syncs())
            continue;
        const TerminalKey key = terminal_key(entry);
        const QString id = QStringLiteral("stale|") + key_of(key.ip, key.port);
        QDateTime since;
        if (history) {
            try {
                if (const auto success = history->last_success(key))
                    since = success->ended;
            } catch (const Failure &) {
                // Neither opens nor closes: an incident already open for this terminal stays as it
                // is until the history can be read.
                continue; // the history cannot say; the board shows its failure
            }
        }
        if (!since.isValid()) {
            // operator[] adds an invalid time for a terminal met for the first time; it is set to
            // now once and kept, so a new terminal gets the full waiting time before its alert.
            QDateTime &seen = first_seen_[id];
            if (!seen.isValid())
                seen = now;
            since = seen;
        }
        const QString name = shown_name(DeviceEntry(entry).name(), key.ip);
        // Reaching the limit is enough: with 120 minutes, a last success 7200 seconds ago opens
        // the incident and 7199 seconds closes it. The product is taken in 64 bits so that a large
        // setting cannot overflow.
        if (since.secsTo(now) >= qint64(minutes) * 60)
            open(id, {key.ip, key.port,
                      QStringLiteral("دستگاه «%1» بیش از %2 است همگام نشده است.").arg(name, duration_text(minutes))});
        else
            close(id, QStringLiteral("دستگاه «%1» دوباره همگام شد.").arg(name));
    }
}

// Opens or closes the incident of one store of the terminal; `what` is the first part of the id
// and also picks the wording, where anything but "log" gets the user list's text.
void SyncAlerts::capacity(const TerminalSyncResult &result, const QString &what, int count, int cap)
{
    // Without a usable count and capacity nothing is decided, and an open incident stays open.
    if (count < 0 || cap <= 0)
        return;
    const QString id = what + QLatin1Char('|') + key_of(result.terminal.ip, result.terminal.port);
    const QString name = shown_name(result.name, result.terminal.ip);
    const bool log = what == QLatin1String("log");
    // Past 90 %: count / cap >= 0.9 in whole numbers.
    if (qint64(count) * 10 >= qint64(cap) * 9) {
        // Whole-number division rounds down, so 2999 of 3000 shows 99 and 100 appears only when
        // the store is full.
        const QString share = persian_digits(qint64(count) * 100 / cap) + QStringLiteral("٪");
        open(id, {result.terminal.ip, result.terminal.port,
                  log ? QStringLiteral(
                            "حافظه ترددهای دستگاه «%1» به %2 ظرفیت رسیده است (%3 از %4)؛ حافظه پر، ترددی ثبت نمیشود.")
                            .arg(name, share, persian_digits(count), persian_digits(cap))
                      : QStringLiteral("فهرست پرسنل دستگاه «%1» به %2 ظرفیت رسیده است (%3 از %4).")
                            .arg(name, share, persian_digits(count), persian_digits(cap))});
    } else {
        close(id, log ? QStringLiteral("حافظه ترددهای دستگاه «%1» دوباره کمتر از ۹۰٪ پر است.").arg(name)
                      : QStringLiteral("فهرست پرسنل دستگاه «%1» دوباره کمتر از ۹۰٪ پر است.").arg(name));
    }
}

void SyncAlerts::observe(const TerminalSyncResult &result)
{
    // A busy turn says nothing about token, capacity or staleness, so it leaves every incident
    // alone.
    if (result.busy)
        return;
    // The cloud answers the token the same way for every terminal: one incident for all.
    if (result.upload_status == 401 || result.upload_status == 403)
        open(QStringLiteral("token"),
             {QString(), 0, QStringLiteral("سرور توکن سازمان را نپذیرفت؛ توکن را در بخش «اتصال به سرور» بررسی کنید.")});
    else if (result.upload_status == 200)
        close(QStringLiteral("token"), QStringLiteral("سرور توکن سازمان را دوباره پذیرفت."));
    // Judged whatever the upload's outcome was.
    capacity(result, QStringLiteral("log"), result.records, result.records_cap);
    capacity(result, QStringLiteral("users"), result.users, result.users_cap);
    // A turn the operator cancelled reached the terminal but synced nothing.
    if (result.ok && result.connected && !result.cancelled) {
        // The same id as in check_stale(), so a good turn ends the staleness at once instead of at
        // the next check.
        const QString id = QStringLiteral("stale|") + key_of(result.terminal.ip, result.terminal.port);
        // Should the history have no success to show later, the waiting time starts anew at the
        // next check.
        first_seen_.remove(id);
        close(id, QStringLiteral("دستگاه «%1» دوباره همگام شد.").arg(shown_name(result.name, result.terminal.ip)));
    }
}

QStringList SyncAlerts::marks(const QString &ip, int port) const
{
    QStringList texts;
    // An incident without an address, the token's, matches every terminal.
    for (auto it = open_.cbegin(); it != open_.cend(); ++it)
        if (it->ip.isEmpty() || (it->ip == ip && it->port == port))
            texts << it->text;
    // QHash has no fixed order; sorting keeps the texts from changing places between two calls.
    texts.sort();
    return texts;
}

} // namespace movra
