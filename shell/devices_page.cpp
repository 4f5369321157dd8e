// The devices page: the terminal list, its search, the add/edit dialog, the connection
// test, the serial read of every terminal and the clock button.
#include "shell/main.h"
#include "core/plain_text.h"

#include "shell/sync_status_board.h"

#include "core/errors.h"
#include "shell/add_device_dialog.h"
#include "shell/page_helpers.h"
#include "sync/set_time_worker.h"
#include "shell/terminal_access.h"
#include "shell/workspace_wiring.h"
#include "ui/ui_theme.h"
#include "ui/message_boxes.h"

#include <QAbstractItemView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTableWidget>
#include <QVBoxLayout>

#include <utility>

namespace movra {

namespace {

const char *const empty_list_text = "هنوز دستگاهی اضافه نشده است. برای شروع، «افزودن دستگاه» را انتخاب کنید.";
const char *const no_match_text = "دستگاهی با این مشخصات پیدا نشد.";
const char *const set_time_text = "تنظیم ساعت";

QString duplicate_message(const QString &existing, const QString &ip, int port)
{
    return QStringLiteral("دستگاهی با این IP و پورت قبلاً اضافه شده است!\n\nنام دستگاه موجود: %1\nIP: %2\nپورت: %3")
        .arg(existing, ip, QString::number(port));
}

// Serial numbers of one model share their start and differ at the end: cut in the middle, two
// terminals stay told apart in a narrow window.
class MiddleElideDelegate : public PersianItemDelegate {
public:
    using PersianItemDelegate::PersianItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        PersianItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideMiddle;
        // Wrapped at its hyphens, a serial would show its first line only, the same for all.
        option->features &= ~QStyleOptionViewItem::WrapText;
    }
};

QPushButton *action_button(QTableWidget *table, int row, const char *object_name)
{
    QWidget *cell = table->cellWidget(row, 4);
    return cell ? cell->findChild<QPushButton *>(QString::fromLatin1(object_name)) : nullptr;
}

} // namespace

SetTimeWorker *MovraApp::make_set_time_worker(const DeviceEntry &entry)
{
    const QString base = options.cloud_base_url.isEmpty() ? default_server_url() : options.cloud_base_url;
    return new SetTimeWorker(entry.json(), store.document(), base, options.clock_limits, this);
}

QWidget *MovraApp::create_devices_tab()
{
    auto *page = new QWidget;
    page->setLayoutDirection(Qt::RightToLeft);
    auto *layout = new QVBoxLayout(page);

    auto *buttons = new QHBoxLayout;
    auto *add = new QPushButton(QStringLiteral("+ افزودن دستگاه"), page);
    add->setProperty("role", QStringLiteral("primary"));
    connect(add, &QPushButton::clicked, this, &MovraApp::add_device);
    auto *serials = new QPushButton(QStringLiteral("بروزرسانی سریالها"), page);
    connect(serials, &QPushButton::clicked, this, [this] { update_device_serials(true); });
    buttons->addWidget(add);
    buttons->addWidget(serials);
    // The search shares the button row, leaving the height to the table.
    device_search = new QLineEdit(page);
    device_search->setPlaceholderText(QStringLiteral("جستجوی دستگاه با نام، آدرس شبکه یا شماره سریال…"));
    device_search->setClearButtonEnabled(true);
    connect(device_search, &QLineEdit::textChanged, this, &MovraApp::filter_devices);
    connect(device_search, &QLineEdit::returnPressed, this, &MovraApp::filter_devices);
    buttons->addWidget(device_search, 1);
    layout->addLayout(buttons);

    devices_table = new QTableWidget(0, 5, page);
    devices_table->setLayoutDirection(Qt::RightToLeft);
    devices_table->setHorizontalHeaderLabels({QStringLiteral("نام دستگاه"), QStringLiteral("آدرس شبکه"),
                                              QStringLiteral("وضعیت"), QStringLiteral("شماره سریال"),
                                              QStringLiteral("عملیات")});
    devices_table->setItemDelegateForColumn(3, new MiddleElideDelegate(devices_table));
    devices_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    devices_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    devices_table->setAlternatingRowColors(true);
    polish_table(devices_table);
    // One line of action buttons per row keeps the rows low enough for eight of them to show
    // at the window's minimum size.
    devices_table->verticalHeader()->setDefaultSectionSize(46);
    // Address, state and actions have known widths; name and serial share the rest.
    for (const auto &[column, width] : {std::pair{1, 130}, {2, 100}, {4, 290}}) {
        devices_table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::Fixed);
        devices_table->setColumnWidth(column, width);
    }
    // Two rows at least, so that the status board below still fits a 1920 x 1080 screen at
    // 150 %; both grow with the room there is.
    keep_rows_visible(devices_table, 2);
    connect(devices_table, &QTableWidget::cellDoubleClicked, this, [this](int, int) { edit_device(); });
    layout->addWidget(devices_table, 1);

    devices_empty_label = label(QString::fromUtf8(empty_list_text), QStringLiteral("muted"));
    centre(devices_empty_label);
    devices_empty_label->setWordWrap(true);
    layout->addWidget(devices_empty_label);
    status_board = new SyncStatusBoard(sync_history, page);
    layout->addWidget(status_board, 1);
    return page;
}

