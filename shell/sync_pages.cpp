// The server page (token, fixed base URL) and the sync page (automatic sync settings,
// start, stop and a single manual run).
#include "shell/main.h"

#include "shell/sync_alerts.h"
#include "shell/autostart.h"
#include "shell/sync_status_board.h"
#include "shell/window_summary.h"
#include "ui/progress_panel.h"

#include "core/errors.h"
#include "sync/sync_worker.h"
#include "ui/ui_theme.h"
#include "ui/message_boxes.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace movra {

namespace {

const Qt::Alignment field_alignment = Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter;

Json &section(Json &config, const char *key)
{
    Json &part = config[key];
    if (!part.is_object())
        part = Json::object();
    return part;
}

} // namespace

SyncWorker *MovraApp::make_sync_worker(const Json &config, bool once)
{
    const QString base = options.cloud_base_url.isEmpty() ? default_server_url() : options.cloud_base_url;
    auto *made = new SyncWorker(config, once, base, options.sync_limits, this);
    made->set_history(sync_history);
    register_progress_type();
    connect(made, &SyncWorker::terminal_result, this, [this](const TerminalSyncResult &result) {
        if (alerts)
            alerts->observe(result);
    });
    // The status board follows each terminal's recorded turn.
    connect(made, &SyncWorker::progress_signal, this, [this](const Progress &progress) {
        if (progress.done > 0 && status_board)
            status_board->reload();
    });
    connect(made, &SyncWorker::status_signal, this, [this](const QString &status) {
        if (tray_icon && is_sync_outcome(status))
            tray_icon->setToolTip(tray_tooltip(status, QDateTime::currentDateTime()));
    });
    return made;
}

QWidget *MovraApp::create_server_tab()
{
    auto *page = new QWidget;
    page->setLayoutDirection(Qt::RightToLeft);
    auto *layout = new QVBoxLayout(page);

    auto *group = new QGroupBox(QStringLiteral("تنظیمات سرور"), page);
    auto *rows = new QVBoxLayout(group);
    auto *token_row = new QHBoxLayout;
    token_row->addWidget(new QLabel(QStringLiteral("توکن:"), group));
    toggle_token_btn = new QPushButton(QStringLiteral("نمایش"), group);
    toggle_token_btn->setFixedSize(64, 40);
    toggle_token_btn->setToolTip(QStringLiteral("نمایش یا پنهان کردن توکن دسترسی"));
    toggle_token_btn->setAccessibleName(QStringLiteral("نمایش یا پنهان کردن توکن"));
    toggle_token_btn->setStyleSheet(QStringLiteral(
        "QPushButton { background: #7e1975; color: white; border: none; border-radius: 4px; font-size: 12px; "
        "padding: 0; }"
        "QPushButton:hover { background: #a02890; }"
        "QPushButton:pressed { background: #5c1356; }"));
    connect(toggle_token_btn, &QPushButton::clicked, this, &MovraApp::toggle_token_visibility);
    token_row->addWidget(toggle_token_btn);
    token_input = new QLineEdit(group);
    token_input->setPlaceholderText(QStringLiteral("توکن دسترسی سازمان را وارد کنید"));
    token_input->setLayoutDirection(Qt::RightToLeft);
    token_input->setAlignment(field_alignment);
    token_input->setEchoMode(QLineEdit::Password);
    token_row->addWidget(token_input, 1);
    rows->addLayout(token_row);

    rows->addWidget(new QLabel(QStringLiteral("آدرس پایه سرور (ثابت):"), group));
    server_url_input = new QLineEdit(group);
    server_url_input->setReadOnly(true);
    server_url_input->setLayoutDirection(Qt::RightToLeft);
    rows->addWidget(server_url_input);
    server_url_warning = label(QString(), QStringLiteral("status"), group);
    server_url_warning->setProperty("error", true);
    server_url_warning->setWordWrap(true);
    server_url_warning->hide();
    rows->addWidget(server_url_warning);
    layout->addWidget(group);

    auto *save = new QPushButton(QStringLiteral("ذخیره تنظیمات"), page);
    save->setProperty("role", QStringLiteral("primary"));
    save->setMaximumWidth(220);
    connect(save, &QPushButton::clicked, this, &MovraApp::save_server_config);
    layout->addWidget(save);
    layout->addStretch();
    return page;
}

