// Screenshots of the operator flows: the add-person dialog keeping a refused entry, the profile's
// attendance columns, the alerts (the status board's marks and the tray icon while a sync
// fails), and a slow read with its counts and after its cancel (the sync page and a profile),
// each at 1366 x 768 and at the window's minimum, 1080 x 720. The terminal and cloud
// simulators run in this process on loopback; the cloud refuses the token the program holds and
// the terminal's log is nearly full, so a real manual sync raises both alerts. Run under a
// display (screenshots/take-operator.sh starts Xvfb).
//   operator_shots <output folder>
#include "core/json_io.h"
#include "core/token_store.h"
#include "screenshots/shot_support.h"
#include "shell/devices_page.h"
#include "shell/main.h"
#include "shell/sync_alerts.h"
#include "shell/sync_status_board.h"
#include "tools/cloud-simulator/cloud_simulator.h"
#include "tools/terminal-simulator/terminal_simulator.h"
#include "ui/progress_panel.h"
#include "workspace/personnel_dialog.h"
#include "workspace/personnel_page.h"
#include "workspace/personnel_profile.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace movra;
using namespace movra::shots;

namespace {

bool save_image(const QImage &image, const QString &path)
{
    const bool ok = image.save(path);
    std::printf("%s %s (%dx%d)\n", ok ? "saved" : "FAILED", qPrintable(path), image.width(), image.height());
    return ok;
}

// The screen where the window is, cut to the window: a dialog above it shows too.
bool save_screen(QWidget *window, const QString &path)
{
    const QRect area = window->frameGeometry();
    const QPixmap screen = window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    return save_image(screen.toImage(), path);
}

// The first demo terminal, without its live punches: the shots want a still list.
Json demo_terminal()
{
    Json terminal = shots::demo_terminal(0);
    terminal.erase("live_punch_seconds");
    return terminal;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: operator_shots <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QTemporaryDir data;
    qputenv("APPDATA", QFile::encodeName(data.path()));
    const QString app_dir = QDir(data.path()).filePath(QStringLiteral("Movra Manager"));
    QDir().mkpath(app_dir);

    sim::TerminalSimulator entrance(demo_terminal());
    if (!entrance.start())
        qFatal("terminal simulator did not start");
    // A log at 95 % of what the terminal holds.
    entrance.set_capacities(3000, 3000, entrance.attendance_count() * 100 / 95, 0);
    sim::CloudSimulator cloud(QStringLiteral("demo-token")); // not the token the program holds
    cloud.start();

    Json config = Json::object();
    config["devices"] = Json::array({shot_device("ورودی اصلی", entrance.port()), shot_device("انبار مرکزی", 1, false)});
    config["server"] = Json{{"url", to_std(cloud.base_url())}};
    config["sync"] = Json{{"enabled", false}, {"interval_minutes", 30}, {"set_time", false}, {"cloud_commands", false}};
    write_file_whole(QDir(app_dir).filePath(QStringLiteral("movra_config.json")),
                     QByteArray::fromStdString(config.dump(2)));

    ShellOptions options;
    options.tokens = std::make_shared<MemoryTokens>(QStringLiteral("an-old-token"));
    options.cloud_base_url = cloud.base_url();
    options.sync_limits.terminal_timeout_s = 3;
    MovraApp window(options);
    window.move(0, 0);
    window.show();
    settle(1500);
    wait_for([&] { return window.background_idle(); });

    // The alerts come from a real run: the token refused, the log nearly full.
    window.manual_sync();
    if (!wait_for([&] { return window.manual_sync_worker() && window.manual_sync_worker()->isFinished(); }))
        qFatal("manual sync did not end");
    if (!wait_for([&] { return window.sync_alerts()->failing(); }, 10000))
        qFatal("no alert raised");
    settle(500);

    auto *personnel = qobject_cast<PersonnelPage *>(window.personnel_page());
    auto *personnel_devices = named<QComboBox>(*personnel, "devices");
    auto *personnel_output = named<QPlainTextEdit>(*personnel, "output");
    auto *personnel_progress = personnel->findChild<ProgressPanel *>();
    auto *add_button = named<QPushButton>(*personnel, "add_button");
    auto *profile_tabs = named<QTabWidget>(*personnel->profile(), "tabs");
    auto *sync_progress = named<ProgressPanel>(window, "sync_progress");
    bool ok = true;
    const QList<QSize> sizes{QSize(1366, 768), QSize(1080, 720)};
    for (const QSize &size : sizes) {
        const QString suffix = QStringLiteral("-%1x%2.png").arg(size.width()).arg(size.height());
        window.resize(size);
        window.move(0, 0);
        settle(500);

        // The status board with its marks.
        window.navigate(0);
        settle(300);
        window.content_area()->ensureWidgetVisible(window.devices()->status_board(), 0, 0);
        settle(300);
        ok &= save_screen(&window, QDir(out).filePath(QStringLiteral("alert-status-board") + suffix));
        window.content_area()->ensureWidgetVisible(window.devices()->table(), 0, 0);

        // The add-person dialog refusing a name too long for the terminal, with what was typed.
        window.navigate(1);
        if (!wait_for([&] { return personnel->loaded_device() && personnel->workers().isEmpty(); }))
            qFatal("personnel list not read");
        settle(300);
        bool shot = false;
        auto *poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            auto *dialog = qobject_cast<PersonnelDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            poll->stop();
            dialog->user_id->setText(QStringLiteral("2001"));
            dialog->name->setText(QStringLiteral("پرویز آزمایشی"));
            dialog->buttons->button(QDialogButtonBox::Save)->click();
            wait_for([&] { return !dialog->refusal->isHidden(); });
            settle(400);
            shot = save_screen(&window, QDir(out).filePath(QStringLiteral("add-person-refusal") + suffix));
            dialog->reject();
            poll->deleteLater();
        });
        poll->start(100);
        add_button->click();
        ok &= shot;
        wait_for([&] { return personnel->workers().isEmpty(); });

