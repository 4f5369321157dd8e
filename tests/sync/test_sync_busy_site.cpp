// A sync cycle at a busy site on a slow link: replies 250 ms late, 400 punches on the terminal and
// a person punching every 0.5 s while the cycles run. The log grows between the count and the data
// of every read; every cycle must still upload.
#include "core/persian_digits.h"
#include "sync/sync_worker.h"
#include "tests/support/test_main.h"
#include "tests/terminal-simulator/strict_check.h"
#include "tools/cloud-simulator/cloud_simulator.h"
#include "tools/terminal-simulator/terminal_simulator.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace movra;

// Runs ten one-shot sync cycles in a row against a simulated terminal and a simulated cloud that
// both live in this process. The terminal keeps adding punches meanwhile, so each new worker meets
// a longer log than the one before. The worker's log lines are the evidence: a cycle counts as
// uploaded when it logs one success line and no failure line, and the record count is read back
// out of that line. Cycles that do not upload are gathered and reported after the last one, so the
// first does not hide the others.
class SyncBusySiteTest : public QObject {
    Q_OBJECT

private slots:
    void every_cycle_uploads_while_people_punch()
    {
        QTemporaryDir data_dir;
        QVERIFY(data_dir.isValid());
        qputenv("APPDATA", data_dir.path().toUtf8());
        const QString token = QStringLiteral("org-token");
        sim::CloudSimulator cloud(token);
        cloud.start();
        sim_test::StrictTerminal terminal(
            new sim::TerminalSimulator(Json{{"options", {{"~SerialNumber", "BUSY400"}}},
                                            {"users", Json::array({{{"uid", 1}, {"user_id", "7"}, {"name", "علی"}},
                                                                   {{"uid", 2}, {"user_id", "3"}, {"name", "مریم"}}})},
                                            {"attendance", Json::array()},
                                            {"behaviour", {{"reply_delay_ms", 250}}}}));
        terminal->generate_attendance(400, QDateTime(QDate(2024, 3, 1), QTime(8, 0)), 60);
        QVERIFY(terminal->start());
        terminal->set_punch_every_ms(500);
        cloud.set_time(QStringLiteral("BUSY400"), QStringLiteral("2024-03-01 08:30:00"));
        const Json config{{"devices", Json::array({{{"name", "شعبه"},
                                                    {"ip", "127.0.0.1"},
                                                    {"port", terminal->port()},
                                                    {"password", 0},
                                                    {"enabled", true}}})},
                          {"server", {{"url", "http://192.0.2.1"}, {"token", to_std(token)}}},
                          {"sync", {{"enabled", false}, {"interval_minutes", 10}}}};
        SyncLimits limits;
        limits.terminal_timeout_s = 10;
        limits.upload_connect_s = 5;
        limits.upload_read_s = 10;
        limits.clock = ClockLimits{10, 5, 10};
        const int cycles = 10;
        int uploaded = 0;
        int last_count = 0;
        QStringList failures;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            SyncWorker w(config, true, cloud.base_url(), limits);
            QStringList lines;
            // ctx is declared after lines, so at the end of each pass it goes first and takes the
            // connection with it before the list the lambda writes to is gone.
            QObject ctx;
            QObject::connect(&w, &SyncWorker::log_signal, &ctx, [&](const QString &l) { lines << l; });
            QSignalSpy finished(&w, &QThread::finished);
            w.start();
            QVERIFY(w.wait(120000));
            // wait() runs no event loop, so the worker's lines are still queued for this thread;
            // without this call the list would be empty below.
            QCoreApplication::sendPostedEvents();
            const QStringList sent = lines.filter(QStringLiteral("✅ ارسال موفق "));
            if (sent.size() == 1 && lines.filter(QStringLiteral("❌")).isEmpty()) {
                ++uploaded;
                // Field 3 between the spaces is the count: in "✅ ارسال موفق ۴۰۰ رکورد" the fields
                // are ✅, ارسال, موفق and ۴۰۰, which becomes 400 once its digits are ASCII.
                const int count = movra::ascii_digits(sent.first().section(QLatin1Char(' '), 3, 3)).toInt();
                // The log grows from cycle to cycle, so an upload smaller than the previous one,
                // or than the 400 punches laid down first, has lost records.
                QVERIFY2(count >= qMax(400, last_count), qPrintable(sent.first()));
                last_count = count;
            } else {
                failures << lines.filter(QStringLiteral("❌"));
            }
        }
        qInfo("%d of %d cycles uploaded at 250 ms reply delay with a punch every 0.5 s", uploaded, cycles);
        QVERIFY2(uploaded == cycles, qPrintable(failures.join(QLatin1Char('\n'))));
        QVERIFY(terminal->attendance_count() > last_count - 1);
    }
};

MOVRA_TEST_GUILESS_MAIN(SyncBusySiteTest)
#include "test_sync_busy_site.moc"
