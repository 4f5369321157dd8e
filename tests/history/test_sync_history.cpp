// The sync history store on a real SQLite file.
#include "core/errors.h"
#include "history/sync_history.h"
#include "tests/support/failures.h"
#include "tests/support/test_main.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <sqlite3.h>

using namespace movra;

namespace {

// Runs SyncHistory through its public calls against SQLite files in a temporary folder, with a
// time the tests set themselves, so weeks pass by assigning now_. The init step gives a test an
// empty path and puts the time back to base; records come from cycle() and go in through insert().
// Where a test must know what is stored, and not just what the store reports, raw_count() reads
// the table over a second connection. The failure test first damages, replaces or locks the file
// and then expects one kind of error text from the store's calls.
const QDateTime base = QDateTime(QDate(2026, 12, 21), QTime(8, 0), Qt::UTC);

SyncCycleRecord cycle(const QString &ip, const QDateTime &start, SyncOutcome outcome, int sent = 0,
                      const QString &message = QString())
{
    SyncCycleRecord r;
    r.terminal.ip = ip;
    r.terminal.port = 4370;
    r.name = QStringLiteral("درب اصلی");
    r.serial = QStringLiteral("SN-1");
    r.started = start;
    // The fixed 12 seconds show up again in the round trip: a start at base - 3600 s must come
    // back with an end at base - 3588 s.
    r.ended = start.addSecs(12);
    // A failed cycle counts as unreachable unless it sent something: failed with 0 sent gives
    // false, failed with 3 sent would give true, and busy or skipped give true.
    r.reachable = outcome != SyncOutcome::failed || sent > 0;
    // One more read than sent keeps the two counters different, so a store that swapped the
    // columns would be caught (40 sent, 41 read).
    r.punches_read = sent + 1;
    r.punches_sent = sent;
    r.clock_step = outcome == SyncOutcome::ok ? ClockStepOutcome::ok : ClockStepOutcome::skipped;
    r.outcome = outcome;
    r.message = message;
    return r;
}

int raw_count(const QString &path)
{
    // A separate connection sees committed rows alone, and sees them without the store's own
    // queries or filters in between.
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM sync_cycles", -1, &st, nullptr);
    // If the table is missing, prepare leaves st null, the step does not return a row and the
    // result is -1, which no expected count matches.
    const int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

} // namespace

class SyncHistoryTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void records_round_trip_and_queries();
    void keeps_ninety_days();
    void punches_per_day_data();
    void punches_per_day();
    void database_failure_is_operational_data();
    void database_failure_is_operational();

private:
    QTemporaryDir dir_;
    QString path_;
    // The current time as the store sees it. Assigning it moves the time for stores that already
    // exist, because clock() reads it at the moment of the call.
    QDateTime now_;
    SyncHistory::Clock clock()
    {
        // Captures the test object and not a copy of the time, so the object has to outlive the
        // stores, as it does for locals of a test function.
        return [this] { return now_; };
    }
};

void SyncHistoryTest::init()
{
    QVERIFY(dir_.isValid());
    // The function name carries no data tag, so the rows of a data-driven test share one path and
    // rely on the removal below.
    path_ = dir_.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QStringLiteral(".sqlite3"));
    // This removes files but not folders. The row that puts a folder at this path is the last of
    // its table, so no later row meets the folder.
    QFile::remove(path_);
    now_ = base;
}

