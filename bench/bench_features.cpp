// Figures for the operator-facing stores: attendance export of a large log, and the sync history
// at its 90-day bound (10 terminals, a cycle every 10 minutes). The last line is one JSON object
// with the figures.
#include "bridge/attendance_export.h"
#include "history/sync_history.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <sqlite3.h>

using namespace movra;

// Builds synthetic punches, times their export to XLSX and CSV, then times a sync history that is
// already full. The history object is created first, because the bulk fill through a second, raw
// SQLite connection needs tables that nothing here creates. The fill is committed and closed
// before any timed call on the history. One timer is restarted before each step and read before
// that step's line is printed, so printing is not measured.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;

    const int punches = 20000;
    std::vector<Punch> records;
    records.reserve(punches);
    PersonnelNames names;
    for (int i = 0; i < punches; ++i) {
        // Codes run from 0000 to 0299 and repeat, so 20,000 punches share 300 names; inserting a
        // repeated code just replaces its entry.
        const QString code = QStringLiteral("%1").arg(i % 300, 4, 10, QLatin1Char('0'));
        names.insert(code, QStringLiteral("پرسنل شمارهٔ %1").arg(i % 300));
        // Punches are 1,300 s apart, so the 20,000 of them span about 300 days.
        const QDateTime t = QDateTime(QDate(2026, 1, 1), QTime(7, 0)).addSecs(qint64(i) * 1300);
        Punch p;
        p.user_id = code;
        p.timestamp = t.toString("yyyy-MM-dd HH:mm:ss");
        p.status = 1;
        p.punch = i % 2;
        p.serial_number = QStringLiteral("CKJ1234567");
        p.device_ip = QStringLiteral("10.0.0.5");
        p.device_name = QStringLiteral("درب اصلی");
        records.push_back(p);
    }
    QElapsedTimer timer;
    timer.start();
    write_attendance_xlsx(dir.filePath("a.xlsx"), records, names);
    const qint64 xlsx_ms = timer.elapsed();
    std::printf("xlsx export, %d punches: %lld ms, %lld bytes\n", punches, xlsx_ms,
                QFileInfo(dir.filePath("a.xlsx")).size());
    timer.restart();
    write_attendance_csv(dir.filePath("a.csv"), records, names);
    const qint64 csv_ms = timer.elapsed();
    std::printf("csv export, %d punches: %lld ms, %lld bytes\n", punches, csv_ms,
                QFileInfo(dir.filePath("a.csv")).size());

    // History at its bound: 10 terminals × 144 cycles a day × 90 days, filled in one transaction.
    const QString path = dir.filePath("bridge.sqlite3");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The clock passed in returns the fixed `now`, so the history's idea of the present does not
    // move during the run and matches the seeded timestamps below.
    SyncHistory history(path, 15000, [&] { return now; });
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO sync_cycles (ip, port, name, serial, started_ms, ended_ms, reachable, "
                       "punches_read, punches_sent, clock_step, outcome, message) VALUES "
                       "(?1, 4370, 'd', 's', ?2, ?3, 1, 100, 3, 'ok', 'ok', '')",
                       -1, &st, nullptr);
    int rows = 0;
    // Each terminal gets 144 * 90 - 1 = 12,959 rows, 129,590 in all, written directly instead of
    // through history.insert.
    for (int t = 0; t < 10; ++t) {
        const QByteArray ip = QStringLiteral("10.0.0.%1").arg(t + 1).toUtf8();
        for (int c = 0; c < 144 * 90 - 1; ++c) {
            // Cycles step back 600 s at a time: c = 0 starts 10 minutes before `now`, and the
            // last, c = 12,958, starts 7,775,400 s before it, 10 minutes short of 90 days. The
            // seeded rows thus stay just inside the bound.
            const qint64 start = now.addSecs(-qint64(c + 1) * 600).toMSecsSinceEpoch();
            sqlite3_bind_text(st, 1, ip.constData(), ip.size(), SQLITE_TRANSIENT);
            sqlite3_bind_int64(st, 2, start);
            sqlite3_bind_int64(st, 3, start + 12000);
            sqlite3_step(st);
            // A stepped statement must be reset before its parameters can be bound again for the
            // next row.
            sqlite3_reset(st);
            ++rows;
        }
    }
    // An unfinalized statement would make sqlite3_close refuse to close the connection.
    sqlite3_finalize(st);
    // The raw inserts touched only sync_cycles, so the terminals are registered here, one row per
    // distinct address and port.
    sqlite3_exec(db, "INSERT OR IGNORE INTO sync_terminals SELECT DISTINCT ip, port FROM sync_cycles", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);

    SyncCycleRecord r;
    r.terminal.ip = QStringLiteral("10.0.0.1");
    r.started = now;
    r.ended = now.addSecs(5);
    r.outcome = SyncOutcome::ok;
    const int inserts = 50;
    timer.restart();
    // The same record goes in 50 times; averaging over them gives a whole-millisecond timer a
    // resolution of 0.02 ms per insert.
    for (int i = 0; i < inserts; ++i)
        history.insert(r);
    const double insert_ms = double(timer.elapsed()) / inserts;
    std::printf("history insert with pruning, %d rows present: %.2f ms per cycle row\n", rows, insert_ms);
    timer.restart();
    const auto last = history.last_attempts();
    const qint64 last_attempts_ms = timer.elapsed();
    std::printf("history last_attempts (%zu terminals): %lld ms\n", last.size(), last_attempts_ms);
    timer.restart();
    // Two queries per terminal, 20 in all, reported as one total; their results are not used.
    for (int t = 0; t < 10; ++t) {
        const QString ip = QStringLiteral("10.0.0.%1").arg(t + 1);
        history.last_success({ip, 4370});
        history.last_error({ip, 4370});
    }
    const qint64 board_ms = timer.elapsed();
    std::printf("history board queries, 10 terminals: %lld ms\n", board_ms);
    timer.restart();
    history.cycles({QStringLiteral("10.0.0.1"), 4370}, 200);
    const auto days = history.punches_per_day({QStringLiteral("10.0.0.1"), 4370}, 30);
    const qint64 window_ms = timer.elapsed();
    std::printf("history window (200 cycles and 30-day chart): %lld ms\n", window_ms);
    std::printf("history file: %lld bytes\n", QFileInfo(path).size());
    std::printf("{\"xlsx_20k_ms\": %lld, \"csv_20k_ms\": %lld, \"history_insert_ms\": %.2f, "
                "\"history_last_attempts_ms\": %lld, \"history_board_ms\": %lld, \"history_window_ms\": %lld, "
                "\"history_file_bytes\": %lld}\n",
                xlsx_ms, csv_ms, insert_ms, last_attempts_ms, board_ms, window_ms, QFileInfo(path).size());
    // The exit code checks only that the chart has one entry for each of the 30 days asked for;
    // slow figures do not fail the run.
    return days.size() == 30 ? 0 : 1;
}
