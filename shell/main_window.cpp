// The frame of the main window: construction, sidebar, page stack, summary cards,
// activity log, status line, tray, background tasks and the quit sequence.
#include "shell/main.h"

#include "build_config.h"
#include "core/activity_log_file.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/plain_text.h"
#include "history/sync_history.h"
#include "remote/service_recovery.h"
#include "shell/activity_log_view.h"
#include "shell/devices_page.h"
#include "shell/page_helpers.h"
#include "shell/remote_wiring.h"
#include "shell/settings_pages.h"
#include "shell/terminal_access.h"
#include "shell/window_summary.h"
#include "shell/workspace_wiring.h"
#include "sync/sync_worker.h"
#include "ui/message_boxes.h"
#include "ui/qt_translation.h"
#include "ui/ui_theme.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace movra {

namespace {

// Both texts are UTF-8 literals, decoded with QString::fromUtf8 by page_tab_text and
// page_description_text when they are asked for.
struct PageInfo {
    const char *tab_text;
    const char *description;
};

// The row number is the page index. page_icons, the sidebar button ids and the page_widgets array
// in init_ui follow the same order, so a page that is moved here must be moved in each of them.
const PageInfo page_table[6] = {
    {"دستگاهها", "دستگاههای حضور و غیاب را در یک نگاه مدیریت کنید."},
    {"پرسنل", "فهرست پرسنل و پروفایل اختصاصی هر پرسنل را مدیریت کنید."},
    {"ابزارهای دستگاه", "پشتیبانگیری، ترددها و عملیات عمومی دستگاه را از اینجا انجام دهید."},
    {"اتصال به سرور", "اتصال امن به سرویس سازمان و مدیریت اطلاعات دسترسی."},
    {"همگامسازی", "زمانبندی دریافت ترددها و کنترل همگامسازی با سرور."},
    {"گزارش فعالیتها", "جزئیات عملیات و پیامهای برنامه را دنبال کنید."},
};

// Which drawn icon each page's button carries.
const int page_icons[6] = {0, 1, 5, 2, 3, 4};

constexpr int log_line_limit = 2000;

// The longest the start-up serial read holds up the first sync cycle.
constexpr int startup_sync_hold_ms = 2000;
// The quit waits this long for all its workers together (the cloud's grace included), so that
// it ends within about 5 seconds whatever the terminals and the cloud do.
constexpr int quit_wait_ms = 4000;

// The Persian UI must be in place before the QMainWindow base is built, so that its
// fonts, direction and translator reach every widget the window creates.
QWidget *prepare_persian_ui()
{
    // Before the program's own button texts, which must stay on top of Qt's.
    install_qt_translation(*qApp, qt_translation_file());
    prefer_persian_dialogs();
    configure_persian_ui(*qApp, resource_path(QStringLiteral("Fonts")));
    // The null pointer becomes the QMainWindow parent, which leaves the window top level. The
    // function returns a value only so that it can run inside the constructor's base initialiser.
    return nullptr;
}

// A store given in the options wins; otherwise a keychain store is created. The constructor passes
// the options member, which is declared before store and so is already filled when store is built.
std::shared_ptr<TokenStore> token_store_for(const ShellOptions &options)
{
    return options.tokens ? options.tokens : std::make_shared<KeychainTokenStore>();
}

} // namespace

void centre(QLabel *text)
{
    // The right-to-left defaults right-align every label when it is first polished; polish
    // now so that the centring set here is the one that stays.
    text->ensurePolished();
    text->setAlignment(Qt::AlignCenter);
}

// An index outside 0 to 5 gives an empty string instead of reading past the table.
QString page_tab_text(int index)
{
    return index >= 0 && index < 6 ? QString::fromUtf8(page_table[index].tab_text) : QString();
}

QString page_description_text(int index)
{
    return index >= 0 && index < 6 ? QString::fromUtf8(page_table[index].description) : QString();
}

