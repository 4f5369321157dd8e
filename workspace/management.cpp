// The page frame, the terminal selector, the task runner, the shared reporting and the copy
// to another terminal.
#include "workspace/management.h"
#include "bridge/backup.h"
#include "core/persian_digits.h"
#include "core/plain_text.h"

#include "ui/progress_panel.h"

#include "core/app_config.h"
#include "core/errors.h"
#include "core/plain_text.h"
#include "ui/message_boxes.h"
#include "ui/ui_theme.h"
#include "workspace/terminal_choices.h"
#include "workspace/workspace_values.h"

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <memory>

namespace movra {

ManagementTab::ManagementTab(WorkspaceHost host, QWidget *parent) : QWidget(parent), host_(std::move(host))
{
    frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    pages = new CurrentPageStack(this);
    pages->setObjectName(QStringLiteral("pages"));
    list_page_ = new QWidget(pages);
    list_page_->setObjectName(QStringLiteral("list_page"));
    pages->addWidget(list_page_);
}

void ManagementTab::add_frame_widgets()
{
    devices = new QComboBox(this);
    devices->setObjectName(QStringLiteral("devices"));
    output = new QPlainTextEdit(this);
    output->setObjectName(QStringLiteral("output"));
    output->setReadOnly(true);
    output->setMaximumBlockCount(2000);
    output->setFixedHeight(76);
}

void ManagementTab::finish_frame(const QList<QWidget *> &reading, const QList<QAbstractButton *> &controls)
{
    controls_ = controls;
    frame->addWidget(pages, 1);
    progress = new ProgressPanel(this);
    tasks = new PageTasks(
        progress, [this] { return live_running(); }, this);
    connect(tasks, &PageTasks::running_changed, this, [this](bool running) { set_enabled_for_task(!running); });
    frame->addWidget(progress);
    frame->addWidget(output);
    // Tab follows the page as it reads, right to left and down: selector, actions, list, then the
    // result box (created first, it would otherwise come straight after the selector).
    for (int i = 1; i < reading.size(); ++i)
        setTabOrder(reading[i - 1], reading[i]);
    connect(devices, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int) {
        kept_result.clear(); // the operator chose another terminal
        device_changed();
    });
    refresh_devices();
}

ManagementTab::~ManagementTab()
{
    // The main window shuts the pages down first; this only keeps a stray thread from
    // outliving the objects it reports to.
    delete tasks;
}

// ---- selector --------------------------------------------------------------------------

Json ManagementTab::config_copy() const
{
    return host_.config ? host_.config() : Json::object();
}

void ManagementTab::show_list_line(const QString &line)
{
    output->setPlainText(
        isolate_ltr_runs(shown_text(kept_result.isEmpty() ? line : kept_result + QLatin1Char('\n') + line)));
}

void ManagementTab::log(const QString &message) const
{
    if (host_.add_log)
        host_.add_log(message);
}

std::optional<TerminalKey> ManagementTab::selected_key() const
{
    const QVariant current = devices->currentData();
    if (!current.isValid())
        return std::nullopt;
    const QVariantList pair = current.toList();
    if (pair.size() != 2)
        return std::nullopt;
    return TerminalKey{pair[0].toString(), pair[1].toInt()};
}

std::optional<Json> ManagementTab::selected_entry() const
{
    const auto key = selected_key();
    if (!key)
        return std::nullopt;
    // The entry is looked up in a fresh copy of the configuration, so settings changed since the
    // selector was filled are the ones used.
    return configured_entry(config_copy(), *key);
}

void ManagementTab::refresh_devices()
{
    const auto remembered = selected_key();
    {
        const QSignalBlocker blocker(devices);
        devices->clear();
        for (const TerminalChoice &choice : terminal_choices(config_copy()))
            devices->addItem(choice.caption, QVariantList{choice.key.ip, choice.key.port});
        if (remembered)
            for (int i = 0; i < devices->count(); ++i) {
                const QVariantList pair = devices->itemData(i).toList();
                if (TerminalKey{pair[0].toString(), pair[1].toInt()} == *remembered) {
                    devices->setCurrentIndex(i);
                    break;
                }
            }
    }
    const auto now = selected_key();
    if (now != remembered || list_key() != remembered)
        device_changed();
}

