#pragma once
// The main window `MovraApp` and the process start: the hub that owns the live
// configuration, every worker thread, the activity log, the status line and the tray.
#include "core/config_store.h"
#include "core/json_io.h"
#include "core/progress.h"
#include "core/task_worker.h"
#include "shell/device_rows.h"
#include "shell/device_serials.h"
#include "sync/set_time_worker.h"
#include "sync/sync_worker.h"

#include <QDeadlineTimer>
#include <QIcon>
#include <QMainWindow>
#include <QMap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <utility>

class QApplication;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QSystemTrayIcon;
class QTabWidget;
class QTableWidget;
class QThread;
class QTimer;

namespace movra {

class ActivityLogFile;
class ActivityLogView;
class DevicesPage;
class ProgressPanel;
class SyncAlerts;
class SyncHistory;

// What the shipped program takes from its build and what tests replace with loopback
// peers, short limits or their own keyring service.
struct ShellOptions {
    // Protected storage for the token; empty means the system keychain "Movra Manager".
    std::shared_ptr<TokenStore> tokens;
    // Base of sendAtt and getTime for the sync and clock workers; empty means the built-in default.
    QString cloud_base_url;
    // Time limits of the sync workers and of the clock button's worker.
    SyncLimits sync_limits;
    ClockLimits clock_limits;
    // Creates the cloud command thread; empty means the program's own RemoteWorker.
    // (window, configuration, journal path) -> thread, parented to the window.
    std::function<QThread *(class MovraApp *, const Json &, const QString &)> make_remote_worker;
};

class MovraApp : public QMainWindow {
    Q_OBJECT
public:
    // The application object and the resource folder must exist. Throws Failure when the
    // Persian UI set-up or the configuration set-up fails; the window is then not usable.
    explicit MovraApp(ShellOptions options = {});
    ~MovraApp() override;

    // The live configuration (GUI thread only), where it is kept, and its write side.
    const Json &config() const { return store.document(); }
    ConfigStore &config_store() { return store; }
    // Writes the configuration and hands copies to the running workers. Throws
    // OperationalError when the file or the protected storage cannot be written.
    void save_config();