MovraApp::MovraApp(ShellOptions opts)
    : QMainWindow(prepare_persian_ui()), options(std::move(opts)), store(token_store_for(options))
{
    store.setup();
    // Before any worker or page reaches a terminal: one a killed run left out of service comes back.
    const QStringList recovered = restore_terminals_left_out_of_service(
        store.document(), QFileInfo(store.config_file()).absoluteDir().filePath(QStringLiteral("bridge.sqlite3")));
    log_file = new ActivityLogFile(log_folder(QFileInfo(store.config_file()).absolutePath()), {}, this);
    QString history_warning;
    try {
        sync_history = std::make_shared<SyncHistory>(
            QFileInfo(store.config_file()).absoluteDir().filePath(QStringLiteral("bridge.sqlite3")));
    } catch (const Failure &failure) {
        history_warning = failure.message();
    }
    init_ui();
    for (const QString &line : recovered)
        add_log(line);
    if (!history_warning.isEmpty())
        add_log(QStringLiteral("⚠️ ") + history_warning);
    if (!store.token_warning().isEmpty())
        add_log(QStringLiteral("⚠️ ") + store.token_warning());
    if (plain_http_off_machine(store.fixed_server_url()))
        add_log(QStringLiteral("⚠️ ") + plain_http_warning());
    if (!store.config_warning().isEmpty()) {
        add_log(QStringLiteral("⚠️ ") + store.config_warning());
        update_status(store.config_warning(), true);
    }
    load_settings_to_ui();
    setup_tray();
    setup_alerts();
    setup_shortcuts();
    // The start-up serial read holds each terminal while it reads it. The first cloud-command
    // cycle waits for the whole read, or a terminal's serial cell would show "busy". The first
    // sync cycle waits for it at most startup_sync_hold_ms: terminals that do not answer keep the
    // read going for long, and the cycle reads each serial itself anyway.
    auto sync_pending = std::make_shared<bool>(AppConfig(store.document()).sync_enabled());
    const auto first_sync = [this, sync_pending] {
        if (*sync_pending && !quitting) {
            *sync_pending = false;
            start_sync();
        }
    };
    update_device_serials(false, [this, first_sync] {
        if (remote_worker && !quitting)
            remote_worker->start();
        first_sync();
    });
    if (*sync_pending)
        QTimer::singleShot(startup_sync_hold_ms, this, first_sync);

    try {
        const QString journal = QFileInfo(store.config_file()).absoluteDir().filePath(QStringLiteral("bridge.sqlite3"));
        remote_worker = options.make_remote_worker ? options.make_remote_worker(this, store.document(), journal)
                                                   : create_remote_worker(this, store, journal);
    } catch (...) {
        // The start-up serial read is already running; its thread must end before the
        // half-built window (its parent) is destroyed.
        const QSet<QThread *> running = background_workers;
        for (QThread *thread : running)
            thread->wait();
        throw;
    }
}

MovraApp::~MovraApp()
{
    // A window torn down without quit_app (a failed start, a test) still must not
    // leave a receiver pointing at a dead worker.
    if (remote_worker)
        forget_remote_worker(store, remote_worker);
}

void MovraApp::save_config()
{
    store.save_config();
}

// For saves the operator asked for: a failure is both logged and shown in a box, and the false
// result lets the caller leave out its success message. The change stays in the live configuration
// even when the write fails.
bool MovraApp::save_config_or_warn()
{
    try {
        store.save_config();
        return true;
    } catch (const Failure &failure) {
        add_log(QStringLiteral("❌ ") + failure.message());
        show_warning(this, QStringLiteral("خطا"), failure.message());
        return false;
    }
}