void ManagementTab::load_automatically(const std::function<void()> &load)
{
    automatic_load = true;
    load();
    automatic_load = false;
}

DeviceService ManagementTab::service() const
{
    const auto entry = selected_entry();
    if (!entry)
        throw ValidationError(QStringLiteral("ابتدا دستگاه را انتخاب کنید"));
    return DeviceService(*entry, config_copy(), host_.terminal_timeout);
}

std::optional<DeviceService> ManagementTab::reported_service()
{
    try {
        return service();
    } catch (const Failure &f) {
        error(f.message());
        return std::nullopt;
    }
}

// ---- tasks -----------------------------------------------------------------------------

bool ManagementTab::busy() const
{
    return tasks->busy();
}

void ManagementTab::set_enabled_for_task(bool enabled)
{
    devices->setEnabled(enabled);
    enable_content(enabled);
    for (QAbstractButton *b : qAsConst(controls_))
        b->setEnabled(enabled);
}

bool ManagementTab::begin_task()
{
    if (busy()) {
        warning_box(QStringLiteral("دستگاه مشغول است"),
                    QStringLiteral("ابتدا منتظر پایان عملیات بمانید یا نمایش زنده را متوقف کنید"));
        return false;
    }
    // Any operation the operator starts replaces the last result; the automatic reload that
    // follows a result keeps it.
    if (!automatic_load) {
        kept_result.clear();
        // The last result line would read as this task's outcome while it runs.
        output->clear();
        if (host_.status)
            host_.status(QString(), false);
    }
    return true;
}

void ManagementTab::run_task(TaskWorker *worker, std::function<void()> deliver, Failed failed)
{
    tasks->start(worker, std::move(deliver), [this, failed](const QString &message) {
        if (failed)
            failed(message);
        else
            error(message);
    });
}

// ---- reporting -------------------------------------------------------------------------

void ManagementTab::error(const QString &message)
{
    note_failure();
    const auto entry = selected_entry();
    log(QStringLiteral("❌ ") + action_line(entry ? log_terminal_name(*entry) : QString(), message));
    if (host_.status)
        host_.status(one_line_excerpt(message), true);
    warning_box(QStringLiteral("خطا"), message);
}

void ManagementTab::show_result(const QString &text, const QString &action)
{
    kept_result = text;
    output->setPlainText(isolate_ltr_runs(shown_text(text)));
    // The line names what was done and on which terminal, so the log reads without the page.
    QString done = action;
    if (done.isEmpty()) {
        const auto entry = selected_entry();
        const QString first = text.section(QLatin1Char('\n'), 0, 0);
        done = action_line(entry ? log_terminal_name(*entry) : QString(), first);
    }
    log(done.isEmpty() ? QStringLiteral("✅ عملیات مدیریت دستگاه تکمیل شد")
                       : QStringLiteral("✅ عملیات مدیریت دستگاه تکمیل شد: ") + done);
    if (host_.status)
        host_.status(one_line_excerpt(done.isEmpty() ? text : done), false);
}

QString ManagementTab::log_terminal_name(const Json &entry)
{
    const DeviceEntry device(entry);
    return one_line_excerpt(device.name().isEmpty() ? device.address() : device.name(), 60);
}

QString ManagementTab::action_line(const QString &terminal, const QString &action)
{
    if (action.isEmpty())
        return QString();
    return terminal.isEmpty() ? action : QStringLiteral("[%1] %2").arg(terminal, action);
}

bool ManagementTab::confirm(const QString &message)
{
    return question_box(QStringLiteral("تأیید عملیات"), message);
}

void ManagementTab::write_json(const QString &path, const Json &doc)
{
    try {
        write_file_whole(path, workspace_form(doc));
    } catch (const Failure &f) {
        error(f.message());
        return;
    }
    show_result(saved_file_text(path));
}

void ManagementTab::invalidate_users(const QString &text, std::optional<TerminalKey> changed, const QString &action)
{
    // The terminal the operation ran on, not whatever the selector shows by the time it ends
    // (a refresh of the terminal list may have moved it).
    if (!changed)
        changed = selected_key();
    personnel_changed(changed);
    device_changed();
    show_result(text, action);
}

// ---- copy to another terminal ------------------------------------------------------

