// The status board and the history window over a history with known cycles.
#include "core/progress.h"
#include "core/relative_time.h"
#include "history/sync_history.h"
#include "shell/sync_status_board.h"
#include "tests/support/test_main.h"
#include "ui/jalali_date.h"

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QtCharts/QBarSet>

using namespace movra;

namespace {

// Inserts hand-made sync cycles into a history in a temporary directory and checks the texts,
// buttons and daily totals that the status board and the history window show for them. Cycles go
// in before the refresh or open that should display them, because the views read the history at
// that moment. Terminals are told apart by address and port together, so several tests put rows on
// a neighbouring port to catch a mix-up. This fixed instant is the clock of the history and of the
// board in three tests, which keeps relative texts such as "ten minutes ago" exact.
const QDateTime now = QDateTime(QDate(2026, 12, 21), QTime(12, 0), Qt::UTC);

// Reachability and the clock step are derived from the outcome, so a failed cycle also counts as
// unreachable. Every cycle lasts 20 seconds, the value the duration column is checked against.
SyncCycleRecord cycle(int port, const QDateTime &ended, SyncOutcome outcome, int sent, const QString &message = {})
{
    SyncCycleRecord r;
    r.terminal.ip = QStringLiteral("10.0.0.5");
    r.terminal.port = port;
    r.name = QStringLiteral("انبار");
    r.started = ended.addSecs(-20);
    r.ended = ended;
    r.reachable = outcome == SyncOutcome::ok;
    r.punches_read = sent;
    r.punches_sent = sent;
    r.clock_step = outcome == SyncOutcome::ok ? ClockStepOutcome::ok : ClockStepOutcome::skipped;
    r.outcome = outcome;
    r.message = message;
    return r;
}

// Both entries share one address and differ only in port, so a lookup by address alone would show
// one terminal's rows for the other.
Json devices()
{
    return Json::array({Json{{"name", "انبار"}, {"ip", "10.0.0.5"}, {"port", 4370}},
                        Json{{"name", "دفتر"}, {"ip", "10.0.0.5"}, {"port", 4371}}});
}

} // namespace

class SyncStatusBoardTest : public QObject {
    Q_OBJECT
private slots:
    void board_shows_last_attempt_success_and_error();
    void history_window_lists_cycles_and_draws_days();
    void board_without_history_says_so();
    void second_open_raises_the_terminal_window();
    void port_stored_as_text_finds_its_rows();
};

void SyncStatusBoardTest::board_shows_last_attempt_success_and_error()
{
    QTemporaryDir dir;
    auto history = std::make_shared<SyncHistory>(dir.filePath("bridge.sqlite3"), 15000, [] { return now; });
    history->insert(cycle(4370, now.addSecs(-3 * 3600), SyncOutcome::ok, 1200));
    history->insert(
        cycle(4370, now.addSecs(-600), SyncOutcome::failed, 0, QStringLiteral("❌ [انبار] خطا: اتصال برقرار نشد")));
    SyncStatusBoard board(history, nullptr, [] { return now; });
    board.refresh(devices());
    QCOMPARE(board.table->rowCount(), 2);
    QCOMPARE(board.table->item(0, 0)->text(), QStringLiteral("انبار"));
    // State and error come from the newest attempt, which failed, while the success time and count
    // below still come from the older successful cycle.
    QCOMPARE(board.table->item(0, 1)->text(), QStringLiteral("در دسترس نبود"));
    QCOMPARE(board.table->item(0, 2)->text(),
             jalali_timestamp(now.addSecs(-3 * 3600).toLocalTime()) + QStringLiteral(" (۳ ساعت پیش)"));
    QCOMPARE(board.table->item(0, 3)->text(), QStringLiteral("۱٬۲۰۰"));
    // The stored message begins with a cross mark; the cell drops it and puts the age in front,
    // 600 seconds giving ten minutes.
    QCOMPARE(board.table->item(0, 4)->text(), QStringLiteral("۱۰ دقیقه پیش: [انبار] خطا: اتصال برقرار نشد"));
    // Same address, other port: its own terminal, never synced.
    QCOMPARE(board.table->item(1, 1)->text(), QStringLiteral("هنوز همگامسازی نشده"));
    QCOMPARE(board.table->item(1, 2)->text(), QStringLiteral("—"));
    QVERIFY(qobject_cast<QPushButton *>(board.table->cellWidget(1, 5))->isEnabled());
}