void MovraApp::init_ui()
{
    setWindowTitle(QStringLiteral("سارویک | مدیریت حضور و غیاب"));
    resize(1320, 860);
    setMinimumSize(1080, 720);
    setLayoutDirection(Qt::RightToLeft);

    auto *central = new QWidget(this);
    auto *root = new QHBoxLayout(central);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *sidebar = new QFrame(central);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(218);
    auto *side = new QVBoxLayout(sidebar);
    side->setContentsMargins(16, 26, 16, 24);
    side->setSpacing(9);

    brand_button = new QPushButton(sidebar);
    brand_button->setObjectName(QStringLiteral("brandLogo"));
    brand_button->setFixedHeight(106);
    brand_button->setCursor(Qt::PointingHandCursor);
    brand_button->setToolTip(QStringLiteral("سامانه حضور و غیاب سارویک"));
    brand_button->setAccessibleName(QStringLiteral("باز کردن سایت سارویک"));
    brand_button->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; background: transparent; padding: 0; color: #7e1975; font-size: 25px; "
        "font-weight: bold; }"));
    QPixmap logo(resource_path(QStringLiteral("Sarvik_FA.webp")));
    if (!logo.isNull()) {
        const qreal ratio = devicePixelRatioF();
        QPixmap scaled = logo.scaled(int(150 * ratio), int(90 * ratio), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(ratio);
        brand_button->setIcon(QIcon(scaled));
        brand_button->setIconSize(
            QSize(int(std::lround(scaled.width() / ratio)), int(std::lround(scaled.height() / ratio))));
    } else {
        brand_button->setText(QStringLiteral("سارویک"));
    }
    connect(brand_button, &QPushButton::clicked, this, &MovraApp::open_sarvik_website);
    side->addWidget(brand_button);

    QLabel *caption = label(QStringLiteral("مدیریت هوشمند حضور و غیاب"), QStringLiteral("sidebarCaption"));
    centre(caption);
    side->addWidget(caption);
    side->addSpacing(18);
    auto *divider = new QFrame(sidebar);
    divider->setObjectName(QStringLiteral("sidebarDivider"));
    divider->setFixedHeight(1);
    side->addWidget(divider);
    side->addSpacing(18);
    side->addWidget(label(QStringLiteral("فضای کاری شما"), QStringLiteral("sidebarSection")));

    navigation = new QButtonGroup(this);
    navigation->setExclusive(true);
    for (int index = 0; index < 6; ++index) {
        auto *button = new NavigationButton(page_tab_text(index), sidebar);
        button->setObjectName(QStringLiteral("nav"));
        button->setIcon(navigation_icon(page_icons[index]));
        button->setIconSize(QSize(22, 22));
        button->setMinimumHeight(26);
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        navigation->addButton(button, index);
        side->addWidget(button);
    }
    connect(navigation, &QButtonGroup::idClicked, this, &MovraApp::navigate);
    side->addStretch();
    QLabel *footer = label(QStringLiteral("سارویک  /  نسخه ۲.۰.۰"), QStringLiteral("sidebarCaption"));
    centre(footer);
    side->addWidget(footer);
    // The licences of the program and of everything the Windows package carries beside it.
    const QString licences = resource_path(QStringLiteral("licenses"));
    if (QFileInfo(licences).isDir()) {
        auto *licence_link = new QPushButton(QStringLiteral("مجوزها"), sidebar);
        licence_link->setObjectName(QStringLiteral("licencesLink"));
        licence_link->setFlat(true);
        licence_link->setCursor(Qt::PointingHandCursor);
        licence_link->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; "
                                                   "color: #7e1975; text-decoration: underline; }"));
        connect(licence_link, &QPushButton::clicked, this,
                [licences] { QDesktopServices::openUrl(QUrl::fromLocalFile(licences)); });
        side->addWidget(licence_link);
    }

    // Title, cards and page scroll together when the window is too small for a page's tables
    // to show their rows; the status line stays in sight below them.
    // Margins and gaps kept small enough that a page fits the room a 1366 x 768 screen (or a
    // 1920 x 1080 one at 150 %) leaves under the title bar and over the taskbar.
    auto *column = new QVBoxLayout;
    column->setContentsMargins(24, 16, 24, 12);
    column->setSpacing(12);
    content_scroll = new QScrollArea(central);
    content_scroll->setObjectName(QStringLiteral("contentScroll"));
    content_scroll->setFrameShape(QFrame::NoFrame);
    content_scroll->setWidgetResizable(true);
    content_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_scroll->viewport()->setAutoFillBackground(false);
    auto *body = new QWidget(content_scroll);
    body->setObjectName(QStringLiteral("contentBody"));
    body->setAutoFillBackground(false);
    auto *content = new QVBoxLayout(body);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(12);
    page_title = label(QString(), QStringLiteral("pageTitle"));
    page_description = label(QString(), QStringLiteral("muted"));
    // The description beside the title, not under it: one line less on every page.
    auto *heading = new QHBoxLayout;
    heading->setSpacing(16);
    heading->addWidget(page_title);
    heading->addWidget(page_description, 1, Qt::AlignBottom);
    content->addLayout(heading);

    summary_panel = new QWidget(body);
    auto *cards = new QHBoxLayout(summary_panel);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(14);
    const char *card_texts[3][2] = {
        {"دستگاهها", "مجموع دستگاههای ثبتشده"},
        {"دستگاههای فعال", "مجاز برای همگامسازی"},
        {"همگامسازی خودکار", "وضعیت سرویس پسزمینه"},
    };
    for (int i = 0; i < 3; ++i) {
        Metric card = movra::metric(QString::fromUtf8(card_texts[i][0]), QString::fromUtf8(card_texts[i][1]),
                                    summary_panel);
        metric_values[i] = card.value;
        cards->addWidget(card.card);
    }
    content->addWidget(summary_panel);

    pages = new CurrentPageTabWidget(body);
    pages->setLayoutDirection(Qt::RightToLeft);
    pages->tabBar()->hide();
    devices_page = new DevicesPage(sync_history);
    connect(devices_page, &DevicesPage::add_requested, this, &MovraApp::add_device);
    connect(devices_page, &DevicesPage::serials_requested, this, [this] { update_device_serials(true); });
    connect(devices_page, &DevicesPage::edit_requested, this, &MovraApp::edit_device);
    connect(devices_page, &DevicesPage::test_requested, this, &MovraApp::test_selected_device);
    connect(devices_page, &DevicesPage::set_time_requested, this, &MovraApp::set_device_time);
    connect(devices_page, &DevicesPage::delete_requested, this, &MovraApp::delete_device);
    management_tab = create_workspace_page(this, false);
    tools_tab = create_workspace_page(this, true);
    server_page = new ServerPage;
    connect(server_page, &ServerPage::save_requested, this, &MovraApp::save_server_config);
    sync_page = new SyncPage;
    connect(sync_page, &SyncPage::start_requested, this, &MovraApp::start_sync);
    connect(sync_page, &SyncPage::stop_requested, this, &MovraApp::stop_sync);
    connect(sync_page, &SyncPage::manual_requested, this, &MovraApp::manual_sync);
    connect(sync_page, &SyncPage::save_requested, this, &MovraApp::save_sync_config);
    QWidget *page_widgets[6] = {devices_page, management_tab, tools_tab, server_page, sync_page, create_log_tab()};
    for (int index = 0; index < 6; ++index)
        pages->addTab(page_widgets[index], page_tab_text(index));
    content->addWidget(pages, 1);
    content_scroll->setWidget(body);
    column->addWidget(content_scroll, 1);

    status_label = label(QStringLiteral("آماده برای مدیریت دستگاهها"), QStringLiteral("status"));
    column->addWidget(status_label);

    root->addWidget(sidebar);
    root->addLayout(column, 1);
    setCentralWidget(central);

    navigate(0);
    for (int index = 0; index < pages->count(); ++index) {
        if (QLayout *layout = pages->widget(index)->layout()) {
            layout->setContentsMargins(16, 14, 16, 14);
            layout->setSpacing(10);
        }
    }
    apply_styles();
}

