// Screenshots of every page (and the personnel profile) in the window's own placement on the
// screen it runs on, with the room a Windows desktop leaves (its taskbar and the window's title
// bar taken off), at whatever scale QT_SCREEN_SCALE_FACTORS gives. For each page it also prints
// whether the page needs scrolling. The terminal and the cloud are simulators in this process,
// on loopback only. Run under a display (screenshots/take.sh starts Xvfb).
//   page_shots <output folder> <name prefix>
#include "core/json_io.h"
#include "core/token_store.h"
#include "screenshots/shot_support.h"
#include "shell/main.h"
#include "shell/window_placement.h"
#include "tools/cloud-simulator/cloud_simulator.h"
#include "tools/terminal-simulator/terminal_simulator.h"
#include "workspace/personnel_page.h"
#include "workspace/personnel_profile.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace movra;
using namespace movra::shots;

namespace {

} // namespace

int main(int argc, char *argv[])
{
    prepare_application();
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: page_shots <output folder> <name prefix>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString prefix = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(out);
    QTemporaryDir data;
    qputenv("APPDATA", QFile::encodeName(data.path()));
    const QString app_dir = QDir(data.path()).filePath(QStringLiteral("Movra Manager"));
    QDir().mkpath(app_dir);

    sim::TerminalSimulator entrance(demo_terminal(0));
    if (!entrance.start())
        qFatal("terminal simulator did not start");
    sim::CloudSimulator cloud(QStringLiteral("demo-token"));
    cloud.start();

    Json config = Json::object();
    config["devices"] = Json::array({shot_device("ورودی اصلی", entrance.port()), shot_device("درب پارکینگ", 1, false)});
    config["server"] = Json{{"url", to_std(cloud.base_url())}};
    config["sync"] = Json{{"enabled", false}, {"interval_minutes", 30}, {"set_time", true}, {"cloud_commands", false}};
    write_file_whole(QDir(app_dir).filePath(QStringLiteral("movra_config.json")),
                     QByteArray::fromStdString(config.dump(2)));

    ShellOptions options;
    options.tokens = std::make_shared<MemoryTokens>();
    options.cloud_base_url = cloud.base_url();
    options.sync_limits.terminal_timeout_s = 3;
    MovraApp window(options);
    // What a Windows desktop leaves: a taskbar of 40 pixels (48 at 150 %) and a title bar.
    QScreen *screen = QGuiApplication::primaryScreen();
    const qreal scale = screen->devicePixelRatio();
    const int taskbar = qRound((scale > 1.25 ? 48 : 40) / scale);
    const WindowPlacement placement = window_placement(screen->availableGeometry().adjusted(0, 0, 0, -taskbar),
                                                       QMargins(0, 31, 0, 0));
    window.setMinimumSize(placement.minimum);
    window.setGeometry(placement.geometry.translated(0, -31));
    window.show();
    std::printf("%s: screen %dx%d at %.2f, window %dx%d\n", qPrintable(prefix), screen->geometry().width(),
                screen->geometry().height(), scale, window.width(), window.height());
    wait_for([&] { return window.background_idle(); });
    settle(800);

    const char *names[6] = {"devices", "personnel", "tools", "server", "sync", "log"};
    bool ok = true;
    const auto shoot = [&](const QString &name) {
        settle(600);
        // Dismiss a box a page may have left open (a failed read of the disabled terminal).
        while (QWidget *modal = QApplication::activeModalWidget()) {
            modal->close();
            settle(200);
        }
        const QString path = QDir(out).filePath(prefix + QLatin1Char('-') + name + QStringLiteral(".png"));
        const bool saved = window.grab().save(path);
        const int scroll = window.content_area()->verticalScrollBar()->maximum();
        std::printf("%s %s (page scrolls by %d)\n", saved ? "saved" : "FAILED", qPrintable(path), scroll);
        ok &= saved;
    };
    for (int index = 0; index < 6; ++index) {
        window.navigate(index);
        if (index == 1) {
            auto *table = named<QTableWidget>(*window.personnel_page(), "personnel_table");
            wait_for([&] { return table->rowCount() > 0; }, 30000);
        }
        shoot(QStringLiteral("%1-%2").arg(index).arg(QString::fromLatin1(names[index])));
    }
    window.navigate(1);
    auto *personnel = qobject_cast<PersonnelPage *>(window.personnel_page());
    if (named<QTableWidget>(*personnel, "personnel_table")->rowCount() > 0) {
        personnel->open_profile_row(0);
        wait_for([&] { return personnel->profile_open(); }, 10000);
        shoot(QStringLiteral("7-profile"));
        named<QTabWidget>(*personnel->profile(), "tabs")->setCurrentIndex(2);
        shoot(QStringLiteral("7-profile-attendance"));
    }
    window.quit_app();
    return ok ? 0 : 1;
}
