// The sync alerts over a real history file: staleness against the configured time, once per
// incident and once at recovery; the token and the capacities from finished turns.
#include "history/sync_history.h"
#include "shell/sync_alerts.h"
#include "tests/support/test_main.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace movra;

namespace {

// Feeds SyncAlerts by its two inputs and reads back the notices it emits. check_stale compares the
// history's last success with the configured limit, while observe takes the result of a finished
// turn and judges the terminal's recovery, the token and the capacities. An incident stays open
// inside the SyncAlerts object, so a repeated check or turn adds no notice until a recovery closes
// it. Times are passed in and counted from one fixed UTC moment, which keeps the tests independent
// of the real clock.
const QDateTime t0 = QDateTime(QDate(2027, 1, 2), QTime(8, 0), Qt::UTC);

// The address and port must match those in success() and turn(), because that pair links an entry
// with its history and its marks.
Json config(int alert_minutes = -1, bool enabled = true)
{
    Json doc = Json::object();
    doc["devices"] = Json::array(
        {Json{{"name", "ورودی اصلی"}, {"ip", "127.0.0.1"}, {"port", 4370}, {"enabled", enabled}}});
    doc["sync"] = Json{{"enabled", true}};
    // Zero or less leaves the setting out altogether, which lets a test reach the default limit.
    if (alert_minutes > 0)
        doc["sync"]["alert_after_minutes"] = alert_minutes;
    return doc;
}

SyncCycleRecord success(const QDateTime &ended)
{
    SyncCycleRecord r;
    r.terminal.ip = QStringLiteral("127.0.0.1");
    r.terminal.port = 4370;
    r.name = QStringLiteral("ورودی اصلی");
    r.started = ended.addSecs(-10);
    r.ended = ended;
    r.reachable = true;
    r.outcome = SyncOutcome::ok;
    return r;
}

// Sizes and upload status are left at their defaults; a test that needs them sets them itself.
TerminalSyncResult turn(bool ok = true)
{
    TerminalSyncResult r;
    r.name = QStringLiteral("ورودی اصلی");
    r.terminal.ip = QStringLiteral("127.0.0.1");
    r.terminal.port = 4370;
    r.connected = ok;
    r.ok = ok;
    return r;
}

// The notices' texts, with (false) for an alert and (true) for a recovery.
QStringList seen(const QSignalSpy &spy)
{
    QStringList out;
    // In the signal's arguments, the text is at index 1 and the recovery flag at index 2.
    for (const QList<QVariant> &args : spy)
        out << (args.at(2).toBool() ? QStringLiteral("✅ ") : QStringLiteral("⚠️ ")) + args.at(1).toString();
    return out;
}

} // namespace

// Every test creates its own SyncAlerts, so no open incident carries over from one test or row to
// the next.
class SyncAlertsTest : public QObject {
    Q_OBJECT
private slots:
    void stale_terminal_once_and_recovery_data();
    void stale_terminal_once_and_recovery();
    void never_synced_counts_from_first_check();
    void token_refused_and_accepted_again();
    void capacity_past_ninety_percent_data();
    void capacity_past_ninety_percent();
};

void SyncAlertsTest::stale_terminal_once_and_recovery_data()
{
    QTest::addColumn<int>("setting"); // -1: not set
    QTest::addColumn<int>("quiet_minutes");
    QTest::addColumn<bool>("alert");
    QTest::newRow("default, 3 hours quiet") << -1 << 180 << true;
    // The test checks again a minute later, at 119 minutes, which is still under the limit of 120.
    // Starting at 119 would reach the limit on the second check.
    QTest::newRow("default, 118 minutes quiet") << -1 << 118 << false;
    QTest::newRow("30 minutes set, 45 quiet") << 30 << 45 << true;
    // If 5 minutes were accepted, 45 quiet minutes would raise an alert; silence shows that the 2
    // hour default is in force.
    QTest::newRow("unusable setting reads as 2 hours") << 5 << 45 << false;
}

