// The frame of the main window: construction, sidebar, page stack, summary cards,
// activity log, status line, tray, background tasks and the quit sequence.
#include "shell/main.h"

#include "build_config.h"
#include "core/activity_log_file.h"
#include "history/sync_history.h"
#include "shell/activity_log_view.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "shell/page_helpers.h"
#include "shell/remote_wiring.h"
#include "shell/window_summary.h"
#include "shell/workspace_wiring.h"
#include "sync/sync_worker.h"
#include "shell/terminal_access.h"
#include "core/plain_text.h"
#include "ui/message_boxes.h"
#include "ui/qt_translation.h"
#include "ui/ui_theme.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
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
#include <QScrollArea>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QPlainTextEdit>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

namespace movra {

namespace {

struct PageInfo {
    const char *tab_text;
    const char *description;
};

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

// The Persian UI must be in place before the QMainWindow base is built, so that its
// fonts, direction and translator reach every widget the window creates.
QWidget *prepare_persian_ui()
{
    // Before the program's own button texts, which must stay on top of Qt's.
    install_qt_translation(*qApp, qt_translation_file());
    prefer_persian_dialogs();
    configure_persian_ui(*qApp, resource_path(QStringLiteral("Fonts")));
    return nullptr;
}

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
    log_file = new ActivityLogFile(log_folder(QFileInfo(store.config_file).absolutePath()), {}, this);
    QString history_warning;
    try {
        sync_history = std::make_shared<SyncHistory>(
            QFileInfo(store.config_file).absoluteDir().filePath(QStringLiteral("bridge.sqlite3")));
    } catch (const Failure &failure) {
        history_warning = failure.message();
    }
    init_ui();
    if (!history_warning.isEmpty())
        add_log(QStringLiteral("⚠️ ") + history_warning);
    if (!store.token_warning().isEmpty())
        add_log(QStringLiteral("⚠️ ") + store.token_warning());
    if (!store.config_warning().isEmpty()) {
        add_log(QStringLiteral("⚠️ ") + store.config_warning());
        update_status(store.config_warning(), true);
    }
    load_settings_to_ui();
    setup_tray();
    // The first sync cycle waits for the start-up serial read, which holds each terminal in
    // turn: a cycle meeting it would leave that terminal out until a later cycle.
    const bool sync_at_start = AppConfig(store.config).sync_enabled();
    update_device_serials(false, [this, sync_at_start] {
        if (sync_at_start && !quitting)
            start_sync();
    });

    try {
        const QString journal = QFileInfo(store.config_file).absoluteDir().filePath(QStringLiteral("bridge.sqlite3"));
        remote_worker = options.make_remote_worker ? options.make_remote_worker(this, store.config, journal)
                                                   : create_remote_worker(this, store, journal);
    } catch (...) {
        // The start-up serial read is already running; its thread must end before the
        // half-built window (its parent) is destroyed.
        const QSet<QThread *> running = background_workers;
        for (QThread *thread : running)
            thread->wait();
        throw;
    }
    if (remote_worker)
        remote_worker->start();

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
        licence_link->setStyleSheet(QStringLiteral(
            "QPushButton { border: none; background: transparent; padding: 0; color: #7e1975; text-decoration: underline; }"));
        connect(licence_link, &QPushButton::clicked, this,
                [licences] { QDesktopServices::openUrl(QUrl::fromLocalFile(licences)); });
        side->addWidget(licence_link);
    }

    // Title, cards and page scroll together when the window is too small for a page's tables
    // to show their rows; the status line stays in sight below them.
    auto *column = new QVBoxLayout;
    column->setContentsMargins(28, 26, 28, 18);
    column->setSpacing(18);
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
    content->setSpacing(18);
    page_title = label(QString(), QStringLiteral("pageTitle"));
    page_description = label(QString(), QStringLiteral("muted"));
    content->addWidget(page_title);
    content->addWidget(page_description);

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
        Metric card = movra::metric(QString::fromUtf8(card_texts[i][0]), QString::fromUtf8(card_texts[i][1]), summary_panel);
        metric_values[i] = card.value;
        cards->addWidget(card.card);
    }
    content->addWidget(summary_panel);

    pages = new CurrentPageTabWidget(body);
    pages->setLayoutDirection(Qt::RightToLeft);
    pages->tabBar()->hide();
    QWidget *devices_page = create_devices_tab();
    management_tab = create_workspace_page(this, false);
    tools_tab = create_workspace_page(this, true);
    QWidget *page_widgets[6] = {devices_page,         management_tab,    tools_tab,
                                create_server_tab(), create_sync_tab(), create_log_tab()};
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
            layout->setContentsMargins(20, 20, 20, 20);
            layout->setSpacing(14);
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
}