void SyncHistoryTest::records_round_trip_and_queries()
{
    SyncHistory history(path_, 15000, clock());
    QVERIFY(history.last_attempts().empty());
    QVERIFY(!history.last_success({QStringLiteral("10.0.0.5"), 4370}));

    history.insert(cycle("10.0.0.5", base.addSecs(-3600), SyncOutcome::ok, 40));
    history.insert(cycle("10.0.0.5", base.addSecs(-1800), SyncOutcome::busy, 0, "دستگاه مشغول است"));
    history.insert(cycle("10.0.0.5", base.addSecs(-600), SyncOutcome::failed, 0, "اتصال برقرار نشد"));
    history.insert(cycle("10.0.0.6", base.addSecs(-300), SyncOutcome::ok, 7));
    SyncCycleRecord other_port = cycle("10.0.0.5", base.addSecs(-60), SyncOutcome::skipped);
    other_port.terminal.port = 4371;
    history.insert(other_port);

    // Terminals are keyed by address and port.
    const auto last = history.last_attempts();
    QCOMPARE(int(last.size()), 3);
    QCOMPARE(last[0].terminal.port, 4371);
    QCOMPARE(last[1].terminal.ip, QStringLiteral("10.0.0.6"));
    QCOMPARE(last[2].outcome, SyncOutcome::failed);
    QVERIFY(!last[2].reachable);

    const auto attempt = history.last_attempt({"10.0.0.5", 4370});
    QVERIFY(attempt);
    QCOMPARE(attempt->message, QStringLiteral("اتصال برقرار نشد"));

    // The last success lies behind the two later failures, with every field intact.
    const auto success = history.last_success({"10.0.0.5", 4370});
    QVERIFY(success);
    QCOMPARE(success->punches_sent, 40);
    QCOMPARE(success->punches_read, 41);
    QCOMPARE(success->name, QStringLiteral("درب اصلی"));
    QCOMPARE(success->serial, QStringLiteral("SN-1"));
    QCOMPARE(success->started, base.addSecs(-3600));
    QCOMPARE(success->ended, base.addSecs(-3588));
    // Comparing two QDateTime values compares instants and would pass for a local time too, so the
    // UTC spec is checked by itself.
    QCOMPARE(success->started.timeSpec(), Qt::UTC);
    QCOMPARE(success->clock_step, ClockStepOutcome::ok);

    QCOMPARE(history.last_error({"10.0.0.5", 4370})->outcome, SyncOutcome::failed);
    QVERIFY(!history.last_error({"10.0.0.6", 4370}));

    // The limit keeps the newest rows: of ok (-3600 s), busy (-1800 s) and failed (-600 s), the
    // last two remain, newest first.
    const auto rows = history.cycles({"10.0.0.5", 4370}, 2);
    QCOMPARE(int(rows.size()), 2);
    QCOMPARE(rows[0].outcome, SyncOutcome::failed);
    QCOMPARE(rows[1].outcome, SyncOutcome::busy);
    QCOMPARE(int(history.cycles({"10.0.0.5", 4370}).size()), 3);

    // The newer of a failure and a busy terminal is the last error.
    history.insert(cycle("10.0.0.6", base.addSecs(-200), SyncOutcome::failed, 0, "قطع"));
    history.insert(cycle("10.0.0.6", base.addSecs(-100), SyncOutcome::busy, 0, "مشغول"));
    QCOMPARE(history.last_error({"10.0.0.6", 4370})->message, QStringLiteral("مشغول"));
    QCOMPARE(history.last_error({"10.0.0.5", 4370})->message, QStringLiteral("اتصال برقرار نشد"));

    // Messages are bounded like the journal's results.
    history.insert(cycle("10.0.0.7", base, SyncOutcome::failed, 0, QString(5000, QLatin1Char('x'))));
    QCOMPARE(history.last_error({"10.0.0.7", 4370})->message.size(), 2000);
}

void SyncHistoryTest::keeps_ninety_days()
{
    {
        SyncHistory history(path_, 15000, clock());
        history.insert(cycle("10.0.0.5", base.addDays(-89), SyncOutcome::ok, 1));
        history.insert(cycle("10.0.0.5", base.addDays(-10), SyncOutcome::ok, 2));
        history.insert(cycle("10.0.0.5", base, SyncOutcome::ok, 3));
        history.insert(cycle("10.0.0.9", base.addDays(-89), SyncOutcome::failed));
        QCOMPARE(raw_count(path_), 4);
        QCOMPARE(int(history.last_attempts().size()), 2);

        // An insert two days later drops the row now older than 90 days.
        now_ = base.addDays(2);
        history.insert(cycle("10.0.0.5", now_, SyncOutcome::ok, 4));
        QCOMPARE(raw_count(path_), 3);
        // Rows run newest first, so back() is the oldest one left, from base - 10 days.
        QCOMPARE(history.cycles({"10.0.0.5", 4370}).back().punches_sent, 2);
        // A terminal whose every row has gone no longer shows on the board.
        const auto last = history.last_attempts();
        QCOMPARE(int(last.size()), 1);
        QCOMPARE(last[0].terminal.ip, QStringLiteral("10.0.0.5"));
        QVERIFY(!history.last_attempt({"10.0.0.9", 4370}));
    }
    // Opening the store prunes too, without any insert.
    now_ = base.addDays(81);
    SyncHistory reopened(path_, 15000, clock());
    QCOMPARE(raw_count(path_), 2);
    QCOMPARE(reopened.last_success({"10.0.0.5", 4370})->punches_sent, 4);
}

void SyncHistoryTest::punches_per_day_data()
{
    // Each row: cycle end times (local, UTC+03:30), punches sent each; the expected sums of the
    // last three days ending on 2026-12-21 local.
    QTest::addColumn<QList<QDateTime>>("ends");
    QTest::addColumn<QList<int>>("sent");
    QTest::addColumn<QList<int>>("expected");
    const QTimeZone zone(3 * 3600 + 1800);
    auto at = [&](int day, int h, int m, int s) { return QDateTime(QDate(2026, 12, day), QTime(h, m, s), zone); };
    QTest::newRow("one second before midnight counts for the day before")
        << QList<QDateTime>{at(20, 23, 59, 59), at(21, 0, 0, 0)} << QList<int>{5, 7} << QList<int>{0, 5, 7};
    QTest::newRow("sums of several cycles and terminals")
        << QList<QDateTime>{at(19, 9, 0, 0), at(19, 18, 0, 0), at(21, 1, 0, 0)} << QList<int>{3, 4, 10}
        << QList<int>{7, 0, 10};
    // 02:00 at +03:30 is 22:30 UTC on the 20th, so grouping by UTC date would give 0, 9, 0.
    QTest::newRow("a local morning that is the day before in UTC")
        << QList<QDateTime>{at(21, 2, 0, 0)} << QList<int>{9} << QList<int>{0, 0, 9};
    QTest::newRow("older than the window is left out")
        << QList<QDateTime>{at(18, 23, 59, 59), at(19, 0, 0, 0)} << QList<int>{100, 1} << QList<int>{1, 0, 0};
}

