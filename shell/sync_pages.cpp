// The server page (token, fixed base URL) and the sync page (automatic sync settings,
// start, stop and a single manual run).
#include "shell/main.h"

#include "shell/autostart.h"
#include "shell/devices_page.h"
#include "shell/settings_pages.h"
#include "shell/sync_alerts.h"
#include "shell/sync_status_board.h"
#include "shell/window_summary.h"
#include "ui/progress_panel.h"

#include "core/errors.h"
#include "sync/sync_worker.h"
#include "ui/message_boxes.h"
#include "ui/ui_theme.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace movra {

namespace {

// AlignAbsolute keeps the text at the physical right. Without it Qt mirrors AlignRight in a
// right-to-left widget, and the text would sit at the left.
const Qt::Alignment field_alignment = Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter;

} // namespace

SyncWorker *MovraApp::make_sync_worker(bool once)
{
    const QString base = options.cloud_base_url.isEmpty() ? default_server_url() : options.cloud_base_url;
    auto *made = new SyncWorker(store.document(), once, base, options.sync_limits, this);
    made->set_history(sync_history);
    register_progress_type();
    connect(made, &SyncWorker::terminal_result, this, [this](const TerminalSyncResult &result) {
        if (alerts)
            alerts->observe(result);
    });
    // The status board follows each terminal's recorded turn.
    connect(made, &SyncWorker::progress_signal, this, [this](const Progress &progress) {
        if (progress.done > 0 && devices_page)
            devices_page->status_board()->reload();
    });
    connect(made, &SyncWorker::status_signal, this, [this](const QString &status) {
        if (tray_icon && is_sync_outcome(status))
            tray_icon->setToolTip(tray_tooltip(status, QDateTime::currentDateTime()));
    });
    return made;
}

void MovraApp::load_settings_to_ui()
{
    const AppConfig settings = store.settings();
    server_page->load(settings.token(), store.fixed_server_url());

    sync_page->load(settings.sync_settings(), autostart_enabled());
    refresh_devices_table();
}

void MovraApp::save_server_config()
{
    try {
        check_base_url(store.fixed_server_url());
    } catch (const ValidationError &failure) {
        server_page->mark_url(true);
        set_page_status(3, failure.message(), true);
        show_warning(this, QStringLiteral("خطا"), failure.message());
        return;
    }
    server_page->mark_url(false);
    store.set_server(server_page->settings());
    if (!save_config_or_warn())
        return;
    set_page_status(3, QStringLiteral("تنظیمات سرور ذخیره شد"), false);
    show_information(this, QStringLiteral("موفق"), QStringLiteral("تنظیمات سرور ذخیره شد"));
    add_log(QStringLiteral("✅ تنظیمات سرور ذخیره شد"));
}

void MovraApp::save_sync_config()
{
    store.set_sync(sync_page->settings());
    if (!save_config_or_warn())
        return;
    try {
        // Written again when ticked, so that the entry follows the program's current place.
        if (sync_page->autostart_checked() || autostart_enabled())
            set_autostart(sync_page->autostart_checked(), QCoreApplication::applicationFilePath());
    } catch (const Failure &failure) {
        add_log(QStringLiteral("❌ ") + failure.message());
        show_warning(this, QStringLiteral("خطا"), failure.message());
        return;
    }
    set_page_status(4, QStringLiteral("تنظیمات همگامسازی ذخیره شد"), false);
    show_information(this, QStringLiteral("موفق"), QStringLiteral("تنظیمات همگامسازی ذخیره شد"));
    add_log(QStringLiteral("✅ تنظیمات همگامسازی ذخیره شد"));
}

void MovraApp::start_sync()
{
    if (store.settings().devices().empty()) {
        show_warning(this, QStringLiteral("خطا"), QStringLiteral("هیچ دستگاهی تعریف نشده است"));
        return;
    }
    if (worker && worker->isRunning())
        return;
    if (manual_worker && manual_worker->isRunning()) {
        show_warning(this, QStringLiteral("همگامسازی فعال"), QStringLiteral("منتظر پایان همگامسازی دستی بمانید"));
        return;
    }
    if (SyncWorker *previous = worker) {
        // The finished worker being replaced must neither receive copies nor report its end
        // over the new one.
        store.remove_receiver(previous);
        disconnect(previous, nullptr, this, nullptr);
        previous->deleteLater();
    }
    store.set_sync_enabled(true);
    sync_page->set_sync_checked(true);
    SyncWorker *periodic = make_sync_worker(false);
    worker = periodic;
    // The new worker is not running yet, so this save hands it nothing; it already has
    // the copy taken above.
    save_config_or_warn();
    connect(periodic, &SyncWorker::log_signal, this, &MovraApp::add_log_at);
    connect(periodic, &SyncWorker::status_signal, this, &MovraApp::update_status);
    connect(periodic, &SyncWorker::serial_updated, this, &MovraApp::on_serial_updated);
    connect(periodic, &QThread::finished, this, &MovraApp::sync_finished);
    store.add_receiver(periodic);
    periodic->start();
    refresh_summary();
    sync_page->set_running(true, true);
    add_log(QStringLiteral("▶️ همگامسازی خودکار شروع شد"));
}

void MovraApp::stop_sync()
{
    if (!worker || !worker->isRunning())
        return;
    worker->stop();
    // Before the save: the worker's end may be handled while the save waits for the
    // keychain, and its "stopped" line must not be overwritten by this one.
    update_status(QStringLiteral("در انتظار پایان عملیات جاری..."), false);
    sync_page->set_stop_enabled(false);
    store.set_sync_enabled(false);
    sync_page->set_sync_checked(false);
    save_config_or_warn();
}

void MovraApp::sync_finished()
{
    if (auto *ended = qobject_cast<SyncWorker *>(sender()))
        store.remove_receiver(ended);
    refresh_summary();
    sync_page->set_running(false, false);
    add_log(QStringLiteral("همگامسازی خودکار متوقف شد"));
    // The waiting line of stop_sync would otherwise stay long after there is nothing to wait for.
    update_status(QStringLiteral("همگامسازی خودکار متوقف شد"), false);
}

void MovraApp::manual_sync()
{
    if (manual_worker && manual_worker->isRunning())
        return;
    if (worker && worker->isRunning()) {
        show_warning(this, QStringLiteral("همگامسازی فعال"), QStringLiteral("ابتدا همگامسازی خودکار را متوقف کنید"));
        return;
    }
    if (manual_worker)
        manual_worker->deleteLater();
    SyncWorker *once = make_sync_worker(true);
    manual_worker = once;
    connect(once, &SyncWorker::log_signal, this, &MovraApp::add_log_at);
    connect(once, &SyncWorker::status_signal, this, &MovraApp::update_status);
    connect(once, &SyncWorker::serial_updated, this, &MovraApp::on_serial_updated);
    ProgressPanel *sync_progress = sync_page->progress();
    connect(once, &SyncWorker::progress_signal, sync_progress, &ProgressPanel::show_progress);
    connect(once, &SyncWorker::read_progress, sync_progress, &ProgressPanel::show_progress);
    connect(once, &QThread::finished, sync_progress, &ProgressPanel::finish);
    // The cancel stops after the step in progress; the worker then says what was sent.
    sync_progress->start(QStringLiteral("همگامسازی دستی"), &once->cancel_token());
    once->start();
}

} // namespace movra
