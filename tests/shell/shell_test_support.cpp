#include "tests/shell/shell_test_support.h"

#include "core/token_store.h"
#include "shell/autostart.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QThread>
#include <QUuid>

#include "sync/set_time_worker.h"
#include "sync/sync_worker.h"

namespace movra::test {

DataFolder::DataFolder()
{
    // Noted before the variable is overwritten. The flag is needed because qgetenv() returns an
    // empty value both for an unset and for an empty variable, and the destructor restores the two
    // differently.
    had_previous = qEnvironmentVariableIsSet("APPDATA");
    previous = qgetenv("APPDATA");
    qputenv("APPDATA", dir.path().toUtf8());
    QDir().mkpath(app_dir());
}

DataFolder::~DataFolder()
{
    if (had_previous)
        qputenv("APPDATA", previous);
    else
        qunsetenv("APPDATA");
}

QString DataFolder::app_dir() const
{
    return QDir(dir.path()).filePath(QStringLiteral("Movra Manager"));
}

QString DataFolder::config_path() const
{
    return QDir(app_dir()).filePath(QStringLiteral("movra_config.json"));
}

void DataFolder::write_config(const Json &doc) const
{
    write_file_whole(config_path(), config_form(doc));
}

Json DataFolder::read_config() const
{
    return read_json_file(config_path());
}

QString unique_keyring_service()
{
    return QStringLiteral("movra-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

namespace {

class ScratchTokenStore : public KeychainTokenStore {
public:
    ScratchTokenStore() : KeychainTokenStore(unique_keyring_service()) {}
    ~ScratchTokenStore() override
    {
        // An exception that leaves a destructor ends the program, so a failure to clear the token
        // is swallowed here.
        try {
            write_token(QString());
        } catch (const Failure &) {
            // Nothing stored, or no store at all.
        }
    }
};

} // namespace

std::shared_ptr<KeychainTokenStore> scratch_token_store()
{
    return std::make_shared<ScratchTokenStore>();
}

DeviceSettings device_settings(const QString &name, const QString &ip, int port, bool enabled)
{
    DeviceSettings device;
    device.name = name;
    device.ip = ip;
    device.port = port;
    device.enabled = enabled;
    return device;
}

Json device_entry(const QString &name, const QString &ip, int port, bool enabled)
{
    return device_settings(name, ip, port, enabled).entry();
}

void set_devices(MovraApp &window, const std::vector<DeviceSettings> &devices)
{
    ConfigStore &store = window.config_store();
    while (store.remove_device(0)) {
    }
    for (const DeviceSettings &device : devices)
        store.add_device(device);
}

void set_token(MovraApp &window, const QString &token)
{
    window.config_store().set_server({token});
}

namespace {

// Joins the window's threads however the test ends: a failed check returns early, and a window
// destroyed with a thread still running would abort the whole test binary.
class JoinedWindow : public MovraApp {
public:
    using MovraApp::MovraApp;
    ~JoinedWindow() override { wait_for_threads(*this); }
};

} // namespace

std::unique_ptr<MovraApp> make_window(ShellOptions options)
{
#ifdef Q_OS_WIN
    // Every save of the sync page writes or removes the Run entry: a test's goes to a key of its
    // own process, never the user's, and tests running side by side never meet each other's.
    static const bool own_run_key = [] {
        set_autostart_run_key(QStringLiteral("HKEY_CURRENT_USER\\Software\\Movra Manager Tests\\%1\\Run")
                                  .arg(QCoreApplication::applicationPid()));
        return true;
    }();
    Q_UNUSED(own_run_key)
#endif
    if (!options.tokens)
        options.tokens = scratch_token_store();
    return std::make_unique<JoinedWindow>(std::move(options));
}

void wait_for_threads(MovraApp &window)
{
    // A thread's end can start another (a sync's end, a task's follow-up): a few rounds with the
    // queued ends delivered in between.
    for (int round = 0; round < 3; ++round) {
        window.join_threads();
        QCoreApplication::processEvents();
    }
}

ModalDriver::ModalDriver()
{
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, &ModalDriver::poll);
    timer.start();
}

void ModalDriver::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || modal == last || !modal->isVisible())
        return;
    last = modal;
    if (!handlers.empty()) {
        auto handler = std::move(handlers.front());
        handlers.pop_front();
        handler(modal);
        return;
    }
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        const QString shown = box->text();
        boxes.append({box->windowTitle(),
                      QString(shown).remove(QChar(0x200F)).remove(QChar(0x2066)).remove(QChar(0x2069)), shown,
                      box->defaultButton() ? box->defaultButton()->text() : QString(), box->icon()});
        QAbstractButton *button = box->button(answer);
        if (!button)
            button = box->defaultButton();
        if (!button && !box->buttons().isEmpty())
            button = box->buttons().first();
        if (button)
            button->click();
        return;
    }
    if (auto *dialog = qobject_cast<QDialog *>(modal))
        dialog->reject();
}

} // namespace movra::test
