// The page frame, the terminal selector, the task runner and the personnel list.
#include "workspace/management.h"
#include "core/persian_digits.h"
#include "core/plain_text.h"

#include "ui/progress_panel.h"

#include "bridge/personnel.h"
#include "core/errors.h"
#include "core/app_config.h"
#include "core/plain_text.h"
#include "workspace/device_commands.h"
#include "workspace/device_views.h"
#include "workspace/live_feed.h"
#include "workspace/personnel_dialog.h"
#include "workspace/personnel_rows.h"
#include "workspace/terminal_choices.h"
#include "workspace/personnel_profile.h"
#include "ui/ui_theme.h"
#include "workspace/workspace_values.h"
#include "ui/message_boxes.h"

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace movra {

namespace {

// The refusal of a terminal connection that another thread holds.
const QString &busy_terminal_text()
{
    static const QString text = QStringLiteral("دستگاه مشغول عملیات دیگری است؛ پس از پایان دوباره تلاش کنید");
    return text;
}

QPushButton *button(const QString &text, QWidget *parent)
{
    return new QPushButton(text, parent);
}

QGroupBox *group(const QString &title, const QList<QWidget *> &widgets, QWidget *parent)
{
    auto *box = new QGroupBox(title, parent);
    box->setMinimumHeight(112);
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(12, 12, 12, 12);
    for (QWidget *w : widgets)
        layout->addWidget(w);
    return box;
}

} // namespace

ManagementTab::ManagementTab(WorkspaceHost host_, bool tools, QWidget *parent)
    : QWidget(parent), tools_only(tools), host(std::move(host_))
{
    qRegisterMetaType<movra::Json>("movra::Json");
    live_feed = new LiveFeed(this);
    connect(live_feed, &LiveFeed::names, this, [this](const QHash<QString, QString> &names) {
        if (live_view)
            live_view->set_names(names);
    });
    connect(live_feed, &LiveFeed::record, this, [this](const Json &record) {
        if (live_view)
            live_view->append_record(record);
    });
    connect(live_feed, &LiveFeed::failed, this,
            [this](const QString &message) { log(QStringLiteral("❌ دریافت زنده: ") + message); });
    connect(live_feed, &LiveFeed::ended, this, &ManagementTab::live_ended);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages = new CurrentPageStack(this);
    list_page = new QWidget(pages);
    profile = new PersonnelProfile(this, pages);
    pages->addWidget(list_page);
    pages->addWidget(profile);
    devices = new QComboBox(this);
    output = new QPlainTextEdit(this);
    output->setReadOnly(true);
    output->setMaximumBlockCount(2000);
    output->setFixedHeight(76);
    if (tools_only)
        build_tools_page();
    else
        build_personnel_page();
    layout->addWidget(pages, 1);
    progress = new ProgressPanel(this);
    layout->addWidget(progress);
    layout->addWidget(output);
    // Tab follows the page as it reads, right to left and down: selector, actions, list, then the
    // result box (created first, it would otherwise come straight after the selector).
    QList<QWidget *> reading = {devices};
    if (tools_only)
        reading << backup_button << restore_button << info_button << attendance_button << transfer_button << operation
                << command_button << live_button;
    else
        reading << add_button << download_button << search << refresh_button << table;
    reading << output;
    for (int i = 1; i < reading.size(); ++i)
        setTabOrder(reading[i - 1], reading[i]);
    busy_retry = new QTimer(this);
    busy_retry->setSingleShot(true);
    busy_retry->setInterval(1000);
    connect(busy_retry, &QTimer::timeout, this, &ManagementTab::auto_load_users);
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
    delete live_feed;
    for (TaskWorker *w : qAsConst(workers)) {
        w->wait();
        delete w;
    }
}

void ManagementTab::build_personnel_page()
{
    auto *layout = new QVBoxLayout(list_page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *selector_row = new QHBoxLayout;
    selector_row->setContentsMargins(12, 12, 12, 0);
    selector_row->addWidget(new QLabel(QStringLiteral("دستگاه برای مدیریت پرسنل:"), list_page));
    selector_row->addWidget(devices, 1);
    layout->addLayout(selector_row);

    add_button = button(QStringLiteral("افزودن پرسنل به دستگاه"), list_page);
    download_button = button(QStringLiteral("دریافت پرسنل از سرور"), list_page);

    // The two actions share the search row, leaving the height to the table.
    auto *search_row = new QHBoxLayout;
    search_row->setContentsMargins(12, 12, 12, 0);
    search_row->addWidget(add_button);
    search_row->addWidget(download_button);
    search = new QLineEdit(list_page);
    search->setPlaceholderText(QStringLiteral("جستجو بر اساس نام یا کد پرسنلی"));
    search->setClearButtonEnabled(true);
    refresh_button = new QPushButton(list_page);
    refresh_button->setIcon(navigation_icon(3));
    refresh_button->setIconSize(QSize(22, 22));
    refresh_button->setFixedSize(42, 42);
    refresh_button->setStyleSheet(QStringLiteral("padding: 0px;"));
    refresh_button->setToolTip(QStringLiteral("بروزرسانی فهرست پرسنل از دستگاه"));
    refresh_button->setAccessibleName(QStringLiteral("بروزرسانی فهرست پرسنل از دستگاه"));
    search_row->addWidget(search, 1);
    search_row->addWidget(refresh_button);
    layout->addLayout(search_row);

    table = new QTableWidget(0, 7, list_page);
    table->setHorizontalHeaderLabels({QStringLiteral("شناسه دستگاه"), QStringLiteral("کد پرسنلی"), QStringLiteral("نام"),
                                      QStringLiteral("دسترسی"), QStringLiteral("کارت"), QStringLiteral("گروه"),
                                      QStringLiteral("عملیات")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    polish_table(table);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->horizontalHeader()->setSectionResizeMode(6, QHeaderView::Fixed);
    table->setColumnWidth(6, 100);
    keep_rows_visible(table, 4);
    layout->addWidget(table, 1);

    output->setPlaceholderText(QStringLiteral("فهرست پرسنل دستگاه هنگام ورود به این بخش خودکار دریافت میشود."));
    controls = {add_button, download_button, refresh_button};
    connect(add_button, &QPushButton::clicked, this, &ManagementTab::add_user);
    connect(download_button, &QPushButton::clicked, this, &ManagementTab::download_users);
    connect(refresh_button, &QPushButton::clicked, this, &ManagementTab::load_users);
    connect(search, &QLineEdit::textChanged, this, &ManagementTab::filter_users);
    // Enter searches and goes to the first match, ready for the arrow keys.
    connect(search, &QLineEdit::returnPressed, this, [this] {
        filter_users();
        for (int row = 0; row < table->rowCount(); ++row)
            if (!table->isRowHidden(row)) {
                table->setCurrentCell(row, 0);
                table->setFocus();
                return;
            }
    });
}

void ManagementTab::build_tools_page()
{
    auto *outer = new QVBoxLayout(list_page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(list_page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("profileDetails"));
    auto *layout = new QVBoxLayout(content);
    auto *selector_row = new QHBoxLayout;
    selector_row->addWidget(new QLabel(QStringLiteral("دستگاه برای اجرای ابزارها:"), content));
    selector_row->addWidget(devices, 1);
    layout->addLayout(selector_row);

    backup_button = button(QStringLiteral("پشتیبان گیری کامل دستگاه"), content);
    restore_button = button(QStringLiteral("بازیابی پرسنل و اثرانگشت"), content);
    layout->addWidget(group(QStringLiteral("پشتیبان و بازیابی"), {backup_button, restore_button}, content));

    info_button = button(QStringLiteral("اطلاعات دستگاه"), content);
    attendance_button = button(QStringLiteral("دریافت فایل ترددها"), content);
    transfer_button = button(QStringLiteral("انتقال همه پرسنل به دستگاه دیگر"), content);
    layout->addWidget(group(QStringLiteral("دادههای دستگاه"), {info_button, attendance_button, transfer_button}, content));

    operation = new QComboBox(content);
    for (const DeviceCommand &c : device_commands())
        operation->addItem(c.label, c.name);
    command_button = button(QStringLiteral("اجرای عملیات"), content);
    live_button = button(QStringLiteral("نمایش زنده تردد"), content);
    layout->addWidget(group(QStringLiteral("کنترل دستگاه و نمایش زنده"), {operation, command_button, live_button}, content));
    layout->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    output->setPlaceholderText(QStringLiteral("نتیجه اجرای ابزارها و ترددهای زنده اینجا نمایش داده میشود."));
    controls = {backup_button, restore_button, info_button, attendance_button, transfer_button, command_button};
    connect(backup_button, &QPushButton::clicked, this, &ManagementTab::backup);
    connect(restore_button, &QPushButton::clicked, this, &ManagementTab::restore);
    connect(info_button, &QPushButton::clicked, this, &ManagementTab::info);
    connect(attendance_button, &QPushButton::clicked, this, &ManagementTab::attendance);
    connect(transfer_button, &QPushButton::clicked, this, [this] { transfer(false); });
    connect(command_button, &QPushButton::clicked, this, &ManagementTab::command);
    connect(live_button, &QPushButton::clicked, this, &ManagementTab::toggle_live);
}

// ---- selector --------------------------------------------------------------------------

Json ManagementTab::config_copy() const
{
    return host.config ? host.config() : Json::object();
}

void ManagementTab::wait_for_free_terminal()
{
    show_list_line(QStringLiteral("دستگاه مشغول عملیات دیگری است؛ فهرست پرسنل پس از پایان آن خودکار دریافت میشود."));
    busy_retry->start();
}

void ManagementTab::show_list_line(const QString &line)
{
    output->setPlainText(isolate_ltr_runs(shown_text(kept_result.isEmpty() ? line : kept_result + QLatin1Char('\n') + line)));
}

void ManagementTab::log(const QString &message) const
{
    if (host.add_log)
        host.add_log(message);
}

std::optional<TerminalKey> ManagementTab::selected_key() const
{
    const QVariant data = devices->currentData();
    if (!data.isValid())
        return std::nullopt;
    const QVariantList pair = data.toList();
    if (pair.size() != 2)
        return std::nullopt;
    return TerminalKey{pair[0].toString(), pair[1].toInt()};
}

std::optional<Json> ManagementTab::selected_entry() const
{
    const auto key = selected_key();
    if (!key)
        return std::nullopt;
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
    if (now != remembered || loaded_device != remembered)
        device_changed();
}

void ManagementTab::device_changed()
{
    profile->clear_user();
    pages->setCurrentWidget(list_page);
    users.clear();
    loaded_device.reset();
    if (table)
        table->setRowCount(0);
    if (!tools_only && isVisible())
        QTimer::singleShot(0, this, &ManagementTab::auto_load_users);
}

void ManagementTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QTimer::singleShot(0, this, &ManagementTab::auto_load_users);
}

void ManagementTab::auto_load_users()
{
    if (tools_only || !isVisible() || !selected_key() || !workers.isEmpty() || live_running())
        return;
    // Another page or worker has the terminal: say so and look again, rather than let the
    // read fail into a message box the operator did not ask for.
    if (const auto entry = selected_entry(); entry && terminal_busy(*entry)) {
        wait_for_free_terminal();
        return;
    }
    automatic_load = true;
    load_users();
    automatic_load = false;
}

DeviceService ManagementTab::service() const
{
    const auto entry = selected_entry();
    if (!entry)
        throw ValidationError(QStringLiteral("ابتدا دستگاه را انتخاب کنید"));
    return DeviceService(*entry, config_copy(), host.terminal_timeout);
}

// ---- tasks -----------------------------------------------------------------------------

bool ManagementTab::busy() const { return !workers.isEmpty() || live_running(); }

bool ManagementTab::live_running() const { return live_feed->running(); }

void ManagementTab::set_enabled_for_task(bool enabled)
{
    devices->setEnabled(enabled);
    profile->setEnabled(enabled);
    if (table)
        table->setEnabled(enabled);
    for (QAbstractButton *b : qAsConst(controls))
        b->setEnabled(enabled);
}

bool ManagementTab::task(TaskWorker::Task method, Done done, Failed failed)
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
        if (host.status)
            host.status(QString(), false);
    }
    auto *worker = new TaskWorker(std::move(method));
    workers.insert(worker);
    set_enabled_for_task(false);
    auto outcome = std::make_shared<std::optional<QVariant>>();
    connect(worker, &TaskWorker::result, this, [outcome](const QVariant &value) { *outcome = value; });
    connect(worker, &TaskWorker::error, this, [this, failed](const QString &message) {
        if (failed)
            failed(message);
        else
            error(message);
    });
    connect(worker, &QThread::finished, this, [this, worker, outcome, done] {
        task_finished(worker);
        if (!*outcome)
            return;
        try {
            if (done)
                done(**outcome);
            else
                show_result(**outcome);
        } catch (const Failure &f) {
            error(f.message());
        }
    });
    worker->start();
    return true;
}

void ManagementTab::task_finished(TaskWorker *worker)
{
    workers.remove(worker);
    worker->deleteLater();
    set_enabled_for_task(true);
}

// ---- reporting -------------------------------------------------------------------------

void ManagementTab::error(const QString &message)
{
    if (profile->finger_status->text() == QStringLiteral("در حال دریافت اثر انگشتها…"))
        profile->finger_status->setText(QStringLiteral("دریافت اثر انگشتها ناموفق بود؛ دوباره بروزرسانی کنید."));
    const auto entry = selected_entry();
    log(QStringLiteral("❌ ") + action_line(entry ? log_terminal_name(*entry) : QString(), message));
    if (host.status)
        host.status(one_line_excerpt(message), true);
    warning_box(QStringLiteral("خطا"), message);
}

void ManagementTab::show_result(const QVariant &value, const QString &action)
{
    const QString text = value.userType() == QMetaType::QString ? value.toString() : display_json(variant_json(value));
    kept_result = text;
    output->setPlainText(isolate_ltr_runs(shown_text(text)));
    // The line names what was done and on which terminal, so the log reads without the page.
    QString done = action;
    if (done.isEmpty()) {
        const auto entry = selected_entry();
        const QString first = value.userType() == QMetaType::QString ? text.section(QLatin1Char('\n'), 0, 0) : QString();
        done = action_line(entry ? log_terminal_name(*entry) : QString(), first);
    }
    log(done.isEmpty() ? QStringLiteral("✅ عملیات مدیریت دستگاه تکمیل شد")
                       : QStringLiteral("✅ عملیات مدیریت دستگاه تکمیل شد: ") + done);
    if (host.status)
        host.status(one_line_excerpt(done.isEmpty() ? text : done), false);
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

void ManagementTab::write_json(const QString &path, const Json &data)
{
    try {
        write_file_whole(path, workspace_form(data));
    } catch (const Failure &f) {
        error(f.message());
        return;
    }
    show_result(saved_file_text(path));
}

void ManagementTab::invalidate_users(const QVariant &value, std::optional<TerminalKey> changed, const QString &action)
{
    // The terminal the operation ran on, not whatever the selector shows by the time it ends
    // (a refresh of the terminal list may have moved it).
    if (!changed)
        changed = selected_key();
    if (tools_only && host.management_tab) {
        ManagementTab *personnel = host.management_tab();
        if (personnel && personnel != this && personnel->loaded_device && personnel->loaded_device == changed)
            personnel->device_changed();
    }
    device_changed();
    show_result(value, action);
}

// ---- personnel list --------------------------------------------------------------------

void ManagementTab::load_users()
{
    std::optional<DeviceService> svc;
    try {
        svc.emplace(service());
    } catch (const Failure &f) {
        error(f.message());
        return;
    }
    const TerminalKey key = terminal_key(svc->device());
    const bool automatic = automatic_load;
    const Json entry = svc->device();
    const bool started = task([s = *svc]() mutable { return json_variant(to_records(s.users())); },
         [this, key](const QVariant &value) { display_users(variant_list(value), key); },
         [this, automatic, entry](const QString &message) {
             // No list stays loaded: operations must not go on with the one read before.
             users.clear();
             loaded_device.reset();
             if (table)
                 table->setRowCount(0);
             // Taken by someone else between the check and the read.
             if (automatic && message == busy_terminal_text()) {
                 wait_for_free_terminal();
                 return;
             }
             show_list_line(QStringLiteral("دریافت پرسنل ناموفق بود؛ برای تلاش دوباره رفرش را بزنید."));
             error(message);
         });
    // After the start, which clears the last result of an operation the operator started.
    if (started)
        show_list_line(QStringLiteral("در حال دریافت فهرست پرسنل از دستگاه…"));
}

void ManagementTab::display_users(const std::vector<Json> &list, const TerminalKey &key)
{
    users = list;
    loaded_device = key;
    if (!table)
        return;
    table->setRowCount(0);
    table->setRowCount(int(users.size()));
    for (int row = 0; row < int(users.size()); ++row) {
        const Json &u = users[row];
        const QStringList cells = personnel_cells(u);
        for (int c = 0; c < 6; ++c)
            table->setItem(row, c, new QTableWidgetItem(cells[c]));
        auto *cell = new QWidget(table);
        auto *cell_layout = new QHBoxLayout(cell);
        cell_layout->setContentsMargins(0, 0, 0, 0);
        cell_layout->setAlignment(Qt::AlignCenter);
        auto *view = new QToolButton(cell);
        view->setIcon(navigation_icon(QStringLiteral("view")));
        view->setIconSize(QSize(24, 24));
        view->setFixedSize(36, 36);
        view->setCursor(Qt::PointingHandCursor);
        const QString tip = QStringLiteral("نمایش پروفایل %1 (%2)").arg(member_text(u, "name"), member_text(u, "user_id"));
        view->setToolTip(tip);
        view->setAccessibleName(tip);
        cell_layout->addWidget(view);
        table->setCellWidget(row, 6, cell);
        connect(view, &QToolButton::clicked, this, [this, row] { open_profile_row(row); });
    }
    filter_users();
    show_list_line(QStringLiteral("%1 پرسنل دریافت شد").arg(persian_digits(qint64(users.size()))));
}

void ManagementTab::filter_users()
{
    if (!table)
        return;
    for (int row = 0; row < table->rowCount() && row < int(users.size()); ++row)
        table->setRowHidden(row, !personnel_matches(users[row], search->text()));
}

Json ManagementTab::selected_user() const
{
    if (pages->currentWidget() == profile) {
        if (!profile->has_user() || !profile->device_key || profile->device_key != selected_key())
            throw ValidationError(QStringLiteral("دستگاه یا پرسنل تغییر کرده است؛ فهرست را تازه کنید"));
        return profile->user;
    }
    const int row = table ? table->currentRow() : -1;
    if (row < 0 || row >= int(users.size()) || table->isRowHidden(row) || !loaded_device ||
        loaded_device != selected_key())
        throw ValidationError(QStringLiteral("ابتدا فهرست را دریافت و یک پرسنل انتخاب کنید"));
    return users[row];
}

void ManagementTab::add_user()
{
    try {
        DeviceService svc = service();
        if (!loaded_device || *loaded_device != terminal_key(svc.device()))
            throw ValidationError(QStringLiteral("ابتدا فهرست پرسنل دستگاه را دریافت کنید"));
        PersonnelDialog dialog(users, this);
        // The save runs while the form stays open: a refusal is shown in it with what was typed,
        // only a save that succeeded closes it.
        QPointer<PersonnelDialog> form(&dialog);
        const QString terminal = log_terminal_name(svc.device());
        dialog.on_save = [this, svc, form, terminal](const Json &data) {
            const QString code = member_text(data, "user_id").trimmed();
            const bool started = task(
                [svc, data]() mutable { return QVariant(svc.save_user(data)); },
                [this, form, terminal, code](const QVariant &v) {
                    if (form)
                        form->accept();
                    invalidate_users(v, std::nullopt, action_line(terminal, QStringLiteral("پرسنل %1 ذخیره شد").arg(code)));
                },
                [this, form, terminal](const QString &message) {
                    log(QStringLiteral("❌ ") + action_line(terminal, message));
                    if (host.status)
                        host.status(one_line_excerpt(message), true);
                    if (form)
                        form->refuse(message);
                    else
                        error(message);
                });
            if (!started && form)
                form->refuse(QStringLiteral("ابتدا منتظر پایان عملیات بمانید یا نمایش زنده را متوقف کنید"));
        };
        run_dialog(dialog);
    } catch (const Failure &f) {
        error(f.message());
    }
}

void ManagementTab::delete_user()
{
    try {
        const Json person = selected_user();
        DeviceService svc = service();
        if (!confirm(QStringLiteral("پرسنل %1 (%2) و تمام اثرانگشتهای او حذف شوند؟")
                         .arg(one_line_excerpt(member_text(person, "name")),
                              one_line_excerpt(member_text(person, "user_id")))))
            return;
        const qint64 uid = whole_number(person.value("uid", Json()), QStringLiteral("uid"));
        const QString code = member_text(person, "user_id");
        task([svc, uid, code]() mutable { return QVariant(svc.delete_user(uid, code)); },
             [this](const QVariant &v) { invalidate_users(v); });
    } catch (const Failure &f) {
        error(f.message());
    }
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
    return ok ? std::optional<int>(n) : std::nullopt;
}

std::optional<QString> ManagementTab::ask_text(const QString &title, const QString &label_text)
{
    bool ok = false;
    const QString text = QInputDialog::getText(this, title, label_text, QLineEdit::Normal, QString(), &ok);
    return ok ? std::optional<QString>(text) : std::nullopt;
}

std::optional<QString> ManagementTab::ask_item(const QString &title, const QString &label_text, const QStringList &items)
{
    bool ok = false;
    const QString item = QInputDialog::getItem(this, title, label_text, items, 0, false, &ok);
    return ok ? std::optional<QString>(item) : std::nullopt;
}

bool ManagementTab::run_dialog(QDialog &dialog)
{
    return dialog.exec() == QDialog::Accepted;
}

} // namespace movra