void MovraApp::refresh_summary()
{
    const SummaryFigures figures = summary_figures(store.config, worker && worker->isRunning());
    metric_values[0]->setText(figures.terminals);
    metric_values[1]->setText(figures.enabled);
    metric_values[2]->setText(figures.periodic);
}

void MovraApp::open_sarvik_website()
{
    const QString url = QStringLiteral(MOVRA_PRODUCT_URL);
    if (!QDesktopServices::openUrl(QUrl(url)))
        show_warning(this, QStringLiteral("باز کردن سایت"),
                             QStringLiteral("مرورگر باز نشد. آدرس سایت: %1").arg(url));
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
    const QDateTime now = QDateTime::currentDateTime();
    const int br = message.indexOf(QLatin1Char('\n'));
    const QString text = br < 0 ? message : message.left(br + 1) + rtl_lines(message.mid(br + 1));
    log_view->add(now, message, text);
    if (log_file) {
        const LogSecrets secrets = log_secrets(store.config);
        log_file->set_secrets(secrets.token, secrets.keys);
        log_file->append(QStringLiteral("[%1] %2").arg(now.time().toString(QStringLiteral("HH:mm:ss")), message));
    }
}

void MovraApp::update_status(const QString &message, bool is_error)
{
    status_label->setText(message);
    status_label->setProperty("error", is_error);
    status_label->style()->unpolish(status_label);
    status_label->style()->polish(status_label);
}

void MovraApp::background_task(TaskWorker::Task task, std::function<void(const QVariant &)> done,
                               std::function<void()> ended)
{
    auto *task_worker = new TaskWorker(std::move(task), this);
    background_workers.insert(task_worker);
    connect(task_worker, &TaskWorker::result, this, [done](const QVariant &value) {
        if (done)
            done(value);
    });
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
    finished_worker->deleteLater();
}

void MovraApp::on_serial_updated(const QString &ip, int port, const QString &serial)
{
    // A background report: a failed write goes to the log, not into a box.
    if (device_serials.record(store.config, SerialKey(ip, port), serial)) {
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
    tray_icon->setToolTip(QStringLiteral("نرمافزار Movra"));
    auto *menu = new QMenu(this);
    menu->addAction(QStringLiteral("نمایش"), this, &QWidget::show);
    menu->addAction(QStringLiteral("خروج"), this, &MovraApp::quit_app);
    tray_icon->setContextMenu(menu);
    tray_icon->show();
}

bool MovraApp::tray_available() const
{
    return tray_icon && tray_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void MovraApp::closeEvent(QCloseEvent *event)
{
    if (tray_available()) {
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
    box.setEscapeButton(cancel);
    prepare_message_box(box);
    box.exec();
    if (box.clickedButton() == quit) {
        event->accept();
        quit_app();
        return;
    }
    event->ignore();
    if (box.clickedButton() == minimise)
        showMinimized();
}

void MovraApp::show_tray_message(const QString &title, const QString &text)
{
    tray_icon->showMessage(title, text, QSystemTrayIcon::Information, 2000);
}

void MovraApp::quit_app()
{
    quitting = true; // nothing queued behind this may start a worker again
    // Every worker below is waited for without a limit; none of them may wait long on the cloud.
    interrupt_http_requests();
    if (remote_worker) {
        remote_worker->requestInterruption();
        remote_worker->wait();
    }
    shutdown_workspace_page(management_tab);
    shutdown_workspace_page(tools_tab);
    if (manual_worker) {
        manual_worker->stop();
        manual_worker->wait();
    }
    const QSet<QThread *> running = background_workers;
    for (QThread *thread : running)
        thread->wait();
    if (worker) {
        worker->stop();
        worker->wait();
    }
    QApplication::quit();
}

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
    return row >= 0 ? row : (devices_table ? devices_table->currentRow() : -1);
}

} // namespace movra