    // Frame.
    void navigate(int index);
    // Runs `task` on a TaskWorker and hands its typed value to `done` on the GUI thread; a
    // failure goes to the log. `ended`, when given, runs once the task's thread has ended, after
    // its result or error.
    template <typename Task, typename Done = std::function<void(std::decay_t<std::invoke_result_t<Task &>>)>>
    void background_task(Task task, Done done, std::function<void()> ended = {})
    {
        auto *started = TaskWorker::create(std::move(task), this);
        started->then(this, [done = std::move(done)](auto value) mutable {
            if constexpr (std::is_constructible_v<bool, Done>)
                if (!done)
                    return;
            done(std::move(value));
        });
        start_background(started, std::move(ended));
    }
    // A serial number read from the terminal at this address and port.
    void on_serial_updated(const QString &ip, int port, const QString &serial);
    void add_log(const QString &message);
    // A line stamped with the local time it happened (now when `when` is invalid).
    void add_log_at(const QString &message, const QDateTime &when);
    // The window-wide status (sync, configuration): shown on every page that set none of its own.
    void update_status(const QString &message, bool is_error);
    // A page's own status line: shown while that page is open, in place of the window-wide one.
    void set_page_status(int page, const QString &message, bool is_error);
    void quit_app();
    // Asks the window's own threads (cloud commands, both syncs, background tasks) to stop and waits
    // for each until `deadline`; one still running then is left to end on its own, cut off from the
    // window. The workspace pages' threads are theirs to end.
    void join_threads(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // True once quit_app has begun.
    bool is_quitting() const { return quitting; }
    void show_existing_window();

    // Devices page.
    void refresh_devices_table();
    // `ended`, when given, runs once the read is over (at once, from the event loop, when there
    // is no terminal to read).
    void update_device_serials(bool notify = true, std::function<void()> ended = {});
    void set_device_time(int row);
    void add_device();
    void edit_device(int row = -1);
    void delete_device(int row = -1);
    void test_selected_device(int row = -1);

    // Server and sync pages.
    void save_server_config();
    void save_sync_config();
    void start_sync();
    void stop_sync();
    void manual_sync();

    // What the window shows and runs, for the tests (GUI thread only).
    QTabWidget *page_stack() const { return pages; }
    QButtonGroup *navigation_buttons() const { return navigation; }
    QLabel *title_label() const { return page_title; }
    QLabel *description_label() const { return page_description; }
    QWidget *summary_cards() const { return summary_panel; }
    // The value label of card 0, 1 or 2.
    QLabel *metric_value(int card) const { return metric_values[card]; }
    QLabel *status_line() const { return status_label; }
    QScrollArea *content_area() const { return content_scroll; }
    DevicesPage *devices() const { return devices_page; }
    QWidget *personnel_page() const { return management_tab; }
    QWidget *tools_page() const { return tools_tab; }
    ActivityLogView *activity_log() const { return log_view; }
    ActivityLogFile *daily_log() const { return log_file; }
    QSystemTrayIcon *tray() const { return tray_icon; }
    SyncAlerts *sync_alerts() const { return alerts; }
    const DeviceSerials &serials() const { return device_serials; }
    SyncWorker *sync_worker() const { return worker; }
    SyncWorker *manual_sync_worker() const { return manual_worker; }
    // True while no background task runs.
    bool background_idle() const { return background_workers.isEmpty(); }

protected:
    void closeEvent(QCloseEvent *event) override;
    // The tray balloon shown when closing hides the window.
    virtual void show_tray_message(const QString &title, const QString &text);
    // True when the tray icon is shown in a system tray that exists, so a hidden window can
    // be brought back from it.
    virtual bool tray_available() const;
    // An alert or its end as a tray notification (`warning` false: a recovery).
    virtual void show_alert_message(const QString &title, const QString &text, bool warning);

private:
    // Window state (GUI thread only).
    QPointer<SyncWorker> worker;
    QPointer<SyncWorker> manual_worker;
    QPointer<SetTimeWorker> set_time_worker;
    QThread *remote_worker = nullptr;
    DeviceSerials device_serials; // by terminal (TerminalKey)
    QSet<QThread *> background_workers;
    // The workspace pages (personnel, device tools).
    QWidget *management_tab = nullptr;
    QWidget *tools_tab = nullptr;

    QTabWidget *pages = nullptr;
    QButtonGroup *navigation = nullptr;
    QLabel *page_title = nullptr;
    QLabel *page_description = nullptr;
    QWidget *summary_panel = nullptr;
    // Holds the title, the cards and the page stack.
    QScrollArea *content_scroll = nullptr;
    QLabel *metric_values[3] = {nullptr, nullptr, nullptr};
    QLabel *status_label = nullptr;
    // Plain text: names and server answers quoted in a line never render as markup.
    QPlainTextEdit *log_text = nullptr;
    ActivityLogView *log_view = nullptr;
    // Every log line also goes to the daily file in the data folder's logs/.
    ActivityLogFile *log_file = nullptr;
    // Each sync turn per terminal, beside the command journal; null when it cannot be opened.
    std::shared_ptr<SyncHistory> sync_history;
    DevicesPage *devices_page = nullptr;
    QSystemTrayIcon *tray_icon = nullptr;
    // Not synced for too long, token refused, a terminal nearly full (sync_alerts.h).
    SyncAlerts *alerts = nullptr;
    QTimer *alert_timer = nullptr;
    // The staleness check of the alerts; the timer runs it every minute.
    void check_alerts();
    QPushButton *brand_button = nullptr;

    bool quitting = false; // set by quit_app: nothing queued behind it may start a worker
    struct StatusLine {
        QString text;
        bool error = false;
    };
    StatusLine window_status{QStringLiteral("آماده برای مدیریت دستگاهها"), false};
    QMap<int, StatusLine> page_status;
    void show_status(const StatusLine &line);
    CancelToken serial_read_stop; // cancelled by quit_app: serial reads begin no further terminal
    void ask_threads_to_stop();
    // Leaves a worker that outlasts the quit's bound to end on its own, cut off from the window.
    void abandon_worker(QThread *thread);

    // Building the window and its pages (construction only).
    void init_ui();
    void apply_styles();
    void setup_tray();
    void setup_alerts();
    void setup_shortcuts();
    // Keyboard (F5, Ctrl+F, Ctrl+S): on the page that is open.
    void refresh_current_page();
    void search_current_page();
    void save_current_page();
    void set_tray_failing(bool failing);
    QIcon normal_tray_icon;
    QWidget *create_log_tab();
    class ServerPage *server_page = nullptr;
    class SyncPage *sync_page = nullptr;
    void load_settings_to_ui();

    void refresh_summary();
    void open_sarvik_website();
    void release_background(QThread *worker);
    // Tracks a background worker, logs its failure and starts it.
    void start_background(TaskWorker *worker, std::function<void()> ended);
    std::pair<bool, QString> is_device_duplicate(const QString &ip, int port, int exclude_index = -1) const;
    // What adding (row -1) and editing share once the dialog's entry is accepted: the duplicate rule
    // (skipping the edited row), the entry put in place (an edit keeps the stored serial), the save,
    // the table, then, when saved, the log line and the confirmation.
    void store_device(const DeviceSettings &device, int row, const QString &log_line, const QString &done_text);
    // The duplicate rule as the dialog's check: marks address and port and returns the refusal.
    QString duplicate_refusal(class AddDeviceDialog &dialog, const DeviceSettings &device, int row) const;
    void on_set_time_finished(bool success, const QString &message, int row);
    void sync_finished();

    // Saves and reports a failed write to the operator; false when the write failed.
    bool save_config_or_warn();
    // Workers on a copy of the live configuration.
    SyncWorker *make_sync_worker(bool once);
    SetTimeWorker *make_set_time_worker(const DeviceEntry &entry);
    int row_or_current(int row) const;

    ShellOptions options;
    ConfigStore store;
};

// The page stack's titles and description lines, by page index.
QString page_tab_text(int index);
QString page_description_text(int index);

// How the process start shows a failure before the window exists (title, message).
using StartWarning = std::function<void(const QString &, const QString &)>;

// The command line: the program takes two options of its own, and ignores everything else.
struct StartArguments {
    bool tray = false; // "--tray": start hidden in the tray (the autostart entry's option)
    bool quit = false; // "--quit": ask the running copy to quit, and wait until it has gone
};
StartArguments start_arguments(const QStringList &arguments);

// What must be set before the application object exists: high-DPI scaling with the system's
// own (fractional) factor, and no attempt to close the windows at a session's end.
void prepare_application();

// The process start after the application object exists: style, single-instance guard,
// window, event loop. Returns 0 when another copy owns the data folder, 1 when the guard
// fails, 2 when the window cannot be set up, otherwise the event loop's code. With `quit`,
// returns 0 once no copy owns the data folder (within about 10 s), otherwise 1.
int run_program(QApplication &app, ShellOptions options = {}, StartWarning warn = {}, StartArguments arguments = {});

} // namespace movra