void MovraApp::apply_styles()
{
    setStyleSheet(STYLE());
}

void MovraApp::navigate(int index)
{
    if (index < 0 || index >= pages->count())
        return;
    pages->setCurrentIndex(index);
    summary_panel->setVisible(index == 0);
    if (QAbstractButton *button = navigation->button(index))
        button->setChecked(true);
    page_title->setText(page_tab_text(index));
    page_description->setText(page_description_text(index));
    show_status(page_status.value(index, window_status));
}

void MovraApp::refresh_summary()
{
    const SummaryFigures figures = summary_figures(store.settings(), worker && worker->isRunning());
    metric_values[0]->setText(figures.terminals);
    metric_values[1]->setText(figures.enabled);
    metric_values[2]->setText(figures.periodic);
}

void MovraApp::open_sarvik_website()
{
    const QString url = QStringLiteral(MOVRA_PRODUCT_URL);
    if (!QDesktopServices::openUrl(QUrl(url)))
        show_warning(this, QStringLiteral("باز کردن سایت"), QStringLiteral("مرورگر باز نشد. آدرس سایت: %1").arg(url));
}

QWidget *MovraApp::create_log_tab()
{
    log_view = new ActivityLogView(log_line_limit);
    log_text = log_view->text_view();
    connect(log_view, &ActivityLogView::report, this, &MovraApp::add_log);
    if (log_file) {
        // Reported by the writer thread; shown here only, the file cannot take it.
        connect(log_file, &ActivityLogFile::write_failed, this, [this](const QString &message) {
            const QString line = QStringLiteral("⚠️ ") + message;
            log_view->add(QDateTime::currentDateTime(), line, line);
        });
    }
    return log_view;
}

