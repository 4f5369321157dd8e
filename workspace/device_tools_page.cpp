// The device tools page: its frame, backup, restore, information, attendance export, the
// terminal commands and the live attendance view.
#include "workspace/device_tools_page.h"
#include "core/persian_digits.h"
#include "core/plain_text.h"

#include "core/plain_text.h"

#include "bridge/backup.h"
#include "bridge/personnel.h"
#include "core/errors.h"
#include "workspace/attendance_files.h"
#include "workspace/device_commands.h"
#include "workspace/device_views.h"
#include "workspace/live_feed.h"
#include "workspace/personnel_page.h"
#include "workspace/workspace_values.h"

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace movra {

namespace {

QPushButton *button(const QString &text, const QString &name, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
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

DeviceToolsPage::DeviceToolsPage(WorkspaceHost host, QWidget *parent) : ManagementTab(std::move(host), parent)
{
    live = new LiveFeed(this);
    connect(live, &LiveFeed::names, this, [this](const QHash<QString, QString> &names) {
        if (live_view_)
            live_view_->set_names(names);
    });
    connect(live, &LiveFeed::record, this, [this](const Json &record) {
        if (live_view_)
            live_view_->append_record(record);
    });
    connect(live, &LiveFeed::failed, this,
            [this](const QString &message) { log(QStringLiteral("❌ دریافت زنده: ") + message); });
    connect(live, &LiveFeed::ended, this, &DeviceToolsPage::live_ended);
    add_frame_widgets();
    build_list_page();
    finish_frame({selector(), backup_button, restore_button, info_button, attendance_button, transfer_button, operation,
                  command_button, live_button, output_box()},
                 {backup_button, restore_button, info_button, attendance_button, transfer_button, command_button});
}

DeviceToolsPage::~DeviceToolsPage()
{
    // Before the page's tasks: a stray capture thread must not outlive what it reports to.
    delete live;
}

void DeviceToolsPage::build_list_page()
{
    QWidget *list_page = this->list_page();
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
    selector_row->addWidget(selector(), 1);
    layout->addLayout(selector_row);

    backup_button = button(QStringLiteral("پشتیبان گیری کامل دستگاه"), QStringLiteral("backup_button"), content);
    restore_button = button(QStringLiteral("بازیابی پرسنل و اثرانگشت"), QStringLiteral("restore_button"), content);
    layout->addWidget(group(QStringLiteral("پشتیبان و بازیابی"), {backup_button, restore_button}, content));

    info_button = button(QStringLiteral("اطلاعات دستگاه"), QStringLiteral("info_button"), content);
    attendance_button = button(QStringLiteral("دریافت فایل ترددها"), QStringLiteral("attendance_button"), content);
    transfer_button = button(QStringLiteral("انتقال همه پرسنل به دستگاه دیگر"), QStringLiteral("transfer_all_button"),
                             content);
    layout->addWidget(
        group(QStringLiteral("دادههای دستگاه"), {info_button, attendance_button, transfer_button}, content));

    operation = new QComboBox(content);
    operation->setObjectName(QStringLiteral("operation"));
    for (const DeviceCommand &c : device_commands())
        operation->addItem(c.label, c.name);
    command_button = button(QStringLiteral("اجرای عملیات"), QStringLiteral("command_button"), content);
    live_button = button(QStringLiteral("نمایش زنده تردد"), QStringLiteral("live_button"), content);
    layout->addWidget(
        group(QStringLiteral("کنترل دستگاه و نمایش زنده"), {operation, command_button, live_button}, content));
    layout->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    output_box()->setPlaceholderText(QStringLiteral("نتیجه اجرای ابزارها و ترددهای زنده اینجا نمایش داده میشود."));
    connect(backup_button, &QPushButton::clicked, this, &DeviceToolsPage::backup);
    connect(restore_button, &QPushButton::clicked, this, &DeviceToolsPage::restore);
    connect(info_button, &QPushButton::clicked, this, &DeviceToolsPage::info);
    connect(attendance_button, &QPushButton::clicked, this, &DeviceToolsPage::attendance);
    connect(transfer_button, &QPushButton::clicked, this, [this] { transfer_all(); });
    connect(command_button, &QPushButton::clicked, this, &DeviceToolsPage::command);
    connect(live_button, &QPushButton::clicked, this, &DeviceToolsPage::toggle_live);
}

void DeviceToolsPage::backup()
{
    try {
        DeviceService svc = service();
        const QString path = save_file_name(QStringLiteral("ذخیره پشتیبان"), QStringLiteral("movra-backup.json"),
                                            QStringLiteral("JSON (*.json)"));
        if (path.isEmpty())
            return;
        progress_task(
            QStringLiteral("پشتیبانگیری از دستگاه"),
            [svc](const ProgressSink &sink, const CancelToken &cancel) mutable {
                // The file's form is made on the task thread: a whole log is large.
                return svc.backup(sink, cancel).to_json();
            },
            [this, path](const Json &doc) {
                // The file carries the persons' terminal passwords: owner-only permissions.
                try {
                    write_backup_file(path, doc);
                } catch (const Failure &f) {
                    error(f.message());
                    return;
                }
                show_result(saved_file_text(path));
            });
    } catch (const Failure &f) {
        error(f.message());
    }
}

void DeviceToolsPage::restore()
{
    try {
        DeviceService svc = service();
        const QString path = open_file_name(QStringLiteral("انتخاب پشتیبان"), QStringLiteral("JSON (*.json)"));
        if (path.isEmpty())
            return;
        // The file may be large: it is read on the task thread, and the question follows once it
        // has been read as a backup.
        auto doc = std::make_shared<Json>();
        task(
            [path, doc] { *doc = read_backup_file(path); },
            [this, svc, doc] {
                // Named, so the operator sees which terminal will be written before saying yes.
                const DeviceEntry target(svc.device());
                if (!confirm(QStringLiteral("پرسنل و اثرانگشت از فایل بازیابی شوند؟ افراد همکد بهروز میشوند. قبل از "
                                            "ادامه از دستگاه مقصد پشتیبان بگیرید.")
                             + QStringLiteral("\nدستگاه مقصد: %1 (%2)")
                                   .arg(one_line_excerpt(target.name(), 60),
                                        ltr_isolate(QStringLiteral("%1:%2").arg(target.address()).arg(target.port())))))
                    return;
                const TerminalKey key = terminal_key(svc.device());
                progress_task(
                    QStringLiteral("بازیابی پشتیبان روی دستگاه"),
                    [svc, doc](const ProgressSink &sink, const CancelToken &cancel) mutable {
                        // Only the count is a number in it: a quantity, in Persian digits.
                        return persian_digits(svc.restore(*doc, sink, cancel));
                    },
                    [this, key](const QString &v) { invalidate_users(v, key); });
            });
    } catch (const Failure &f) {
        error(f.message());
    }
}

void DeviceToolsPage::transfer_all()
{
    transfer();
}

void DeviceToolsPage::info()
{
    if (busy()) {
        warning_box(QStringLiteral("دستگاه مشغول است"),
                    QStringLiteral("ابتدا عملیات جاری یا نمایش زنده را متوقف کنید."));
        return;
    }
    try {
        DeviceService svc = service();
        auto *view = new DeviceInfoView(svc.device(), this);
        view->setAttribute(Qt::WA_DeleteOnClose);
        info_view_ = view;
        view->show();
        QPointer<DeviceInfoView> target(view);
        task([svc]() mutable { return svc.info(); },
             [target](const Json &info) {
                 if (target)
                     target->show_data(info);
             },
             [this, target](const QString &message) {
                 if (target)
                     target->status->setText(QStringLiteral("دریافت اطلاعات ناموفق بود: %1").arg(message));
                 log(QStringLiteral("❌ ") + message);
             });
    } catch (const Failure &f) {
        error(f.message());
    }
}

void DeviceToolsPage::attendance()
{
    try {
        DeviceService svc = service();
        const QString path = save_file_name(QStringLiteral("خروجی تردد"), QStringLiteral("attendance.xlsx"),
                                            attendance_file_filter());
        if (path.isEmpty())
            return;
        if (attendance_file_format(path) == AttendanceFileFormat::json) {
            progress_task(
                QStringLiteral("خروجی تردد"),
                [svc](const ProgressSink &sink, const CancelToken &cancel) mutable {
                    return record_list(svc.attendance(sink, cancel));
                },
                [this, path](const Json &records) { write_json(path, records); });
            return;
        }
        progress_task(
            QStringLiteral("خروجی تردد"),
            [svc, path](const ProgressSink &sink, const CancelToken &cancel) mutable {
                return export_attendance_table(svc, path, sink, cancel);
            },
            [this](const QString &v) { show_result(v); });
    } catch (const Failure &f) {
        error(f.message());
    }
}

void DeviceToolsPage::command()
{
    try {
        DeviceService svc = service();
        const QString name = operation->currentData().toString();
        const DeviceCommand *chosen = device_command(name);
        const std::vector<CommandParameter> none;
        Json args = Json::array();
        for (const CommandParameter &parameter : chosen ? chosen->parameters : none) {
            if (parameter.text) {
                const auto text = ask_text(parameter.title, parameter.label);
                if (!text)
                    return;
                args.push_back(to_std(*text));
            } else {
                const auto n = ask_integer(parameter.title, parameter.label, parameter.value, parameter.min,
                                           parameter.max);
                if (!n)
                    return;
                args.push_back(*n);
            }
        }
        if (chosen && chosen->confirmed && !confirm(command_question(*chosen, DeviceEntry(svc.device()).name())))
            return;
        const bool clears_people = chosen && chosen->clears_people;
        const TerminalKey key = terminal_key(svc.device());
        task([svc, name, args]() mutable { return svc.command(name, args); },
             [this, clears_people, key](const QString &v) {
                 if (clears_people)
                     invalidate_users(v, key);
                 else
                     show_result(v);
             });
    } catch (const Failure &f) {
        error(f.message());
    }
}

// ---- live attendance ------------------------------------------------------------------

void DeviceToolsPage::toggle_live()
{
    if (live_running()) {
        if (live_view_) {
            live_view_->show();
            live_view_->raise();
            live_view_->activateWindow();
        }
        return;
    }
    if (busy())
        return;
    const std::optional<DeviceService> svc = reported_service();
    if (!svc)
        return;
    auto *view = new LiveAttendanceView(svc->device(), this);
    live_view_ = view;
    connect(view, &LiveAttendanceView::stop_requested, live, &LiveFeed::stop);
    live->start(svc->device(), host().terminal_timeout, host().live_idle_seconds);
    live_button->setText(QStringLiteral("باز کردن نمایش زنده"));
    selector()->setEnabled(false);
    for (QAbstractButton *b : controls())
        b->setEnabled(false);
    view->show();
}

void DeviceToolsPage::live_ended(const QString &error)
{
    if (LiveAttendanceView *view = live_view_) {
        view->finish(error);
        // The ended window keeps its rows until the operator closes it.
        view->setAttribute(Qt::WA_DeleteOnClose);
        if (!view->isVisible())
            view->deleteLater();
    }
    live_button->setEnabled(true);
    live_button->setText(QStringLiteral("نمایش زنده تردد"));
    selector()->setEnabled(true);
    for (QAbstractButton *b : controls())
        b->setEnabled(true);
}

void DeviceToolsPage::shutdown(QDeadlineTimer deadline)
{
    live->shutdown(deadline);
    ManagementTab::shutdown(deadline);
}

LiveAttendanceView *DeviceToolsPage::live_view() const
{
    return live_view_;
}

DeviceInfoView *DeviceToolsPage::info_view() const
{
    return info_view_;
}

bool DeviceToolsPage::live_running() const
{
    return live->running();
}

void DeviceToolsPage::personnel_changed(const std::optional<TerminalKey> &changed)
{
    PersonnelPage *personnel = host().management_tab ? host().management_tab() : nullptr;
    if (personnel && personnel->loaded_device() && personnel->loaded_device() == changed)
        personnel->device_changed();
}

} // namespace movra