void MovraApp::refresh_devices_table()
{
    refresh_summary();
    refresh_workspace_devices(management_tab);
    refresh_workspace_devices(tools_tab);
    const Json &devices = store.settings().devices();
    device_list = device_rows(devices, device_serials);
    devices_table->setRowCount(0);
    devices_table->setRowCount(int(device_list.size()));
    for (int row = 0; row < int(device_list.size()); ++row) {
        const DeviceRow &shown = device_list[size_t(row)];
        const QString &name = shown.name;
        devices_table->setItem(row, 0, new QTableWidgetItem(name));
        devices_table->setItem(row, 1, new QTableWidgetItem(shown.address));
        devices_table->setItem(row, 2, new QTableWidgetItem(shown.state));
        // A serial as the terminal gave it, or the failure of its read: one visible line, its
        // address and serial in their own direction.
        auto *serial = new QTableWidgetItem(isolate_ltr_runs(one_line_excerpt(shown.serial)));
        serial->setToolTip(serial->text()); // a long failure text is cut in the cell
        devices_table->setItem(row, 3, serial);

        auto *cell = new QWidget;
        auto *grid = new QGridLayout(cell);
        grid->setContentsMargins(6, 8, 6, 8);
        grid->setSpacing(4);
        struct Action {
            const char *text;
            const char *object_name;
            int grid_row, grid_column;
            bool destructive;
            void (MovraApp::*slot)(int);
        };
        const Action actions[] = {
            {"ویرایش", "editDevice", 0, 0, false, &MovraApp::edit_device},
            {"تست اتصال", "testDevice", 0, 1, false, &MovraApp::test_selected_device},
            {set_time_text, "setDeviceTime", 0, 2, false, &MovraApp::set_device_time},
            {"حذف", "deleteDevice", 0, 3, true, &MovraApp::delete_device},
        };
        for (const Action &action : actions) {
            const QString text = QString::fromUtf8(action.text);
            auto *button = new QPushButton(text, cell);
            button->setObjectName(QString::fromLatin1(action.object_name));
            button->setProperty("role", QStringLiteral("tableAction"));
            button->setProperty("destructive", action.destructive);
            button->setFixedHeight(30);
            button->setCursor(Qt::PointingHandCursor);
            button->setToolTip(QStringLiteral("%1 — %2").arg(text, name));
            button->setProperty("device_row", row);
            const auto slot = action.slot;
            connect(button, &QPushButton::clicked, this, [this, slot, row] { (this->*slot)(row); });
            grid->addWidget(button, action.grid_row, action.grid_column);
        }
        devices_table->setCellWidget(row, 4, cell);
    }
    status_board->refresh(devices);
    filter_devices();
}

void MovraApp::filter_devices()
{
    int visible = 0;
    for (int row = 0; row < devices_table->rowCount(); ++row) {
        const bool match = row < int(device_list.size()) && device_row_matches(device_list[size_t(row)], device_search->text());
        devices_table->setRowHidden(row, !match);
        visible += match ? 1 : 0;
    }
    devices_empty_label->setText(QString::fromUtf8(devices_table->rowCount() > 0 ? no_match_text : empty_list_text));
    devices_empty_label->setVisible(visible == 0);
}