void MovraApp::add_log(const QString &message)
{
    add_log_at(message, QDateTime());
}

void MovraApp::add_log_at(const QString &message, const QDateTime &when)
{
    const QDateTime now = when.isValid() ? when : QDateTime::currentDateTime();
    // One masking rule for the view, its saved copy and the daily file.
    const LogSecrets secrets = log_secrets(store.settings());
    const QString masked = redact_secrets(message, secrets.token, secrets.keys);
    log_view->add(now, masked, masked);
    if (log_file) {
        log_file->set_secrets(secrets.token, secrets.keys);
        log_file->append(QStringLiteral("[%1] %2").arg(now.time().toString(QStringLiteral("HH:mm:ss")), masked));
    }
}

void MovraApp::update_status(const QString &message, bool is_error)
{
    window_status = {message, is_error};
    // The sync's news replaces what the devices, server, sync and log pages said last; the two
    // workspace pages keep the line of their own last operation.
    for (int page : {0, 3, 4, 5})
        page_status.remove(page);
    if (!page_status.contains(pages ? pages->currentIndex() : -1))
        show_status(window_status);
}

void MovraApp::set_page_status(int page, const QString &message, bool is_error)
{
    page_status[page] = {message, is_error};
    if (pages && pages->currentIndex() == page)
        show_status(page_status[page]);
}

void MovraApp::show_status(const StatusLine &line)
{
    if (!status_label)
        return;
    const LogSecrets secrets = log_secrets(store.settings());
    status_label->setText(
        isolate_ltr_runs(shown_text(redact_secrets(line.text, secrets.token, secrets.keys), outside_text_limit)));
    status_label->setProperty("error", line.error);
    status_label->style()->unpolish(status_label);
    status_label->style()->polish(status_label);
}

void MovraApp::start_background(TaskWorker *task_worker, std::function<void()> ended)
{
    background_workers.insert(task_worker);
    connect(task_worker, &TaskWorker::error, this,
            [this](const QString &message) { add_log(QStringLiteral("❌ ") + message); });
    connect(task_worker, &QThread::finished, this, [this, task_worker, ended] {
        release_background(task_worker);
        if (ended)
            ended();
    });
    task_worker->start();
}

void MovraApp::release_background(QThread *finished_worker)
{
    background_workers.remove(finished_worker);
    // deleteLater and not delete, because this runs inside a slot called by the worker's own
    // finished signal.
    finished_worker->deleteLater();
}

void MovraApp::on_serial_updated(const QString &ip, int port, const QString &serial)
{
    // A background report: a failed write goes to the log, not into a box.
    if (const std::optional<int> index = device_serials.record(store.settings().devices(), TerminalKey{ip, port},
                                                               serial)) {
        store.set_serial(*index, serial);
        try {
            store.save_config();
        } catch (const Failure &failure) {
            add_log(QStringLiteral("❌ ") + failure.message());
        }
    }
    refresh_devices_table();
}

void MovraApp::setup_tray()
{
    tray_icon = new QSystemTrayIcon(this);
    const QString icon_path = resource_path(QStringLiteral("favicon.ico"));
    if (QFileInfo::exists(icon_path)) {
        const QIcon icon(icon_path);
        tray_icon->setIcon(icon);
        setWindowIcon(icon);
    } else {
        std::puts("favicon.ico not found!");
        std::fflush(stdout);
    }
    tray_icon->setToolTip(tray_tooltip());
    connect(tray_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            show_existing_window();
    });
    auto *menu = new QMenu(this);
    menu->addAction(QStringLiteral("نمایش"), this, &MovraApp::show_existing_window);
    menu->addAction(QStringLiteral("خروج"), this, &MovraApp::quit_app);
    tray_icon->setContextMenu(menu);
    tray_icon->show();
}

