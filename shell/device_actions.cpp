// What the devices page asks the window for: the add/edit dialog, deleting, the connection
// test, the serial read of every terminal and the clock button.
#include "shell/main.h"

#include "shell/devices_page.h"

#include "core/errors.h"
#include "shell/add_device_dialog.h"
#include "shell/terminal_access.h"
#include "shell/workspace_wiring.h"
#include "sync/set_time_worker.h"
#include "ui/message_boxes.h"
#include "ui/ui_theme.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <utility>

namespace movra {

namespace {

// Shared by the refusal inside the dialog and the box of store_device, so both word the clash
// alike.
QString duplicate_message(const QString &existing, const QString &ip, int port)
{
    // One arg call with three strings fills all places in a single pass. Chained calls would read
    // a "%2" inside a device's name as a place to fill.
    return QStringLiteral("دستگاهی با این IP و پورت قبلاً اضافه شده است!\n\nنام دستگاه موجود: %1\nIP: %2\nپورت: %3")
        .arg(existing, ip, QString::number(port));
}

} // namespace

// The worker gets the entry's JSON and the store's document through its constructor, and the
// window as its parent. It is only built here; set_device_time connects and starts it.
SetTimeWorker *MovraApp::make_set_time_worker(const DeviceEntry &entry)
{
    const QString base = options.cloud_base_url.isEmpty() ? default_server_url() : options.cloud_base_url;
    return new SetTimeWorker(entry.json(), store.document(), base, options.clock_limits, this);
}

// Call this after each change to the list or the read serials. The row buttons send the index they
// were built with, so a table left undrawn after a removal would act on the wrong entry.
void MovraApp::refresh_devices_table()
{
    refresh_summary();
    refresh_workspace_devices(management_tab);
    refresh_workspace_devices(tools_tab);
    devices_page->show_devices(store.settings().devices(), device_serials);
}

// The flag comes from whether an entry was found, not from its name, so a clash with an entry
// whose name is empty still counts.
std::pair<bool, QString> MovraApp::is_device_duplicate(const QString &ip, int port, int exclude_index) const
{
    const std::optional<QString> existing = duplicate_device(store.settings().devices(), TerminalKey{ip, port},
                                                             exclude_index);
    return {existing.has_value(), existing.value_or(QString())};
}

void MovraApp::add_device()
{
    AddDeviceDialog dialog(this);
    // Refusals stay in the dialog with what was typed; only an acceptable entry closes it.
    dialog.check = [this](AddDeviceDialog &d, const DeviceSettings &typed) {
        // With both fields empty the name field is the one handed to refuse; the address field is
        // handed over only once a name is typed.
        if (typed.name.isEmpty() || typed.ip.isEmpty()) {
            const QString text = QStringLiteral("نام و IP دستگاه الزامی است");
            d.refuse(text,
                     typed.name.isEmpty() ? static_cast<QWidget *>(d.name_input) : static_cast<QWidget *>(d.ip_input));
            return text;
        }
        // Indexes start at 0, so -1 skips no entry and the new device is compared with the whole
        // list.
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
    // A double click in the table sends -1 instead of a row, so the row is settled before the
    // range check.
    row = row_or_current(row);
    const Json &devices = store.settings().devices();
    if (row < 0 || row >= int(devices.size())) {
        show_warning(this, QStringLiteral("خطا"), QStringLiteral("لطفاً یک دستگاه را انتخاب کنید"));
        return;
    }
    AddDeviceDialog dialog(this, devices[size_t(row)]);
    // The edited entry is left out of the comparison. Editing row 2 without touching its address
    // skips index 2; otherwise the device would be refused as its own duplicate.
    dialog.check = [this, row](AddDeviceDialog &d, const DeviceSettings &typed) {
        return duplicate_refusal(d, typed, row);
    };
    if (dialog.exec() != QDialog::Accepted)
        return;
    const DeviceSettings device = dialog.device_settings();
    store_device(device, row, QStringLiteral("✏️ دستگاه '%1' ویرایش شد").arg(device.name),
                 QStringLiteral("دستگاه با موفقیت ویرایش شد"));
}

// An empty result means no clash. On a clash both the address and the port field are marked,
// because only the pair together is taken: changing either one resolves it.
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

// Last step of adding (row -1) and editing (row 0 or more). The change goes into the store first,
// then to disk, then to the table; the log line and success box come only after a successful save.
void MovraApp::store_device(const DeviceSettings &device, int row, const QString &log_line, const QString &done_text)
{
    const QString &ip = device.ip;
    const int port = device.port;
    // Checked again although the dialog did so: exec() runs its own event loop, in which the list
    // can change before the entry gets here.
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
    // Drawn even when the save failed, since the store in memory already holds the change and the
    // table must match it.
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
    // Copied before the removal, because the entry is gone by the time the log line needs its
    // name.
    const QString name = DeviceEntry(devices[size_t(row)]).name();
    if (!ask_yes_no(this, QStringLiteral("تأیید حذف"),
                    QStringLiteral("آیا مطمئن هستید که میخواهید دستگاه '%1' را حذف کنید؟").arg(name)))
        return;
    // A refused removal ends here, with nothing saved, redrawn or logged.
    if (!store.remove_device(row))
        return;
    const bool saved = save_config_or_warn();
    refresh_devices_table();
    if (!saved)
        return;
    add_log(QStringLiteral("🗑️ دستگاه '%1' حذف شد").arg(name));
    show_information(this, QStringLiteral("موفق"), QStringLiteral("دستگاه با موفقیت حذف شد"));
}

// Reads on a worker thread and files the results in the window's callback. `notify` governs only
// the message boxes: the table and the log line follow a finished read either way. `ended` is
// passed on to background_task, or posted when the list is empty.
void MovraApp::update_device_serials(bool notify, std::function<void()> ended)
{
    // A copy, because the worker goes through the list while the window may change its own.
    const Json devices = store.settings().devices();
    if (devices.empty()) {
        // Posted rather than called, so that `ended` never runs inside the caller's own call, even
        // with nothing to read.
        if (ended)
            QTimer::singleShot(0, this, std::move(ended));
        if (notify)
            show_information(this, QStringLiteral("بروزرسانی سریالها"),
                             QStringLiteral("دستگاهی برای بررسی ثبت نشده است."));
        return;
    }
    DeviceSerials::ReadLimits limits;
    limits.parallel = store.settings().parallel();
    // Cancelling this token leaves terminals not yet begun out of the result, and they are not
    // counted: stopped after 3 of 5, `checked` is 3.
    limits.stop = serial_read_stop;
    background_task(
        [devices, limits]() -> QVariant { return DeviceSerials::read_all(devices, read_terminal_serial, limits); },
        [this, notify](const QVariant &value) {
            // Filed before the redraw, which takes its serial cells from device_serials. With 5
            // values of which 2 failed, the warning reports 3 checked and 2 failed.
            const DeviceSerials::Outcome outcome = device_serials.take(value);
            refresh_devices_table();
            add_log(QStringLiteral("بروزرسانی سریال دستگاهها تکمیل شد"));
            if (!notify)
                return;
            if (!outcome.failures.isEmpty())
                show_warning(this, QStringLiteral("نتیجه بروزرسانی سریالها"), DeviceSerials::failure_report(outcome));
            else
                show_information(
                    this, QStringLiteral("موفق"),
                    QStringLiteral("سریال %1 دستگاه با موفقیت بررسی و بهروزرسانی شد.").arg(outcome.checked));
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
    // The entry is copied and the result filed by address and port, not by row, so a list that
    // changes during the read cannot give the serial to another device.
    const Json entry = devices[size_t(row)];
    background_task([entry]() -> QVariant { return read_terminal_serial(entry); },
                    [this, entry](const QVariant &value) {
                        const QString serial = value.toString();
                        const TerminalKey key = terminal_key(entry);
                        // An empty serial is passed on too; the box then reports the connection as
                        // made and the number as not received.
                        on_serial_updated(key.ip, key.port, serial);
                        show_information(this, QStringLiteral("تست اتصال موفق"),
                                         QStringLiteral("اتصال به دستگاه «%1» با موفقیت برقرار شد.\nشماره سریال: %2")
                                             .arg(DeviceEntry(entry).name(),
                                                  serial.isEmpty() ? QStringLiteral("دریافت نشد") : serial));
                    });
}

// Unlike the other actions this does not fall back to the selected row: an index outside the list,
// -1 included, is ignored silently.
void MovraApp::set_device_time(int row)
{
    const Json &devices = store.settings().devices();
    if (row < 0 || row >= int(devices.size()))
        return;
    // Copied before the question, so the worker gets the device the operator was asked about.
    const Json entry = devices[size_t(row)];
    if (!ask_yes_no(this, QStringLiteral("تأیید"),
                    QStringLiteral("آیا میخواهید ساعت دستگاه '%1' را تنظیم کنید؟").arg(DeviceEntry(entry).name())))
        return;
    devices_page->set_clock_busy(row, true);
    auto *clock = make_set_time_worker(DeviceEntry(entry));
    set_time_worker = clock;
    background_workers.insert(clock);
    // Tied to QThread::finished, which comes after run() has returned, and not to finished_signal:
    // destroying a QThread that still runs aborts the program. All connections are made before
    // start() so that no signal is missed.
    connect(clock, &QThread::finished, this, [this, clock] { release_background(clock); });
    connect(clock, &SetTimeWorker::log_signal, this, &MovraApp::add_log);
    connect(clock, &SetTimeWorker::finished_signal, this,
            [this, row](bool success, const QString &message) { on_set_time_finished(success, message, row); });
    clock->start();
}

void MovraApp::on_set_time_finished(bool success, const QString &message, int row)
{
    // The button is freed before the box opens, on success and failure alike. A row no longer in
    // the table is ignored by set_clock_busy.
    devices_page->set_clock_busy(row, false);
    if (success)
        show_information(this, QStringLiteral("موفق"), message);
    else
        show_warning(this, QStringLiteral("خطا"), message);
}

} // namespace movra