void MovraApp::toggle_token_visibility()
{
    if (token_input->echoMode() == QLineEdit::Password) {
        token_input->setEchoMode(QLineEdit::Normal);
        toggle_token_btn->setText(QStringLiteral("پنهان"));
    } else {
        token_input->setEchoMode(QLineEdit::Password);
        toggle_token_btn->setText(QStringLiteral("نمایش"));
    }
}

QWidget *MovraApp::create_sync_tab()
{
    auto *page = new QWidget;
    page->setLayoutDirection(Qt::RightToLeft);
    auto *layout = new QVBoxLayout(page);

    auto *group = new QGroupBox(QStringLiteral("تنظیمات همگامسازی خودکار  "), page);
    auto *rows = new QVBoxLayout(group);
    sync_enabled_check = new QCheckBox(QStringLiteral("همگامسازی خودکار فعال باشد"), group);
    sync_time_check = new QCheckBox(QStringLiteral("تنظیم ساعت دستگاه با سرور هنگام همگامسازی"), group);
    cloud_commands_check = new QCheckBox(QStringLiteral("دریافت و اجرای درخواستهای مدیریت دستگاه از سرور"), group);
    rows->addWidget(sync_enabled_check);
    rows->addWidget(sync_time_check);
    rows->addWidget(cloud_commands_check);
    autostart_check = new QCheckBox(QStringLiteral("اجرای خودکار برنامه هنگام ورود به ویندوز (در سینی سیستم)"), group);
    rows->addWidget(autostart_check);
    auto *interval_row = new QHBoxLayout;
    interval_row->addWidget(new QLabel(QStringLiteral("فاصله همگامسازی (دقیقه):"), group));
    interval_input = new PersianSpinBox(group);
    interval_input->setRange(10, 1440);
    interval_input->setAlignment(field_alignment);
    interval_row->addWidget(interval_input, 1);
    rows->addLayout(interval_row);
    auto *parallel_row = new QHBoxLayout;
    parallel_row->addWidget(new QLabel(QStringLiteral("همگامسازی همزمان دستگاهها:"), group));
    parallel_input = new PersianSpinBox(group);
    parallel_input->setRange(sync_parallel_min, sync_parallel_max);
    parallel_input->setAlignment(field_alignment);
    parallel_input->setToolTip(QStringLiteral("چند دستگاه در هر دور همگامسازی با هم خوانده شوند؛ ۱ یعنی یکی پس از دیگری"));
    parallel_row->addWidget(parallel_input, 1);
    rows->addLayout(parallel_row);
    auto *alert_row = new QHBoxLayout;
    alert_row->addWidget(new QLabel(QStringLiteral("هشدار برای دستگاهی که همگام نشده، پس از (دقیقه):"), group));
    alert_after_input = new PersianSpinBox(group);
    alert_after_input->setRange(10, 10080);
    alert_after_input->setAlignment(field_alignment);
    alert_after_input->setToolTip(QStringLiteral("اگر دستگاهی این مدت همگام نشود، در سینی سیستم و جدول وضعیت هشدار داده میشود"));
    alert_row->addWidget(alert_after_input, 1);
    rows->addLayout(alert_row);
    layout->addWidget(group);

    auto *buttons = new QHBoxLayout;
    start_btn = new QPushButton(QStringLiteral("شروع همگامسازی"), page);
    start_btn->setProperty("role", QStringLiteral("primary"));
    connect(start_btn, &QPushButton::clicked, this, &MovraApp::start_sync);
    stop_btn = new QPushButton(QStringLiteral("توقف همگامسازی"), page);
    stop_btn->setProperty("role", QStringLiteral("danger"));
    stop_btn->setEnabled(false);
    connect(stop_btn, &QPushButton::clicked, this, &MovraApp::stop_sync);
    auto *manual = new QPushButton(QStringLiteral("همگامسازی دستی"), page);
    manual->setToolTip(QStringLiteral("همگامسازی دستی همه دستگاهها (F9)"));
    connect(manual, &QPushButton::clicked, this, &MovraApp::manual_sync);
    buttons->addWidget(start_btn);
    buttons->addWidget(stop_btn);
    buttons->addWidget(manual);
    layout->addLayout(buttons);
    sync_progress = new ProgressPanel(page);
    layout->addWidget(sync_progress);

    auto *save = new QPushButton(QStringLiteral("ذخیره تنظیمات"), page);
    save->setProperty("role", QStringLiteral("primary"));
    save->setMaximumWidth(220);
    connect(save, &QPushButton::clicked, this, &MovraApp::save_sync_config);
    layout->addWidget(save);
    layout->addStretch();
    return page;
}