// isVisible only tells that the icon was asked to show; the desktop may still have no tray, so
// both are checked. The pointer test covers calls made before setup_tray.
bool MovraApp::tray_available() const
{
    return tray_icon && tray_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void MovraApp::closeEvent(QCloseEvent *event)
{
    if (tray_available()) {
        // Ignoring the event keeps the window and its workers alive; only the view is hidden.
        event->ignore();
        hide();
        show_tray_message(QStringLiteral("نرمافزار Movra"), QStringLiteral("برنامه در پسزمینه اجرا میشود"));
        return;
    }
    // No tray to come back from: a hidden window could only be found again by a second start.
    // Keep the window in the taskbar while the workers go on, or quit when the operator asks.
    QMessageBox box(QMessageBox::Question, QStringLiteral("بستن برنامه"),
                    QStringLiteral("نماد برنامه در سینی سیستم در دسترس نیست. برنامه در نوار وظیفه کوچک شود تا "
                                   "همگامسازی و درخواستهای سرور ادامه یابد، یا از برنامه خارج میشوید؟"),
                    QMessageBox::NoButton, this);
    QPushButton *minimise = box.addButton(QStringLiteral("کوچک کردن"), QMessageBox::AcceptRole);
    QPushButton *quit = box.addButton(QStringLiteral("خروج از برنامه"), QMessageBox::DestructiveRole);
    QAbstractButton *cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(minimise);
    // Escape or the box's own close button counts as cancel. That matches neither test below, so
    // the window stays open as it is.
    box.setEscapeButton(cancel);
    prepare_message_box(box);
    box.exec();
    if (box.clickedButton() == quit) {
        event->accept();
        quit_app();
        return;
    }
    // Reached for both minimise and cancel: neither closes the window.
    event->ignore();
    if (box.clickedButton() == minimise)
        showMinimized();
}

void MovraApp::show_tray_message(const QString &title, const QString &text)
{
    // Relies on tray_icon being set, which closeEvent ensures by asking tray_available first. The
    // balloon is requested for 2000 ms, that is two seconds.
    tray_icon->showMessage(title, text, QSystemTrayIcon::Information, 2000);
}

void MovraApp::quit_app()
{
    if (quitting) {
        QApplication::quit();
        return;
    }
    quitting = true; // nothing queued behind this may start a worker again
    // One bound for the whole quit: every worker is asked to stop first, then each is waited for,
    // in order, within what is left of the bound. A cycle or task in progress runs to its end, but
    // one still on a terminal that does not answer when the bound is spent is left behind.
    const QDeadlineTimer deadline(quit_wait_ms);
    interrupt_http_requests();
    serial_read_stop.cancel();
    ask_threads_to_stop();
    // The cloud command thread first, then the workspace pages, then the rest.
    if (remote_worker && !remote_worker->wait(deadline))
        abandon_worker(remote_worker);
    shutdown_workspace_page(management_tab, deadline);
    shutdown_workspace_page(tools_tab, deadline);
    join_threads(deadline);
    QApplication::quit();
}

void MovraApp::ask_threads_to_stop()
{
    if (remote_worker)
        remote_worker->requestInterruption();
    if (manual_worker)
        manual_worker->stop();
    if (worker)
        worker->stop();
}

void MovraApp::join_threads(QDeadlineTimer deadline)
{
    ask_threads_to_stop();
    const auto wait_for = [this, &deadline](QThread *thread) {
        if (thread && !thread->wait(deadline))
            abandon_worker(thread);
    };
    wait_for(remote_worker);
    wait_for(manual_worker);
    const QSet<QThread *> running = background_workers;
    for (QThread *thread : running)
        wait_for(thread);
    wait_for(worker);
}

void MovraApp::abandon_worker(QThread *thread)
{
    disconnect(thread, nullptr, this, nullptr);
    background_workers.remove(thread);
    if (auto *receiver = dynamic_cast<ConfigReceiver *>(thread))
        store.remove_receiver(receiver);
    if (thread == remote_worker)
        remote_worker = nullptr;
    if (thread == worker)
        worker = nullptr;
    if (thread == manual_worker)
        manual_worker = nullptr;
    abandon_running_thread(thread);
}

// A minimised window needs showNormal, since show would leave it minimised; one hidden to the tray
// needs only show. raise and activateWindow then bring it to the front.
void MovraApp::show_existing_window()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

int MovraApp::row_or_current(int row) const
{
    return row >= 0 ? row : (devices_page ? devices_page->current_row() : -1);
}

} // namespace movra