std::pair<bool, QString> MovraApp::is_device_duplicate(const QString &ip, int port, int exclude_index) const
{
    const std::optional<QString> existing = duplicate_device(store.settings().devices(), TerminalKey{ip, port}, exclude_index);
    return {existing.has_value(), existing.value_or(QString())};
}

void MovraApp::add_device()
{
    AddDeviceDialog dialog(this);
    // Refusals stay in the dialog with what was typed; only an acceptable entry closes it.
    dialog.check = [this](AddDeviceDialog &d, const DeviceSettings &typed) {
        if (typed.name.isEmpty() || typed.ip.isEmpty()) {
            const QString text = QStringLiteral("نام و IP دستگاه الزامی است");
            d.refuse(text, typed.name.isEmpty() ? static_cast<QWidget *>(d.name_input)
                                                : static_cast<QWidget *>(d.ip_input));
            return text;
        }
        return duplicate_refusal(d, typed, -1);
    };
    if (dialog.exec() != QDialog::Accepted)
        return;
    const DeviceSettings device = dialog.device_settings();
    store_device(device, -1, QStringLiteral("✅ دستگاه '%1' اضافه شد").arg(device.name),
                 QStringLiteral("دستگاه با موفقیت اضافه شد"));
}

void MovraApp::edit_device(int row)
{
    row = row_or_current(row);
    const Json &devices = store.settings().devices();
    if (row < 0 || row >= int(devices.size())) {
        show_warning(this, QStringLiteral("خطا"), QStringLiteral("لطفاً یک دستگاه را انتخاب کنید"));
        return;
    }
    AddDeviceDialog dialog(this, devices[size_t(row)]);
    dialog.check = [this, row](AddDeviceDialog &d, const DeviceSettings &typed) {
        return duplicate_refusal(d, typed, row);
    };
    if (dialog.exec() != QDialog::Accepted)
        return;
    const DeviceSettings device = dialog.device_settings();
    store_device(device, row, QStringLiteral("✏️ دستگاه '%1' ویرایش شد").arg(device.name),
                 QStringLiteral("دستگاه با موفقیت ویرایش شد"));
}

QString MovraApp::duplicate_refusal(AddDeviceDialog &dialog, const DeviceSettings &device, int row) const
{
    const QString &ip = device.ip;
    const int port = device.port;
    const auto duplicate = is_device_duplicate(ip, port, row);
    if (!duplicate.first)
        return QString();
    const QString text = duplicate_message(duplicate.second, ip, port);
    dialog.refuse(text, dialog.ip_input);
    mark_field(dialog.port_input, true);
    return text;
}

void MovraApp::store_device(const DeviceSettings &device, int row, const QString &log_line, const QString &done_text)
{
    const QString &ip = device.ip;
    const int port = device.port;
    const auto duplicate = is_device_duplicate(ip, port, row);
    if (duplicate.first) {
        show_warning(this, QStringLiteral("خطا"), duplicate_message(duplicate.second, ip, port));
        return;
    }
    if (row < 0)
        store.add_device(device);
    // A serial read while the dialog was open is carried over, not the one seen at opening.
    else if (!store.replace_device(row, device))
        return;
    const bool saved = save_config_or_warn();
    refresh_devices_table();
    if (!saved)
        return;
    add_log(log_line);
    set_page_status(0, done_text, false);
    show_information(this, QStringLiteral("موفق"), done_text);
}

void MovraApp::delete_device(int row)
{
    row = row_or_current(row);
    const Json &devices = store.settings().devices();
    if (row < 0 || row >= int(devices.size())) {
        show_warning(this, QStringLiteral("خطا"), QStringLiteral("لطفاً یک دستگاه را انتخاب کنید"));
        return;
    }
    const QString name = DeviceEntry(devices[size_t(row)]).name();
    if (!ask_yes_no(this, QStringLiteral("تأیید حذف"),
                    QStringLiteral("آیا مطمئن هستید که میخواهید دستگاه '%1' را حذف کنید؟").arg(name)))
        return;
    if (!store.remove_device(row))
        return;
    const bool saved = save_config_or_warn();
    refresh_devices_table();
    if (!saved)
        return;
    add_log(QStringLiteral("🗑️ دستگاه '%1' حذف شد").arg(name));
    show_information(this, QStringLiteral("موفق"), QStringLiteral("دستگاه با موفقیت حذف شد"));
}

