#pragma once
// The device management workspace: one page class that the main window shows twice, as
// the personnel page and as the device tools page. Each page acts on the terminal chosen
// in its selector; every terminal or cloud operation runs as one background task at a
// time while the page's controls are disabled.
//
// Questions, message boxes, file choices and modal dialogs go through the virtual seams
// at the end of the class, so tests can answer them without blocking.
#include "bridge/device_connection.h"
#include "bridge/device_service.h"
#include "bridge/person.h"
#include "bridge/read_watch.h"
#include "core/errors.h"
#include "core/json_io.h"
#include "core/progress.h"
#include "core/task_worker.h"
#include "page_tasks.h"
#include "personnel_profile.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QComboBox;
class QDialog;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QTimer;

namespace movra {

class DeviceInfoView;
class LiveAttendanceView;
class LiveFeed;
class ManagementTab;
class ProgressPanel;

// What a page needs of the main window.
struct WorkspaceHost {
    // The live configuration (GUI thread only); the page takes copies for its tasks.
    std::function<const Json &()> config;
    // The activity log.
    std::function<void(const QString &)> add_log;
    // The personnel page, reached by the device tools page to invalidate its list.
    std::function<ManagementTab *()> management_tab;
    // The page's status line: the last result or failure of an operation.
    std::function<void(const QString &, bool)> status;
    // Connection time-out of the page's terminal operations, seconds.
    int terminal_timeout = device_connection_timeout;
    // Idle step of the live capture, seconds: a stop takes effect within it.
    int live_idle_seconds = 2;
};

class ManagementTab : public QWidget {
    Q_OBJECT
public:
    using Failed = std::function<void(const QString &)>;

    ManagementTab(WorkspaceHost host, bool tools_only, QWidget *parent = nullptr);
    ~ManagementTab() override;