void SyncHistoryTest::punches_per_day()
{
    QFETCH(QList<QDateTime>, ends);
    QFETCH(QList<int>, sent);
    QFETCH(QList<int>, expected);
    const QTimeZone zone(3 * 3600 + 1800);
    now_ = QDateTime(QDate(2026, 12, 21), QTime(10, 0), zone);
    SyncHistory history(path_, 15000, clock());
    for (int i = 0; i < ends.size(); ++i) {
        SyncCycleRecord r = cycle(i % 2 ? "10.0.0.6" : "10.0.0.5", ends[i].addSecs(-30), SyncOutcome::ok, sent[i]);
        // Replaces the end that cycle() derived. In the midnight row the second cycle starts at
        // 23:59:30 on the 20th and ends at 00:00:00 on the 21st, so counting by start would give
        // 0, 12, 0.
        r.ended = ends[i];
        history.insert(r);
    }
    // An empty address with port 0 stands for all terminals together. Days without a cycle still
    // appear, with 0, oldest day first.
    const auto days = history.punches_per_day({QString(), 0}, 3, zone);
    QCOMPARE(int(days.size()), 3);
    QCOMPARE(days.front().first, QDate(2026, 12, 19));
    QCOMPARE(days.back().first, QDate(2026, 12, 21));
    QList<int> sums;
    for (const auto &d : days)
        sums << d.second;
    QCOMPARE(sums, expected);

    // One terminal's share only.
    int own = 0;
    for (const auto &d : history.punches_per_day({"10.0.0.5", 4370}, 3, zone))
        own += d.second;
    int expected_own = 0;
    for (int i = 0; i < ends.size(); i += 2)
        expected_own += ends[i].date() >= QDate(2026, 12, 19) ? sent[i] : 0;
    QCOMPARE(own, expected_own);
}

void SyncHistoryTest::database_failure_is_operational_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("not a database") << "corrupt";
    QTest::newRow("locked by another connection") << "locked";
    QTest::newRow("a folder in the file's place") << "folder";
}

void SyncHistoryTest::database_failure_is_operational()
{
    QFETCH(QString, damage);
    sqlite3 *holder = nullptr;
    std::optional<SyncHistory> healthy;
    if (damage == "corrupt") {
        QFile f(path_);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, '\x5a'));
    } else if (damage == "folder") {
        QVERIFY(QDir(dir_.path()).mkpath(path_));
    } else {
        // The store is opened and filled before the lock is taken, so this row tests calls on a
        // working store, whereas the other two test opening.
        healthy.emplace(path_, 50, clock());
        healthy->insert(cycle("10.0.0.5", base, SyncOutcome::ok, 1));
        QCOMPARE(sqlite3_open(path_.toUtf8().constData(), &holder), SQLITE_OK);
        // The lock is expected to stop reads as well as writes, which is why last_attempts() below
        // must fail too.
        QCOMPARE(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }

    auto expect_database_failure = [&](const std::function<void()> &operation) {
        const QString got = outcome(operation);
        // The checking macro returns from this lambda alone, so after a mismatch the test is
        // marked failed but goes on to release the lock.
        QVERIFY2(got.startsWith(QStringLiteral("operational: خطای پایگاه دادهٔ تاریخچهٔ همگامسازی")), qPrintable(got));
    };
    if (healthy) {
        expect_database_failure([&] { healthy->insert(cycle("10.0.0.5", base, SyncOutcome::ok, 2)); });
        expect_database_failure([&] { healthy->last_attempts(); });
        // The lock has to be gone before the checks below, since they read and write through the
        // same store.
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        // Nothing was lost or half written, and the store works again once the lock is gone.
        QCOMPARE(int(healthy->cycles({"10.0.0.5", 4370}).size()), 1);
        healthy->insert(cycle("10.0.0.5", base, SyncOutcome::ok, 2));
        QCOMPARE(int(healthy->cycles({"10.0.0.5", 4370}).size()), 2);
    } else {
        expect_database_failure([&] { SyncHistory(path_, 50, clock()); });
    }
#ifdef Q_OS_LINUX
    // A failed open leaves no handle on the file (on Windows one would keep it locked).
    const QString file = QFileInfo(path_).canonicalFilePath();
    // Entries here are links to the open files. The check covers the locked row too, where healthy
    // is still in scope, so it demands that the store keep no descriptor open between calls. An
    // empty canonical path means that nothing exists there, and the check passes.
    for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files))
        QVERIFY2(file.isEmpty() || fd.symLinkTarget() != file, qPrintable(fd.filePath()));
#endif
}

MOVRA_TEST_GUILESS_MAIN(SyncHistoryTest)
#include "test_sync_history.moc"
