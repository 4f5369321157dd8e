// The program's entry sequence: style, single-instance guard, window, event loop.
#include "shell/main.h"

#include "core/errors.h"
#include "core/task_worker.h"
#include "shell/autostart.h"
#include "shell/quit_signals.h"
#include "shell/single_instance.h"
#include "shell/window_placement.h"
#include "ui/message_boxes.h"
#include "ui/qt_translation.h"
#include "ui/ui_theme.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QStyleFactory>
#include <QSystemTrayIcon>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace movra {

namespace {

const char *const start_title = "سارویک";

void show_start_warning(const QString &title, const QString &message)
{
    show_warning(nullptr, title, message);
}

// The guard's own boxes come before the window: their buttons must already be Persian.
void install_persian_buttons(QApplication &app)
{
    if (!app.findChild<PersianButtonTranslator *>(QString(), Qt::FindDirectChildrenOnly))
        app.installTranslator(new PersianButtonTranslator(&app));
    install_qt_translation(app, qt_translation_file());
    prefer_persian_dialogs();
}

} // namespace

StartArguments start_arguments(const QStringList &arguments)
{
    StartArguments parsed;
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == tray_option())
            parsed.tray = true;
        else if (arguments[i] == QLatin1String("--quit"))
            parsed.quit = true;
    }
    return parsed;
}

void prepare_application()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // Qt would otherwise try to close every window when the session asks to end; the main
    // window only hides to the tray, which Qt takes as a refusal that stops the log-off. The
    // ordered quit runs at aboutToQuit instead.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QGuiApplication::setFallbackSessionManagementEnabled(false);
    QT_WARNING_POP
}

int run_program(QApplication &app, ShellOptions options, StartWarning warn, StartArguments arguments)
{
    if (!warn)
        warn = show_start_warning;
    if (arguments.quit) {
        // No data folder, no copy: the installer's check leaves nothing behind for a user who
        // never ran the program.
        if (!QFileInfo(app_data_dir()).isDir())
            return 0;
        SingleInstance running(app_data_dir());
        return running.request_quit() ? 0 : 1;
    }
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Closing the window hides it to the tray, and a message box closed while the window is
    // hidden must not end the program: only quit_app quits.
    app.setQuitOnLastWindowClosed(false);
    install_persian_buttons(app);

    auto *guard = new SingleInstance(app_data_dir(), &app);
    try {
        if (!guard->start())
            return 0;
    } catch (const Failure &failure) {
        warn(QString::fromUtf8(start_title), failure.message());
        delete guard;
        return 1;
    }

    std::unique_ptr<MovraApp> window;
    try {
        window = std::make_unique<MovraApp>(std::move(options));
    } catch (const Failure &failure) {
        guard->close();
        warn(QString::fromUtf8(start_title), failure.message());
        delete guard;
        return 2;
    } catch (const std::exception &failure) {
        guard->close();
        warn(QString::fromUtf8(start_title),
             QStringLiteral("راهاندازی برنامه ناموفق بود: %1").arg(QString::fromLocal8Bit(failure.what())));
        delete guard;
        return 2;
    }
    MovraApp *shown = window.get();
    QObject::connect(guard, &SingleInstance::activation_requested, shown, &MovraApp::show_existing_window);
    // The installer's quit request, the system's signals and the end of the session all run the
    // window's ordered quit once; the lock is given up only after it.
    const QString lock_file = guard->lock_file_path();
    const auto ordered_quit = [shown, lock_file] {
        arm_quit_deadline(lock_file);
        if (!shown->is_quitting())
            shown->quit_app();
    };
    QObject::connect(guard, &SingleInstance::quit_requested, shown, ordered_quit);
    auto *system_quit = new QuitSignals(guard);
    QObject::connect(system_quit, &QuitSignals::quit_requested, shown, ordered_quit);
    // At a Windows log-off or shut-down Qt emits aboutToQuit from WM_ENDSESSION, and the system
    // ends the process as soon as that returns.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, shown, [shown, ordered_quit] {
        // The operator's own quit has run already and may take its time; the session's end may not.
        if (!shown->is_quitting())
            ordered_quit();
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, guard, &SingleInstance::close);

    place_window(*shown);
    if (arguments.tray && QSystemTrayIcon::isSystemTrayAvailable()) {
        // Hidden, but with its native window: Windows sends the session's end to top-level
        // windows only.
        shown->winId();
    } else if (arguments.tray) {
        shown->showMinimized();
    } else {
        shown->show();
    }
    const int code = app.exec();
    window.reset();
    guard->close();
    delete guard;
    if (abandoned_threads_running() > 0) {
        // A worker the quit left behind on a terminal that does not answer: end here rather than
        // tear down what it may still touch.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

} // namespace movra