void SyncAlertsTest::stale_terminal_once_and_recovery()
{
    QFETCH(int, setting);
    QFETCH(int, quiet_minutes);
    QFETCH(bool, alert);
    QTemporaryDir dir;
    // The only success is at t0, so the quiet time is exactly the row's value, for example 180 *
    // 60 = 10800 seconds.
    const QDateTime now = t0.addSecs(qint64(quiet_minutes) * 60);
    SyncHistory history(dir.filePath("bridge.sqlite3"), 15000, [now] { return now; });
    history.insert(success(t0));
    SyncAlerts alerts;
    QSignalSpy notices(&alerts, &SyncAlerts::notice);
    QSignalSpy failing(&alerts, &SyncAlerts::failing_changed);
    alerts.check_stale(AppConfig(config(setting)), &history, now);
    alerts.check_stale(AppConfig(config(setting)), &history, now.addSecs(60)); // still quiet: told once
    if (!alert) {
        QCOMPARE(notices.size(), 0);
        QVERIFY(!alerts.failing());
        return;
    }
    // The notice names the limit and not the time that has passed: after 180 quiet minutes on the
    // default it still says 2 hours.
    const QString hours = setting == 30 ? QStringLiteral("۳۰ دقیقه") : QStringLiteral("۲ ساعت");
    QCOMPARE(
        seen(notices),
        QStringList{QStringLiteral(
                        "⚠️ دستگاه «ورودی اصلی» بیش از %1 است همگام نشده است.")
                        .arg(hours)});
    // The failing state changed once, although two checks found the terminal stale.
    QCOMPARE(failing.size(), 1);
    QVERIFY(alerts.failing());
    QCOMPARE(alerts.marks(QStringLiteral("127.0.0.1"), 4370).size(), 1);
    // Marks belong to address and port together; the same address on another port has none.
    QVERIFY(alerts.marks(QStringLiteral("127.0.0.1"), 4371).isEmpty());
    // A failed turn is no recovery, nor a cancelled one that reached the terminal; a successful
    // one is, once.
    alerts.observe(turn(false));
    // This turn has ok set as well, so the cancelled flag alone must keep it from counting as a
    // recovery.
    TerminalSyncResult cancelled = turn(true);
    cancelled.cancelled = true;
    alerts.observe(cancelled);
    QCOMPARE(notices.size(), 1);
    alerts.observe(turn(true));
    alerts.observe(turn(true));
    QCOMPARE(seen(notices).last(), QStringLiteral("✅ دستگاه «ورودی اصلی» دوباره همگام شد."));
    QCOMPARE(notices.size(), 2);
    // Two changes in all: into failing with the alert and out of it with the recovery. The second
    // successful turn adds none.
    QCOMPARE(failing.size(), 2);
    QCOMPARE(failing.last().at(0).toBool(), false);
    // The history recording that success: nothing more to tell.
    history.insert(success(now.addSecs(120)));
    // The newest success is now 60 seconds old, so the incident that observe closed is not opened
    // again.
    alerts.check_stale(AppConfig(config(setting)), &history, now.addSecs(180));
    QCOMPARE(notices.size(), 2);
}

void SyncAlertsTest::never_synced_counts_from_first_check()
{
    QTemporaryDir dir;
    SyncHistory history(dir.filePath("bridge.sqlite3"), 15000, [] { return t0; });
    SyncAlerts alerts;
    QSignalSpy notices(&alerts, &SyncAlerts::notice);
    // With no success in the history, this first check becomes the starting point of the quiet
    // time.
    alerts.check_stale(AppConfig(config()), &history, t0);
    alerts.check_stale(AppConfig(config()), &history, t0.addSecs(119 * 60));
    QCOMPARE(notices.size(), 0);
    // The limit itself already counts: nothing at 119 minutes, a notice at exactly 120.
    alerts.check_stale(AppConfig(config()), &history, t0.addSecs(120 * 60));
    QCOMPARE(notices.size(), 1);
    // A terminal the sync leaves out is not watched.
    SyncAlerts off;
    QSignalSpy off_notices(&off, &SyncAlerts::notice);
    off.check_stale(AppConfig(config(-1, false)), &history, t0);
    off.check_stale(AppConfig(config(-1, false)), &history, t0.addDays(1));
    QCOMPARE(off_notices.size(), 0);
}