    // ---- called by the main window
    void refresh_devices();
    // Stops a live capture and waits for it, then waits for every task, all until `deadline`;
    // a thread still running then is left to end on its own.
    void shutdown(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    void device_changed();

    // Runs `method` as the page's one task; `done` gets its typed value on the GUI thread once
    // the controls are back, `failed` the failure's message while the page is still busy (by
    // default it is shown). Without `done` the method returns the result text, which is shown.
    // False when the page was busy (the busy warning is shown and nothing runs).
    template <typename Method, typename Done>
    bool task(Method method, Done done, Failed failed = {});
    template <typename Method>
    bool task(Method method)
    {
        return task(std::move(method), [this](const QString &text) { show_result(text); });
    }
    bool busy() const;
    // The running task threads (never more than one).
    const QSet<TaskWorker *> &workers() const { return tasks->workers(); }

    // ---- personnel list and editor
    void load_users();
    // The person the operations act on: the opened profile's, else the list's selected row, of the
    // terminal the selector shows; none when there is no such person.
    std::optional<Person> selected_person() const;
    // The same, refused with the operator's message when there is none.
    Person chosen_person() const;
    void add_user();
    void delete_user();

    // ---- personnel profile
    void open_profile_row(int row);
    void close_profile();
    void save_profile();
    void fingerprints();
    void profile_attendance(AttendanceMode mode);

    // ---- cloud personnel import
    void import_person();
    void download_users();

    // ---- device tools
    void backup();
    void restore();
    void transfer(bool person_only);
    void info();
    void attendance();
    void command();

    // ---- fingerprints and live attendance
    void enroll();
    void delete_finger(int fid);
    void toggle_live();

    // ---- state (GUI thread only)
    std::vector<Person> users;
    std::optional<TerminalKey> loaded_device;
    // The live capture thread and its failure text; the page shows it in `live_view`.
    LiveFeed *live_feed = nullptr;
    QPointer<LiveAttendanceView> live_view;
    QPointer<DeviceInfoView> info_view;
    QList<QAbstractButton *> controls;

    QStackedWidget *pages = nullptr;
    QWidget *list_page = nullptr;
    PersonnelProfile *profile = nullptr;
    QComboBox *devices = nullptr;
    QLineEdit *search = nullptr;
    QTableWidget *table = nullptr;
    QComboBox *operation = nullptr;
    QPushButton *live_button = nullptr;
    QPlainTextEdit *output = nullptr;
    ProgressPanel *progress = nullptr;
    // While another operation holds the terminal, the automatic load tries again on this timer
    // instead of raising the busy failure in a box.
    QTimer *busy_retry = nullptr;

    QPushButton *add_button = nullptr;
    QPushButton *download_button = nullptr;
    QPushButton *refresh_button = nullptr;
    QPushButton *backup_button = nullptr;
    QPushButton *restore_button = nullptr;
    QPushButton *info_button = nullptr;
    QPushButton *attendance_button = nullptr;
    QPushButton *transfer_button = nullptr;
    QPushButton *command_button = nullptr;

protected:
    // ---- seams: what the operator is asked and shown
    virtual void warning_box(const QString &title, const QString &text);
    virtual void information_box(const QString &title, const QString &text);
    virtual bool question_box(const QString &title, const QString &text);
    // Empty text when the operator cancels.
    virtual QString save_file_name(const QString &title, const QString &proposed, const QString &filter);
    virtual QString open_file_name(const QString &title, const QString &filter);
    virtual std::optional<int> ask_integer(const QString &title, const QString &label, int value, int min, int max);
    virtual std::optional<QString> ask_text(const QString &title, const QString &label);
    // A non-editable choice with the first item preselected.
    virtual std::optional<QString> ask_item(const QString &title, const QString &label, const QStringList &items);
    // Runs a modal dialog; true when it was accepted.
    virtual bool run_dialog(QDialog &dialog);

    void showEvent(QShowEvent *event) override;

private:
    const bool tools_only;
    // The running task, the progress line and the busy rule.
    PageTasks *tasks = nullptr;

    // ---- shared by the handlers
    DeviceService service() const;
    std::optional<TerminalKey> selected_key() const;
    // A task of a long operation: `method` takes the progress sink and the cancel token. The page's
    // progress line shows `step`, then what the worker reports; with `cancellable` it offers a
    // cancel, and a cancelled run is reported as such.
    template <typename Method, typename Done>
    bool progress_task(const QString &step, Method method, Done done, Failed failed = {}, bool cancellable = true);
    // The busy check and the page's state at the start of a task; false when busy.
    bool begin_task();
    void run_task(TaskWorker *worker, std::function<void()> deliver, Failed failed);
    // A failed long operation: a cancel is reported as such, anything else goes to `failed`.
    void progress_failed(const CancelToken &cancel, const Failed &failed, const QString &message);
    bool live_running() const;
    void error(const QString &message);
    // `action` is the log's account of what was done ("[terminal] …"); by default the result's
    // first line on the selected terminal.
    void show_result(const QString &text, const QString &action = QString());
    static QString log_terminal_name(const Json &entry);
    static QString action_line(const QString &terminal, const QString &action);
    bool confirm(const QString &message);
    void write_json(const QString &path, const Json &data);
    // `changed` is the terminal whose personnel changed; the selected one when not given.
    void invalidate_users(const QString &text, std::optional<TerminalKey> changed = std::nullopt,
                          const QString &action = QString());
    void auto_load_users();

    void display_users(std::vector<Person> list, const TerminalKey &key);
    void filter_users();
    void open_profile();
    void import_form(const DeviceService &service, const Person &person, const Json &catalog);
    void preview_cloud(const DeviceService &service, const std::vector<Json> &cloud_users);
    void fingerprint(bool remove, std::optional<int> fid);
    // The live capture has ended: the window keeps its rows, the page is free again.
    void live_ended(const QString &error);

    void build_personnel_page();
    void build_tools_page();
    void set_enabled_for_task(bool enabled);
    Json config_copy() const;
    std::optional<Json> selected_entry() const;
    void log(const QString &message) const;
    // A line about reading the list: below a kept result, otherwise alone.
    void show_list_line(const QString &line);
    // Set while the automatic load starts its read, which is not an action of the operator.
    bool automatic_load = false;
    // The page's busy state for a terminal another operation holds: a line, then a retry.
    void wait_for_free_terminal();

    WorkspaceHost host;
    // The last result shown, kept above the list lines of the automatic reload that follows
    // it until the operator's next action.
    QString kept_result;
};

template <typename Method, typename Done>
bool ManagementTab::task(Method method, Done done, Failed failed)
{
    if (!begin_task())
        return false;
    auto *worker = TaskWorker::create(std::move(method));
    // The value waits on the worker until the page is free again, then goes to `done`.
    run_task(
        worker,
        [this, worker, done = std::move(done)]() mutable {
            try {
                if constexpr (std::is_void_v<decltype(worker->take_value())>)
                    done();
                else
                    done(worker->take_value());
            } catch (const Failure &f) {
                error(f.message());
            }
        },
        std::move(failed));
    return true;
}

template <typename Method, typename Done>
bool ManagementTab::progress_task(const QString &step, Method method, Done done, Failed failed, bool cancellable)
{
    const PageTasks::Progress run = tasks->prepare_progress();
    const bool started = task(
        [method = std::move(method), sink = run.sink, cancel = run.cancel]() mutable {
            // Every terminal read of the task reports its counts and stops on the cancel.
            const ReadWatch watch(sink, cancel);
            return method(watch.sink(), cancel);
        },
        [this, run, done = std::move(done)](auto value) mutable {
            tasks->finish_progress(run);
            done(std::move(value));
        },
        [this, run, failed](const QString &message) {
            tasks->finish_progress(run);
            progress_failed(run.cancel, failed, message);
        });
    if (!started) {
        tasks->drop_progress(run);
        return false;
    }
    tasks->show_progress(run, step, cancellable);
    return true;
}

} // namespace movra