void MovraApp::load_settings_to_ui()
{
    const AppConfig settings(store.config);
    token_input->setText(settings.token());
    server_url_input->setText(store.fixed_server_url);
    server_url_warning->setText(QStringLiteral("⚠️ ") + plain_http_warning());
    server_url_warning->setVisible(plain_http_off_machine(store.fixed_server_url));

    sync_enabled_check->setChecked(settings.sync_enabled());
    sync_time_check->setChecked(settings.set_time());
    cloud_commands_check->setChecked(settings.cloud_commands());
    autostart_check->setChecked(autostart_enabled());
    // The spin box's range (10 to 1440) clamps what the file holds.
    interval_input->setValue(int(std::clamp<qint64>(settings.interval_minutes(), 0, 1440)));
    parallel_input->setValue(sync_parallel(store.config));
    alert_after_input->setValue(alert_after_minutes(store.config));
    refresh_devices_table();
}

void MovraApp::save_server_config()
{
    try {
        check_base_url(store.fixed_server_url);
    } catch (const ValidationError &failure) {
        mark_field(server_url_input, true);
        set_page_status(3, failure.message(), true);
        show_warning(this, QStringLiteral("خطا"), failure.message());
        return;
    }
    mark_field(server_url_input, false);
    Json &server = section(store.config, "server");
    server["token"] = to_std(token_input->text().trimmed());
    server["url"] = to_std(store.fixed_server_url);
    if (!save_config_or_warn())
        return;
    set_page_status(3, QStringLiteral("تنظیمات سرور ذخیره شد"), false);
    show_information(this, QStringLiteral("موفق"), QStringLiteral("تنظیمات سرور ذخیره شد"));
    add_log(QStringLiteral("✅ تنظیمات سرور ذخیره شد"));
}

void MovraApp::save_sync_config()
{
    Json &sync = section(store.config, "sync");
    sync["enabled"] = sync_enabled_check->isChecked();
    sync["set_time"] = sync_time_check->isChecked();
    sync["cloud_commands"] = cloud_commands_check->isChecked();
    // A number stored as text that the page shows unchanged is written back as stored.
    const auto put_number = [&sync](const char *key, int value) {
        const auto stored = sync.find(key);
        if (stored == sync.end() || number_text(*stored) != std::optional<qint64>(value))
            sync[key] = value;
    };
    put_number("interval_minutes", interval_input->value());
    put_number("parallel", parallel_input->value());
    put_number("alert_after_minutes", alert_after_input->value());
    if (!save_config_or_warn())
        return;
    try {
        // Written again when ticked, so that the entry follows the program's current place.
        if (autostart_check->isChecked() || autostart_enabled())
            set_autostart(autostart_check->isChecked(), QCoreApplication::applicationFilePath());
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
    const auto devices = store.config.find("devices");
    if (devices == store.config.end() || !devices->is_array() || devices->empty()) {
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
    section(store.config, "sync")["enabled"] = true;
    sync_enabled_check->setChecked(true);
    SyncWorker *periodic = make_sync_worker(store.config, false);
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
    start_btn->setEnabled(false);
    stop_btn->setEnabled(true);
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
    stop_btn->setEnabled(false);
    section(store.config, "sync")["enabled"] = false;
    sync_enabled_check->setChecked(false);
    save_config_or_warn();
}

void MovraApp::sync_finished()
{
    if (auto *ended = qobject_cast<SyncWorker *>(sender()))
        store.remove_receiver(ended);
    refresh_summary();
    start_btn->setEnabled(true);
    stop_btn->setEnabled(false);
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
    SyncWorker *once = make_sync_worker(store.config, true);
    manual_worker = once;
    connect(once, &SyncWorker::log_signal, this, &MovraApp::add_log_at);
    connect(once, &SyncWorker::status_signal, this, &MovraApp::update_status);
    connect(once, &SyncWorker::serial_updated, this, &MovraApp::on_serial_updated);
    connect(once, &SyncWorker::progress_signal, sync_progress, &ProgressPanel::show_progress);
    connect(once, &SyncWorker::read_progress, sync_progress, &ProgressPanel::show_progress);
    connect(once, &QThread::finished, sync_progress, &ProgressPanel::finish);
    // The cancel stops after the step in progress; the worker then says what was sent.
    sync_progress->start(QStringLiteral("همگامسازی دستی"), &once->cancel_token());
    once->start();
}

} // namespace movra