void MovraApp::update_device_serials(bool notify, std::function<void()> ended)
{
    const Json devices = store.settings().devices();
    if (devices.empty()) {
        if (ended)
            QTimer::singleShot(0, this, std::move(ended));
        if (notify)
            show_information(this, QStringLiteral("بروزرسانی سریالها"),
                                     QStringLiteral("دستگاهی برای بررسی ثبت نشده است."));
        return;
    }
    DeviceSerials::ReadLimits limits;
    limits.parallel = store.settings().parallel();
    limits.stop = serial_read_stop;
    background_task([devices, limits]() -> QVariant {
                        return DeviceSerials::read_all(devices, read_terminal_serial, limits);
                    },
                    [this, notify](const QVariant &value) {
                        const DeviceSerials::Outcome outcome = device_serials.take(value);
                        refresh_devices_table();
                        add_log(QStringLiteral("بروزرسانی سریال دستگاهها تکمیل شد"));
                        if (!notify)
                            return;
                        if (!outcome.failures.isEmpty())
                            show_warning(this, QStringLiteral("نتیجه بروزرسانی سریالها"),
                                         DeviceSerials::failure_report(outcome));
                        else
                            show_information(this, QStringLiteral("موفق"),
                                             QStringLiteral("سریال %1 دستگاه با موفقیت بررسی و بهروزرسانی شد.")
                                                 .arg(outcome.checked));
                    },
                    std::move(ended));
}

void MovraApp::test_selected_device(int row)
{
    row = row_or_current(row);
    const Json &devices = store.settings().devices();
    if (row < 0 || row >= int(devices.size())) {
        show_warning(this, QStringLiteral("خطا"), QStringLiteral("لطفاً یک دستگاه انتخاب کنید"));
        return;
    }
    const Json entry = devices[size_t(row)];
    background_task([entry]() -> QVariant { return read_terminal_serial(entry); },
                    [this, entry](const QVariant &value) {
                        const QString serial = value.toString();
                        const TerminalKey key = terminal_key(entry);
                        on_serial_updated(key.ip, key.port, serial);
                        show_information(
                            this, QStringLiteral("تست اتصال موفق"),
                            QStringLiteral("اتصال به دستگاه «%1» با موفقیت برقرار شد.\nشماره سریال: %2")
                                .arg(DeviceEntry(entry).name(),
                                     serial.isEmpty() ? QStringLiteral("دریافت نشد") : serial));
                    });
}

void MovraApp::set_device_time(int row)
{
    const Json &devices = store.settings().devices();
    if (row < 0 || row >= int(devices.size()))
        return;
    const Json entry = devices[size_t(row)];
    if (!ask_yes_no(this, QStringLiteral("تأیید"),
                    QStringLiteral("آیا میخواهید ساعت دستگاه '%1' را تنظیم کنید؟").arg(DeviceEntry(entry).name())))
        return;
    if (QPushButton *button = action_button(devices_table, row, "setDeviceTime")) {
        button->setEnabled(false);
        button->setText(QStringLiteral("⏳ در حال تنظیم..."));
    }
    auto *clock = make_set_time_worker(DeviceEntry(entry));
    set_time_worker = clock;
    background_workers.insert(clock);
    connect(clock, &QThread::finished, this, [this, clock] { release_background(clock); });
    connect(clock, &SetTimeWorker::log_signal, this, &MovraApp::add_log);
    connect(clock, &SetTimeWorker::finished_signal, this,
            [this, row](bool success, const QString &message) { on_set_time_finished(success, message, row); });
    clock->start();
}

void MovraApp::on_set_time_finished(bool success, const QString &message, int row)
{
    if (row >= 0 && row < devices_table->rowCount()) {
        if (QPushButton *button = action_button(devices_table, row, "setDeviceTime")) {
            button->setEnabled(true);
            button->setText(QString::fromUtf8(set_time_text));
        }
    }
    if (success)
        show_information(this, QStringLiteral("موفق"), message);
    else
        show_warning(this, QStringLiteral("خطا"), message);
}

} // namespace movra