        // One person's punches: time, method, in or out.
        personnel->open_profile_row(0);
        wait_for([&] { return personnel->workers().isEmpty(); });
        profile_tabs->setCurrentIndex(2);
        personnel->profile_attendance(AttendanceMode::view);
        wait_for([&] { return personnel->workers().isEmpty(); });
        settle(400);
        ok &= save_screen(&window, QDir(out).filePath(QStringLiteral("profile-attendance") + suffix));

        // The same punches saved to a file: the result and the log name its path, which stays a
        // left-to-right run inside the Persian text.
        QTemporaryDir exports;
        const QString target = QDir(exports.path()).filePath(QStringLiteral("attendance.xlsx"));
        auto *chooser = new QTimer;
        QObject::connect(chooser, &QTimer::timeout, [&, chooser] {
            if (auto *files = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                chooser->stop();
                files->setDirectory(exports.path());
                files->selectFile(QFileInfo(target).fileName());
                QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
                chooser->deleteLater();
            }
        });
        chooser->start(100);
        personnel->profile_attendance(AttendanceMode::export_file);
        if (!wait_for(
                [&] {
                    return personnel->workers().isEmpty()
                           && personnel_output->toPlainText().contains(QStringLiteral("attendance.xlsx"));
                },
                20000))
            qFatal("attendance export not written: %s", qPrintable(personnel_output->toPlainText()));
        settle(400);
        ok &= save_screen(&window, QDir(out).filePath(QStringLiteral("export-result") + suffix));
        window.navigate(5);
        settle(400);
        ok &= save_screen(&window, QDir(out).filePath(QStringLiteral("log-with-path") + suffix));
        window.navigate(1);
        settle(200);
        personnel->close_profile();
        settle(200);
    }

    // The tray icon while a terminal fails (the balloon itself belongs to the desktop's tray).
    ok &= save_image(window.tray()->icon().pixmap(64, 64).toImage(),
                     QDir(out).filePath(QStringLiteral("tray-icon-failing.png")));

    // A long log over a slow link (40 ms, 400 kbit/s): a manual sync and a profile's attendance
    // read show their punches as they arrive, and a cancel mid-read says what became of them.
    Json slow_fixture = demo_terminal();
    slow_fixture["options"]["~SerialNumber"] = "MOVRA-SLOW-02";
    slow_fixture["generate_attendance"]["count"] = 30000;
    sim::TerminalSimulator branch(slow_fixture);
    if (!branch.start())
        qFatal("terminal simulator did not start");
    branch.set_network(40, 400);
    cloud.set_token(QStringLiteral("an-old-token")); // the cloud takes the entrance's punches now
    DeviceSettings branch_entry;
    branch_entry.name = QStringLiteral("شعبه دوم");
    branch_entry.ip = QStringLiteral("127.0.0.1");
    branch_entry.port = branch.port();
    window.config_store().add_device(branch_entry);
    window.refresh_devices_table();
    settle(300);
    const auto reading = [](ProgressPanel *panel) {
        const QString count = panel->count_label->text();
        return !panel->isHidden() && count.endsWith(QStringLiteral(" تردد")) && count.contains(QStringLiteral(" از "))
               && !count.startsWith(QStringLiteral("۰ "));
    };
    for (const QSize &size : sizes) {
        const QString suffix = QStringLiteral("-%1x%2.png").arg(size.width()).arg(size.height());
        window.resize(size);
        window.move(0, 0);
        settle(500);

        window.navigate(4);
        window.manual_sync();
        if (!wait_for([&] {
                return reading(sync_progress)
                       && sync_progress->step_label->text().startsWith(QStringLiteral("[شعبه دوم]"));
            }))
            qFatal("the slow read showed no counts");
        settle(2500);
        window.content_area()->ensureWidgetVisible(sync_progress, 0, 0);
        settle(300);
        ok &= save_screen(&window, QDir(out).filePath(QStringLiteral("sync-read-counts") + suffix));
        sync_progress->cancel_button->click();
        if (!wait_for([&] { return window.manual_sync_worker()->isFinished(); }, 10000))
            qFatal("the cancelled sync did not end");
        settle(500);
        ok &= save_screen(&window, QDir(out).filePath(QStringLiteral("sync-cancelled") + suffix));
        window.navigate(5);
        settle(500);
        ok &= save_screen(&window, QDir(out).filePath(QStringLiteral("sync-cancelled-log") + suffix));

        // The personnel page on the slow terminal: one person's punches, read from the whole log.
        window.navigate(1);
        personnel_devices->setCurrentIndex(personnel_devices->count() - 1);
        if (!wait_for([&] { return personnel->loaded_device() && personnel->workers().isEmpty(); }))
            qFatal("slow terminal's personnel list not read");
        personnel->open_profile_row(0);
        wait_for([&] { return personnel->workers().isEmpty(); });
        profile_tabs->setCurrentIndex(2);
        personnel->profile_attendance(AttendanceMode::view);
        if (!wait_for([&] { return reading(personnel_progress); }))
            qFatal("the profile's read showed no counts");
        settle(2500);
        window.content_area()->ensureWidgetVisible(personnel_progress, 0, 0);
        settle(300);
        ok &= save_screen(&window, QDir(out).filePath(QStringLiteral("workspace-read-counts") + suffix));
        personnel_progress->cancel_button->click();
        if (!wait_for([&] { return personnel->workers().isEmpty(); }, 10000))
            qFatal("the cancelled read did not end");
        window.content_area()->ensureWidgetVisible(personnel_output, 0, 0);
        settle(500);
        ok &= save_screen(&window, QDir(out).filePath(QStringLiteral("workspace-cancelled") + suffix));
        personnel->close_profile();
        personnel_devices->setCurrentIndex(0);
        wait_for([&] { return personnel->workers().isEmpty(); });
        settle(200);
    }

    window.quit_app();
    return ok ? 0 : 1;
}
