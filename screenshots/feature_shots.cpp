// Screenshots of the status board, a terminal's history chart, a backup in progress and an exported
// attendance sheet. The window runs against the terminal and cloud simulators in this process, on
// loopback only; the history of the past 30 days is seeded (a demo has no past), the sync shown is
// a real manual run, the backup and the export go through the tools page's own buttons and Qt's
// file dialog. Run under a display (screenshots/take-features.sh starts Xvfb).
//   feature_shots <output folder>
#include "bridge/attendance_export.h"
#include "core/json_io.h"
#include "core/token_store.h"
#include "history/sync_history.h"
#include "screenshots/shot_support.h"
#include "shell/devices_page.h"
#include "shell/main.h"
#include "shell/sync_status_board.h"
#include "tests/bridge/xlsx_reader.h"
#include "tools/cloud-simulator/cloud_simulator.h"
#include "tools/terminal-simulator/terminal_simulator.h"
#include "ui/progress_panel.h"
#include "workspace/device_tools_page.h"
#include "workspace/hands_drawing.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace movra;
using namespace movra::shots;

namespace {

bool save(QWidget *widget, const QString &path)
{
    // grab() renders the widget itself rather than copying the screen, so a window lying over it
    // does not show in the picture.
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
    return ok;
}

// Answers the next file dialog with `path`, as the operator would.
void answer_file_dialog(const QString &path)
{
    // Has to be armed before the click that opens the dialog, because a modal dialog holds up the
    // caller while its own event loop keeps this timer firing. The timer has no parent: it looks
    // every 100 ms and deletes itself once it has answered.
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, path] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialog->selectFile(path);
        // Called by name because accept() is protected in QFileDialog, and queued so that the
        // dialog closes after this callback has returned.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        poll->deleteLater();
    });
    poll->start(100);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: feature_shots <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QTemporaryDir data;
    qputenv("APPDATA", QFile::encodeName(data.path()));
    const QString app_dir = QDir(data.path()).filePath(QStringLiteral("Movra Manager"));
    QDir().mkpath(app_dir);

    sim::TerminalSimulator entrance(demo_terminal(0));
    if (!entrance.start())
        qFatal("terminal simulator did not start");
    entrance.generate_attendance(3000, QDateTime::currentDateTime().addDays(-6), 180);
    sim::CloudSimulator cloud(QStringLiteral("demo-token"));
    cloud.start();

    Json config = Json::object();
    config["devices"] = Json::array({shot_device("ورودی اصلی", entrance.port()), shot_device("درب پارکینگ", 1)});
    config["server"] = Json{{"url", to_std(cloud.base_url())}};
    config["sync"] = Json{{"enabled", false}, {"interval_minutes", 30}, {"set_time", false}, {"cloud_commands", false}};
    write_file_whole(QDir(app_dir).filePath(QStringLiteral("movra_config.json")),
                     QByteArray::fromStdString(config.dump(2)));

    // The past 30 days, as a month of periodic runs would have left them.
    {
        SyncHistory history(QDir(app_dir).filePath(QStringLiteral("bridge.sqlite3")));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int day = 29; day >= 1; --day) {
            for (int run = 0; run < 3; ++run) {
                SyncCycleRecord r;
                r.terminal = TerminalKey{QStringLiteral("127.0.0.1"), entrance.port()};
                r.name = QStringLiteral("ورودی اصلی");
                r.serial = QStringLiteral("MOVRA-DEMO-01");
                r.started = now.addDays(-day).addSecs(run * 3 * 3600);
                r.ended = r.started.addSecs(4 + run);
                r.reachable = true;
                const bool weekend = r.started.toLocalTime().date().dayOfWeek() == 5;
                r.punches_read = r.punches_sent = weekend ? 3 : 40 + (day * 37 + run * 11) % 60;
                r.clock_step = ClockStepOutcome::ok;
                r.outcome = SyncOutcome::ok;
                if (day == 12 && run == 1) {
                    r.reachable = false;
                    r.punches_read = r.punches_sent = 0;
                    r.outcome = SyncOutcome::failed;
                    r.message = QStringLiteral("❌ [ورودی اصلی] خطا: اتصال به دستگاه برقرار نشد");
                }
                history.insert(r);
                SyncCycleRecord p = r;
                p.terminal.port = 1;
                p.name = QStringLiteral("درب پارکینگ");
                p.reachable = false;
                p.punches_read = p.punches_sent = 0;
                p.outcome = SyncOutcome::failed;
                p.message = QStringLiteral("❌ [درب پارکینگ] خطا: اتصال به دستگاه برقرار نشد");
                history.insert(p);
            }
        }
    }

    ShellOptions options;
    options.tokens = std::make_shared<MemoryTokens>();
    options.cloud_base_url = cloud.base_url();
    options.sync_limits.terminal_timeout_s = 3;
    MovraApp window(options);
    window.resize(1320, 860);
    window.show();
    settle(1500);

    // A real manual run: today's row of the board and of the chart.
    window.manual_sync();
    if (!wait_for([&] { return window.manual_sync_worker() && window.manual_sync_worker()->isFinished(); }))
        qFatal("manual sync did not end");
    settle(500);
    window.navigate(0);
    settle(500);
    // The board sits below the devices table, which keeps room for eight rows: scroll to it.
    window.content_area()->ensureWidgetVisible(window.devices()->status_board(), 0, 0);
    settle(300);
    bool ok = save(&window, QDir(out).filePath(QStringLiteral("status-board.png")));
    window.content_area()->ensureWidgetVisible(window.devices()->table(), 0, 0);

    SyncHistoryWindow *history = window.devices()->status_board()->open_history(0);
    history->resize(1100, 720);
    settle(800);
    ok &= save(history, QDir(out).filePath(QStringLiteral("history-chart.png")));
    history->close();

    // A backup of a slow terminal, caught while it reads.
    window.navigate(2);
    auto *tools = qobject_cast<DeviceToolsPage *>(window.tools_page());
    auto *tools_progress = tools->findChild<ProgressPanel *>();
    entrance.set_reply_delay_ms(250);
    answer_file_dialog(QDir(data.path()).filePath(QStringLiteral("backup.json")));
    named<QPushButton>(*tools, "backup_button")->click();
    if (!wait_for([&] {
            return tools_progress->step_label->text() == QStringLiteral("اثر انگشتها خوانده شد؛ خواندن ترددها");
        }))
        qFatal("backup progress not shown");
    settle(300);
    ok &= save(&window, QDir(out).filePath(QStringLiteral("backup-progress.png")));
    wait_for([&] { return tools->workers().isEmpty(); });
    entrance.set_reply_delay_ms(0);

    // The exported sheet, read back from the written workbook.
    const QString sheet_path = QDir(data.path()).filePath(QStringLiteral("attendance.xlsx"));
    answer_file_dialog(sheet_path);
    named<QPushButton>(*tools, "attendance_button")->click();
    wait_for([&] { return tools->workers().isEmpty() && QFile::exists(sheet_path); });
    XlsxReader book(sheet_path);
    QTableWidget sheet(16, 9);
    sheet.setLayoutDirection(Qt::RightToLeft);
    sheet.setWindowTitle(QStringLiteral("attendance.xlsx"));
    QStringList letters;
    for (char c = 'A'; c <= 'I'; ++c)
        letters << QString(QChar::fromLatin1(c));
    sheet.setHorizontalHeaderLabels(letters);
    for (int row = 0; row < 16; ++row)
        for (int column = 0; column < 9; ++column) {
            const XlsxCell c = book.cell(letters[column] + QString::number(row + 1));
            QString text = c.value;
            if (column == 4 && row > 0 && c.type.isEmpty()) // a date cell: days since 1899-12-30
                text = QDate(1899, 12, 30).addDays(qint64(c.value.toDouble())).toString(QStringLiteral("yyyy-MM-dd"));
            auto *item = new QTableWidgetItem(text);
            if (row == 0) {
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
            }
            sheet.setItem(row, column, item);
        }
    sheet.resizeColumnsToContents();
    sheet.resize(1180, 560);
    sheet.show();
    settle(500);
    ok &= save(&sheet, QDir(out).filePath(QStringLiteral("exported-sheet.png")));

    // The fingerprint slots' drawing, three fingers enrolled.
    HandsDrawing hands;
    hands.set_enrolled({1, 3, 6});
    hands.resize(300, 150);
    hands.show();
    settle(300);
    ok &= save(&hands, QDir(out).filePath(QStringLiteral("hands.png")));

    window.quit_app();
    return ok ? 0 : 1;
}