void ManagementTab::transfer(const std::function<Person()> &chosen)
{
    try {
        DeviceService source = service();
        const bool person_only = bool(chosen);
        std::optional<Person> person;
        if (person_only)
            person = chosen();
        const TerminalKey source_key = terminal_key(source.device());
        const Json config = config_copy();
        std::vector<Json> candidates;
        if (config.contains("devices") && config["devices"].is_array())
            for (const Json &entry : config["devices"])
                if (entry.is_object() && !(terminal_key(entry) == source_key))
                    candidates.push_back(entry);
        if (candidates.empty())
            throw ValidationError(QStringLiteral("ابتدا دستگاه مقصد را در مدیریت دستگاهها اضافه کنید"));
        QStringList items;
        for (const Json &c : candidates)
            items << terminal_caption(c);
        const auto choice = ask_item(QStringLiteral("انتقال پرسنل و اثرانگشت"), QStringLiteral("دستگاه مقصد"), items);
        if (!choice)
            return;
        const int index = items.indexOf(*choice);
        if (index < 0)
            return;
        DeviceService target(candidates[size_t(index)], config, host_.terminal_timeout);
        const QString subject = person_only
                                    ? QStringLiteral("%1 (%2) و اثرانگشتهای او")
                                          .arg(one_line_excerpt(person->name), one_line_excerpt(person->user_id))
                                    : QStringLiteral("تمام پرسنل و اثرانگشتها");
        if (!confirm(
                QStringLiteral("%1 به دستگاه مقصد منتقل شوند؟ افراد همکد بهروز میشوند. ابتدا از مقصد پشتیبان بگیرید.")
                    .arg(subject)))
            return;
        const qint64 uid = person ? person->uid : 0;
        const QString code = person ? person->user_id : QString();
        progress_task(
            QStringLiteral("انتقال به دستگاه مقصد"),
            [source, target, person_only, uid, code](const ProgressSink &sink, const CancelToken &cancel) mutable {
                BackupDocument doc = source.backup(sink, cancel);
                if (person_only)
                    doc = doc.for_person(uid, code);
                return persian_digits(target.restore(std::move(doc), sink, cancel));
            },
            [this](const QString &v) { show_result(v); });
    } catch (const Failure &f) {
        error(f.message());
    }
}

void ManagementTab::shutdown(QDeadlineTimer deadline)
{
    tasks->shutdown(deadline);
}

// ---- seams -----------------------------------------------------------------------------

void ManagementTab::warning_box(const QString &title, const QString &text)
{
    show_warning(this, title, text);
}

void ManagementTab::information_box(const QString &title, const QString &text)
{
    show_information(this, title, text);
}

bool ManagementTab::question_box(const QString &title, const QString &text)
{
    return ask_yes_no(this, title, text);
}

QString ManagementTab::save_file_name(const QString &title, const QString &proposed, const QString &filter)
{
    return QFileDialog::getSaveFileName(this, title, proposed, filter);
}

QString ManagementTab::open_file_name(const QString &title, const QString &filter)
{
    return QFileDialog::getOpenFileName(this, title, QString(), filter);
}

std::optional<int> ManagementTab::ask_integer(const QString &title, const QString &label_text, int value, int min,
                                              int max)
{
    bool ok = false;
    const int n = QInputDialog::getInt(this, title, label_text, value, min, max, 1, &ok);
    // On cancel getInt still returns a number, the initial value, so `ok` is the only sign that
    // the operator confirmed it.
    return ok ? std::optional<int>(n) : std::nullopt;
}

std::optional<QString> ManagementTab::ask_text(const QString &title, const QString &label_text)
{
    bool ok = false;
    const QString text = QInputDialog::getText(this, title, label_text, QLineEdit::Normal, QString(), &ok);
    // Confirming an empty field gives an empty string, which callers can tell from a cancel.
    return ok ? std::optional<QString>(text) : std::nullopt;
}

std::optional<QString> ManagementTab::ask_item(const QString &title, const QString &label_text,
                                               const QStringList &items)
{
    bool ok = false;
    const QString item = QInputDialog::getItem(this, title, label_text, items, 0, false, &ok);
    return ok ? std::optional<QString>(item) : std::nullopt;
}

bool ManagementTab::run_dialog(QDialog &dialog)
{
    // exec runs its own event loop, so timers and signals of the page are still handled while the
    // dialog is open. The dialog remains the caller's object.
    return dialog.exec() == QDialog::Accepted;
}

} // namespace movra
