// The program's entry sequence: style, single-instance guard, window, event loop.
#include "shell/main.h"

#include "core/errors.h"
#include "core/task_worker.h"
#include "shell/single_instance.h"
#include "ui/message_boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QStyleFactory>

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

} // namespace

int run_program(QApplication &app, ShellOptions options, StartWarning warn)
{
    if (!warn)
        warn = show_start_warning;
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Closing the window hides it to the tray, and a message box closed while the window is
    // hidden must not end the program: only quit_app quits.
    app.setQuitOnLastWindowClosed(false);

    auto *guard = new SingleInstance(app_data_dir(), &app);
    try {
        if (!guard->start())
            return 0;
    } catch (const Failure &failure) {
        warn(QString::fromUtf8(start_title), failure.message());
        delete guard;
        return 1;
    }
    QObject::connect(&app, &QCoreApplication::aboutToQuit, guard, &SingleInstance::close);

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
    QObject::connect(guard, &SingleInstance::activation_requested, window.get(), &MovraApp::show_existing_window);
    window->show();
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
