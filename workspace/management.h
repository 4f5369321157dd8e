#pragma once
// The device management workspace's page base, shared by the personnel page and the device
// tools page. Each page acts on the terminal chosen in its selector; every terminal or cloud
// operation runs as one background task at a time while the page's controls are disabled.
//
// Questions, message boxes, file choices and modal dialogs go through the class's virtual
// seams, so tests can answer them without blocking.
#include "bridge/device_connection.h"
#include "bridge/device_service.h"
#include "bridge/person.h"
#include "bridge/read_watch.h"
#include "core/errors.h"
#include "core/json_io.h"
#include "core/progress.h"
#include "core/task_worker.h"
#include "workspace/page_tasks.h"

#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QComboBox;
class QDialog;
class QPlainTextEdit;
class QStackedWidget;
class QVBoxLayout;

namespace movra {

class PersonnelPage;
class ProgressPanel;

// What a page needs of the main window.
struct WorkspaceHost {
    // The live configuration (GUI thread only); the page takes copies for its tasks.
    std::function<const Json &()> config;
    // The activity log.
    std::function<void(const QString &)> add_log;
    // The personnel page, reached by the device tools page to invalidate its list.
    std::function<PersonnelPage *()> management_tab;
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

    ~ManagementTab() override;

    // ---- called by the main window
    void refresh_devices();
    // Waits for every task until `deadline` (the device tools page first stops its live capture
    // and waits for it); a thread still running then is left to end on its own.
    virtual void shutdown(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // The selected terminal changed, or its personnel did: the page lets go of what it showed of
    // the last one. The device tools page keeps nothing per terminal.
    virtual void device_changed() {}

    bool busy() const;
    // The running task threads (never more than one).
    const QSet<TaskWorker *> &workers() const { return tasks->workers(); }
    // The buttons disabled while the page is busy.
    const QList<QAbstractButton *> &controls() const { return controls_; }

protected:
    // The frame's stack with its list page. The page then adds its own second page, if any,
    // calls `add_frame_widgets`, builds its list page and calls `finish_frame`: that order keeps
    // the focus chain of the widgets as the page reads.
    ManagementTab(WorkspaceHost host, QWidget *parent);
    // The terminal selector and the result box.
    void add_frame_widgets();
    // Lays the stack, the progress line and the result box out, makes `reading` the tab order
    // and fills the selector.
    void finish_frame(const QList<QWidget *> &reading, const QList<QAbstractButton *> &controls);

    // Runs `method` as the page's one task; `done` gets its typed value on the GUI thread once
    // the controls are back, `failed` the failure's message while the page is still busy (by
    // default it is shown). Without `done` the method returns the result text, which is shown.
    // False when the page was busy (the busy warning is shown and nothing runs).
    template <typename Method, typename Done> bool task(Method method, Done done, Failed failed = {});
    template <typename Method> bool task(Method method)
    {
        return task(std::move(method), [this](const QString &text) { show_result(text); });
    }
    // A task of a long operation: `method` takes the progress sink and the cancel token. The page's
    // progress line shows `step`, then what the worker reports; with `cancellable` it offers a
    // cancel, and a cancelled run is reported as such.
    template <typename Method, typename Done>
    bool progress_task(const QString &step, Method method, Done done, Failed failed = {}, bool cancellable = true);

    // ---- shared by the handlers
    const WorkspaceHost &host() const { return host_; }
    QStackedWidget *stack() const { return pages; }
    QWidget *list_page() const { return list_page_; }
    QComboBox *selector() const { return devices; }
    QPlainTextEdit *output_box() const { return output; }
    DeviceService service() const;
    // The service, or nothing once its refusal (no terminal chosen) has been reported.
    std::optional<DeviceService> reported_service();
    std::optional<TerminalKey> selected_key() const;
    std::optional<Json> selected_entry() const;
    Json config_copy() const;
    void log(const QString &message) const;
    void error(const QString &message);
    // `action` is the log's account of what was done ("[terminal] …"); by default the result's
    // first line on the selected terminal.
    void show_result(const QString &text, const QString &action = QString());
    static QString log_terminal_name(const Json &entry);
    static QString action_line(const QString &terminal, const QString &action);
    bool confirm(const QString &message);
    void write_json(const QString &path, const Json &doc);
    // `changed` is the terminal whose personnel changed; the selected one when not given.
    void invalidate_users(const QString &text, std::optional<TerminalKey> changed = std::nullopt,
                          const QString &action = QString());
    // Copies all personnel with their fingerprints to another terminal, or only the person that
    // `chosen` gives (it may refuse).
    void transfer(const std::function<Person()> &chosen = {});
    // A line about reading the list: below a kept result, otherwise alone.
    void show_list_line(const QString &line);
    // Runs `load` as the automatic load, which is not an action of the operator: it keeps the
    // last result.
    void load_automatically(const std::function<void()> &load);
    bool loading_automatically() const { return automatic_load; }

    // ---- what differs between the pages
    virtual bool live_running() const { return false; }
    // The terminal whose personnel list the page holds.
    virtual std::optional<TerminalKey> list_key() const { return std::nullopt; }
    // The personnel of `changed` changed on the terminal: other pages let go of their list of it.
    virtual void personnel_changed(const std::optional<TerminalKey> &changed) { Q_UNUSED(changed) }
    // Enables the page's own widgets besides the selector and the controls.
    virtual void enable_content(bool enabled) { Q_UNUSED(enabled) }
    // Marks what a failure interrupted, before it is reported.
    virtual void note_failure() {}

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

private:
    // The running task, the progress line and the busy rule.
    PageTasks *tasks = nullptr;

    // The busy check and the page's state at the start of a task; false when busy.
    bool begin_task();
    void run_task(TaskWorker *worker, std::function<void()> deliver, Failed failed);
    // A failed long operation: a cancel is reported as such, anything else goes to `failed`.
    void progress_failed(const CancelToken &cancel, const Failed &failed, const QString &message);
    void set_enabled_for_task(bool enabled);

    WorkspaceHost host_;
    QList<QAbstractButton *> controls_;
    QVBoxLayout *frame = nullptr;
    QStackedWidget *pages = nullptr;
    QWidget *list_page_ = nullptr;
    QComboBox *devices = nullptr;
    QPlainTextEdit *output = nullptr;
    ProgressPanel *progress = nullptr;
    // Set while the automatic load starts its read.
    bool automatic_load = false;
    // The last result shown, kept above the list lines of the automatic reload that follows
    // it until the operator's next action.
    QString kept_result;
};

template <typename Method, typename Done> bool ManagementTab::task(Method method, Done done, Failed failed)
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