void SyncStatusBoardTest::history_window_lists_cycles_and_draws_days()
{
    QTemporaryDir dir;
    // The window is passed no clock, unlike the board, so the rows are placed around the real
    // current date. Noon keeps cycles a minute apart on the same local day.
    const QDateTime local_noon(QDate::currentDate(), QTime(12, 0));
    auto history = std::make_shared<SyncHistory>(dir.filePath("bridge.sqlite3"), 15000,
                                                 [local_noon] { return local_noon.toUTC(); });
    // These two cycles fall on one local day, so their bar must show 30 + 12 = 42.
    history->insert(cycle(4370, local_noon.addDays(-2).toUTC(), SyncOutcome::ok, 30));
    history->insert(cycle(4370, local_noon.addDays(-2).addSecs(60).toUTC(), SyncOutcome::ok, 12));
    // A row written before the counts were Persian, and a failure that quotes an address.
    history->insert(
        cycle(4370, local_noon.toUTC(), SyncOutcome::ok, 5, QStringLiteral("✅ ارسال موفق 5 رکورد برای 12 کاربر")));
    history->insert(
        cycle(4370, local_noon.addDays(-40).toUTC(), SyncOutcome::ok, 99,
              QStringLiteral("❌ [انبار] دستگاه 127.0.0.1:4370 پاسخ نداد\r\n\u202Eok"))); // outside the chart
    history->insert(cycle(4371, local_noon.toUTC(), SyncOutcome::ok, 700));              // another terminal
    SyncHistoryWindow window(history, devices()[0]);
    QCOMPARE(window.cycles->rowCount(), 4);
    // Rows run from newest to oldest: today's cycle is row 0 and the one from 40 days ago is row
    // 3.
    QCOMPARE(window.cycles->item(0, 4)->text(), QStringLiteral("۵"));
    QCOMPARE(window.cycles->item(0, 1)->text(), QStringLiteral("۲۰"));
    QCOMPARE(window.cycles->item(0, 5)->text(), QStringLiteral("تنظیم شد"));
    QCOMPARE(window.cycles->item(0, 7)->text(), QStringLiteral("✅ ارسال موفق ۵ رکورد برای ۱۲ کاربر"));
    // The line break becomes a space, the direction override is spelled out as visible text, and
    // the left-to-right pieces are wrapped in isolates so that they cannot reorder the Persian
    // around them.
    QCOMPARE(window.cycles->item(3, 7)->text(),
             QStringLiteral("[انبار] دستگاه \u2066127.0.0.1:4370\u2069 پاسخ نداد \u2066<U+202E>ok\u2069"));
    QCOMPARE(window.sent_per_day->count(), 30);
    // The last of the 30 bars is today, so index 27 is two days ago.
    QCOMPARE(window.sent_per_day->at(29), 5.0);
    QCOMPARE(window.sent_per_day->at(27), 42.0);
    double total = 0;
    for (int i = 0; i < 30; ++i)
        total += window.sent_per_day->at(i);
    // 5 + 42 = 47: neither the 99 punches outside the chart nor the other terminal's 700 are
    // counted.
    QCOMPARE(total, 47.0);
}

void SyncStatusBoardTest::board_without_history_says_so()
{
    SyncStatusBoard board(nullptr);
    board.refresh(devices());
    QCOMPARE(board.table->rowCount(), 2);
    // The test never shows the board, so isVisible() would be false in any case; isHidden() tells
    // whether the note itself was hidden.
    QVERIFY(!board.note->isHidden());
    QVERIFY(!qobject_cast<QPushButton *>(board.table->cellWidget(0, 5))->isEnabled());
    QVERIFY(!board.open_history(0));
}

void SyncStatusBoardTest::second_open_raises_the_terminal_window()
{
    QTemporaryDir dir;
    auto history = std::make_shared<SyncHistory>(dir.filePath("bridge.sqlite3"), 15000, [] { return now; });
    history->insert(cycle(4370, now.addSecs(-600), SyncOutcome::ok, 3));
    SyncStatusBoard board(history, nullptr, [] { return now; });
    board.refresh(devices());
    // QPointer turns null when the window is destroyed, which the check after close() relies on.
    QPointer<SyncHistoryWindow> first = board.open_history(0);
    QVERIFY(first);
    QCOMPARE(first->cycles->rowCount(), 1);
    history->insert(cycle(4370, now.addSecs(-60), SyncOutcome::ok, 4));
    // The same terminal: one window, read again; the other port is another terminal's window.
    QCOMPARE(board.open_history(0), first.data());
    QCOMPARE(first->cycles->rowCount(), 2);
    QPointer<SyncHistoryWindow> other = board.open_history(1);
    QVERIFY(other && other != first);
    QCOMPARE(other->cycles->rowCount(), 0);
    first->close();
    // The window is deleted through the event loop after close(), so the check has to wait while
    // events are processed.
    QTRY_VERIFY(!first);
    QPointer<SyncHistoryWindow> again = board.open_history(0);
    QVERIFY(again);
    QCOMPARE(again->cycles->rowCount(), 2);
    again->close();
    other->close();
}

// The sync worker keys a terminal by the configuration's port rule (a whole number, also as
// text); the board and the history window find its rows by the same rule.
void SyncStatusBoardTest::port_stored_as_text_finds_its_rows()
{
    QTemporaryDir dir;
    auto history = std::make_shared<SyncHistory>(dir.filePath("bridge.sqlite3"), 15000, [] { return now; });
    history->insert(cycle(4370, now.addSecs(-600), SyncOutcome::ok, 3));
    history->insert(cycle(4371, now.addSecs(-60), SyncOutcome::ok, 700));
    SyncStatusBoard board(history, nullptr, [] { return now; });
    // The port is a JSON string here. The 3 punches on port 4370 would appear if the lookup fell
    // back to another port.
    board.refresh(Json::array({Json{{"name", "دفتر"}, {"ip", "10.0.0.5"}, {"port", "4371"}}}));
    QCOMPARE(board.table->item(0, 3)->text(), QStringLiteral("۷۰۰"));
    QPointer<SyncHistoryWindow> window = board.open_history(0);
    QVERIFY(window);
    QCOMPARE(window->cycles->rowCount(), 1);
    QCOMPARE(window->cycles->item(0, 4)->text(), QStringLiteral("۷۰۰"));
    window->close();
}

// Widgets need a QApplication, which this macro creates, unlike its guiless counterpart.
MOVRA_TEST_MAIN(SyncStatusBoardTest)
#include "test_sync_status_board.moc"
