#pragma once
// Shared pieces of the shell tests: a private data folder and keyring service per test,
// a window built on them, and a driver that answers modal dialogs and message boxes.
#include "core/json_io.h"
#include "core/token_store.h"
#include "shell/main.h"
// What the window's accessors hand out.
#include "core/activity_log_file.h"
#include "shell/activity_log_view.h"
#include "shell/devices_page.h"
#include "shell/sync_alerts.h"
#include "shell/sync_status_board.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace movra::test {

// APPDATA points into a fresh temporary folder for the object's lifetime.
class DataFolder {
public:
    DataFolder();
    ~DataFolder();
    QString app_dir() const; // ".../Movra Manager", created
    QString config_path() const;
    void write_config(const Json &doc) const;
    Json read_config() const;
    bool ok() const { return dir.isValid(); }

private:
    QTemporaryDir dir;
    QByteArray previous;
    bool had_previous = false;
};

// A keychain service name nobody else uses.
QString unique_keyring_service();
// A token store under such a service that removes its entry when the last owner lets it go, so
// test runs leave nothing behind in a real credential store (Windows keeps them for good).
std::shared_ptr<KeychainTokenStore> scratch_token_store();

// A terminal as the dialog gives it, and its entry in the form the dialog writes.
DeviceSettings device_settings(const QString &name, const QString &ip, int port, bool enabled = true);
Json device_entry(const QString &name, const QString &ip, int port, bool enabled = true);
// Replaces the window's terminal list (without saving) with these, in order.
void set_devices(MovraApp &window, const std::vector<DeviceSettings> &devices);
// Sets the token the way the server page does (without saving).
void set_token(MovraApp &window, const QString &token);

// The widget of `window` with this object name; null when there is none.
template <class Widget> Widget *named(const QWidget &window, const char *name)
{
    return window.findChild<Widget *>(QString::fromLatin1(name));
}

// A window on the current APPDATA with its own keyring service (the cloud command thread
// runs, idle while no token is saved).
std::unique_ptr<MovraApp> make_window(ShellOptions options = {});
// Waits for every thread the window started, so it can be destroyed safely.
void wait_for_threads(MovraApp &window);

struct SeenBox {
    QString title;
    QString text;  // the message as written, without the direction marks the box adds
    QString shown; // the text as the box shows it
    QString default_button;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Watches for modal widgets. Each one is given to the next queued handler; a message box
// without a handler is recorded and answered with `answer` when it offers that button
// (otherwise its default button), a dialog without a handler is rejected.
class ModalDriver : public QObject {
    Q_OBJECT
public:
    ModalDriver();
    void on_next(std::function<void(QWidget *)> handler) { handlers.push_back(std::move(handler)); }
    QList<SeenBox> boxes;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    int pending_handlers() const { return int(handlers.size()); }

private:
    void poll();
    QTimer timer;
    std::deque<std::function<void(QWidget *)>> handlers;
    QPointer<QWidget> last;
};

} // namespace movra::test