void SyncAlertsTest::token_refused_and_accepted_again()
{
    SyncAlerts alerts;
    QSignalSpy notices(&alerts, &SyncAlerts::notice);
    TerminalSyncResult refused = turn(false);
    // The terminal was reached and the upload was refused, so the failure lies with the token and
    // not with the connection.
    refused.connected = true;
    refused.upload_status = 401;
    alerts.observe(refused);
    // The token is shared by all terminals, so the incident belongs to no single one and a second
    // refusal stays quiet.
    TerminalSyncResult other = refused; // another terminal, same refusal: the same incident
    other.terminal.port = 4371;
    alerts.observe(other);
    QCOMPARE(seen(notices), QStringList{QStringLiteral("⚠️ سرور توکن سازمان را نپذیرفت؛ توکن را در بخش «اتصال به "
                                                       "سرور» بررسی کنید.")});
    // Every terminal's row carries it.
    QCOMPARE(alerts.marks(QStringLiteral("127.0.0.1"), 4371).size(), 1);
    TerminalSyncResult server_error = refused;
    server_error.upload_status = 500; // neither refusal nor acceptance of the token
    alerts.observe(server_error);
    QCOMPARE(notices.size(), 1);
    // One accepted upload, from the first terminal alone, closes the incident for the other one
    // too.
    TerminalSyncResult accepted = turn(true);
    accepted.upload_status = 200;
    alerts.observe(accepted);
    QCOMPARE(seen(notices).last(), QStringLiteral("✅ سرور توکن سازمان را دوباره پذیرفت."));
    QVERIFY(!alerts.failing());
}

void SyncAlertsTest::capacity_past_ninety_percent_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("users");
    QTest::addColumn<QStringList>("expected");
    // Each value is one below its threshold: 90 % of 100000 is 90000, and 90 % of 3000 is 2700.
    QTest::newRow("both below") << 89999 << 2699 << QStringList();
    // The threshold is inclusive, and the 10 users stay far below theirs, so only the log is
    // reported.
    QTest::newRow("log at 90 %") << 90000 << 10
                                 << QStringList{QStringLiteral("⚠️ حافظه ترددهای دستگاه «ورودی اصلی» به ۹۰٪ ظرفیت "
                                                               "رسیده است (۹۰۰۰۰ از ۱۰۰۰۰۰)؛ "
                                                               "حافظه پر، ترددی ثبت نمیشود.")};
    QTest::newRow("users full") << 0 << 3000
                                << QStringList{QStringLiteral("⚠️ فهرست پرسنل دستگاه «ورودی اصلی» به ۱۰۰٪ ظرفیت "
                                                              "رسیده است (۳۰۰۰ از ۳۰۰۰).")};
}

void SyncAlertsTest::capacity_past_ninety_percent()
{
    QFETCH(int, records);
    QFETCH(int, users);
    QFETCH(QStringList, expected);
    SyncAlerts alerts;
    QSignalSpy notices(&alerts, &SyncAlerts::notice);
    TerminalSyncResult full = turn(true);
    full.records = records;
    full.records_cap = 100000;
    full.users = users;
    full.users_cap = 3000;
    alerts.observe(full);
    alerts.observe(full); // the next cycle finds it as full: not told again
    QCOMPARE(seen(notices), expected);
    // Emptied (a cleared log): told once that it is over; a turn that read no sizes changes nothing.
    TerminalSyncResult unread = turn(true);
    // The sizes are unset here. Taking them for an empty terminal would announce a recovery that
    // nobody has seen.
    alerts.observe(unread);
    QCOMPARE(notices.size(), expected.size());
    TerminalSyncResult emptied = full;
    emptied.records = 0;
    emptied.users = 0;
    alerts.observe(emptied);
    // Each alert is matched by one recovery: 1 * 2 = 2 for a full log or user list, and 0 where
    // nothing was told.
    QCOMPARE(notices.size(), expected.size() * 2);
    QVERIFY(!alerts.failing());
}

MOVRA_TEST_GUILESS_MAIN(SyncAlertsTest)
#include "test_sync_alerts.moc"
