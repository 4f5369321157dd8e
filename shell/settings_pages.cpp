/*
 * Builds the server and sync pages and moves values between their widgets and plain settings
 * structures. Data goes in through load and comes out through settings, which reads the widgets
 * afresh on each call, so unsaved edits live in the widgets alone. Buttons other than the token
 * toggle only emit request signals; the receiver does the work and reports back through
 * set_running, set_stop_enabled, set_sync_checked or mark_url. Ranges are fixed in the
 * constructor, before load can put values in.
 */
#include "shell/settings_pages.h"

#include "core/config_store.h"
#include "ui/progress_panel.h"
#include "ui/ui_theme.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace movra {

namespace {

// AlignAbsolute stops Qt from mirroring the alignment: in a right-to-left widget a plain
// AlignRight would end up on the left.
const Qt::Alignment field_alignment = Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter;

} // namespace

ServerPage::ServerPage(QWidget *parent) : QWidget(parent)
{
    QWidget *page = this;
    // Children inherit this direction unless they set their own, and the rows fill from the right:
    // the first widget added is the rightmost.
    page->setLayoutDirection(Qt::RightToLeft);
    auto *layout = new QVBoxLayout(page);

    auto *group = new QGroupBox(QStringLiteral("تنظیمات سرور"), page);
    auto *rows = new QVBoxLayout(group);
    auto *token_row = new QHBoxLayout;
    token_row->addWidget(new QLabel(QStringLiteral("توکن:"), group));
    toggle_token_btn = new QPushButton(QStringLiteral("نمایش"), group);
    toggle_token_btn->setObjectName(QStringLiteral("toggle_token_btn"));
    toggle_token_btn->setFixedSize(64, 40);
    toggle_token_btn->setToolTip(QStringLiteral("نمایش یا پنهان کردن توکن دسترسی"));
    toggle_token_btn->setAccessibleName(QStringLiteral("نمایش یا پنهان کردن توکن"));
    toggle_token_btn->setStyleSheet(QStringLiteral(
        "QPushButton { background: #7e1975; color: white; border: none; border-radius: 4px; font-size: 12px; "
        "padding: 0; }"
        "QPushButton:hover { background: #a02890; }"
        "QPushButton:pressed { background: #5c1356; }"));
    connect(toggle_token_btn, &QPushButton::clicked, this, &ServerPage::toggle_token_visibility);
    token_row->addWidget(toggle_token_btn);
    token_input = new QLineEdit(group);
    token_input->setObjectName(QStringLiteral("token_input"));
    token_input->setPlaceholderText(QStringLiteral("توکن دسترسی سازمان را وارد کنید"));
    token_input->setLayoutDirection(Qt::RightToLeft);
    token_input->setAlignment(field_alignment);
    // Must agree with the button's starting text, which offers to show the token;
    // toggle_token_visibility changes both together.
    token_input->setEchoMode(QLineEdit::Password);
    // The stretch of 1 gives the field the width left over by the label and the fixed-size button.
    token_row->addWidget(token_input, 1);
    rows->addLayout(token_row);

    rows->addWidget(new QLabel(QStringLiteral("آدرس پایه سرور (ثابت):"), group));
    server_url_input = new QLineEdit(group);
    server_url_input->setObjectName(QStringLiteral("server_url_input"));
    // The address is for display: settings() does not read it back.
    server_url_input->setReadOnly(true);
    server_url_input->setLayoutDirection(Qt::RightToLeft);
    rows->addWidget(server_url_input);
    server_url_warning = label(QString(), QStringLiteral("status"), group);
    server_url_warning->setProperty("error", true);
    server_url_warning->setWordWrap(true);
    // Hidden explicitly, so showing the page does not reveal an empty warning before load has
    // judged the address.
    server_url_warning->hide();
    rows->addWidget(server_url_warning);
    layout->addWidget(group);

    auto *save = new QPushButton(QStringLiteral("ذخیره تنظیمات"), page);
    save->setProperty("role", QStringLiteral("primary"));
    save->setMaximumWidth(220);
    // One signal is passed straight on to the other; the page itself stores nothing.
    connect(save, &QPushButton::clicked, this, &ServerPage::save_requested);
    layout->addWidget(save);
    // Takes up the spare height, so the group and button stay at the top.
    layout->addStretch();
}

// The echo mode is the only record of the state, so there is no separate flag to keep in step. It
// changes just the display: text() returns the real token in both modes.
void ServerPage::toggle_token_visibility()
{
    if (token_input->echoMode() == QLineEdit::Password) {
        token_input->setEchoMode(QLineEdit::Normal);
        toggle_token_btn->setText(QStringLiteral("پنهان"));
    } else {
        token_input->setEchoMode(QLineEdit::Password);
        toggle_token_btn->setText(QStringLiteral("نمایش"));
    }
}

// Builds the checkboxes and number fields, then the run buttons with the progress panel, then the
// save button. Widgets that other methods use are kept as members; the rest are reached only
// through their signals or parents.
SyncPage::SyncPage(QWidget *parent) : QWidget(parent)
{
    QWidget *page = this;
    page->setLayoutDirection(Qt::RightToLeft);
    auto *layout = new QVBoxLayout(page);

    auto *group = new QGroupBox(QStringLiteral("تنظیمات همگامسازی خودکار  "), page);
    auto *rows = new QVBoxLayout(group);
    sync_enabled_check = new QCheckBox(QStringLiteral("همگامسازی خودکار فعال باشد"), group);
    sync_enabled_check->setObjectName(QStringLiteral("sync_enabled_check"));
    sync_time_check = new QCheckBox(QStringLiteral("تنظیم ساعت دستگاه با سرور هنگام همگامسازی"), group);
    sync_time_check->setObjectName(QStringLiteral("sync_time_check"));
    cloud_commands_check = new QCheckBox(QStringLiteral("دریافت و اجرای درخواستهای مدیریت دستگاه از سرور"), group);
    cloud_commands_check->setObjectName(QStringLiteral("cloud_commands_check"));
    rows->addWidget(sync_enabled_check);
    rows->addWidget(sync_time_check);
    rows->addWidget(cloud_commands_check);
    autostart_check = new QCheckBox(QStringLiteral("اجرای خودکار برنامه هنگام ورود به ویندوز (در سینی سیستم)"), group);
    autostart_check->setObjectName(QStringLiteral("autostart_check"));
    rows->addWidget(autostart_check);
    auto *interval_row = new QHBoxLayout;
    interval_row->addWidget(new QLabel(QStringLiteral("فاصله همگامسازی (دقیقه):"), group));
    interval_input = new PersianSpinBox(group);
    interval_input->setObjectName(QStringLiteral("interval_input"));
    // The limits come from the shared key table rather than being repeated here. A spin box clamps
    // to its range, so settings() cannot return a value outside it, and a stored one outside it
    // changes on load: with a range of 1 to 60, a stored 90 would show, and be returned, as 60.
    const SyncNumberKey &interval = sync_number(SyncNumber::interval_minutes);
    interval_input->setRange(interval.min, interval.max);
    interval_input->setAlignment(field_alignment);
    interval_row->addWidget(interval_input, 1);
    rows->addLayout(interval_row);
    auto *parallel_row = new QHBoxLayout;
    parallel_row->addWidget(new QLabel(QStringLiteral("همگامسازی همزمان دستگاهها:"), group));
    parallel_input = new PersianSpinBox(group);
    parallel_input->setObjectName(QStringLiteral("parallel_input"));
    // Set before any setValue, as a new spin box accepts only 0 to 99 and would cut a larger value
    // down.
    parallel_input->setRange(sync_parallel_min, sync_parallel_max);
    parallel_input->setAlignment(field_alignment);
    parallel_input->setToolTip(
        QStringLiteral("چند دستگاه در هر دور همگامسازی با هم خوانده شوند؛ ۱ یعنی یکی پس از دیگری"));
    parallel_row->addWidget(parallel_input, 1);
    rows->addLayout(parallel_row);
    auto *alert_row = new QHBoxLayout;
    alert_row->addWidget(new QLabel(QStringLiteral("هشدار برای دستگاهی که همگام نشده، پس از (دقیقه):"), group));
    alert_after_input = new PersianSpinBox(group);
    alert_after_input->setObjectName(QStringLiteral("alert_after_input"));
    // The same table supplies these limits, under a different key.
    const SyncNumberKey &alert_after = sync_number(SyncNumber::alert_after_minutes);
    alert_after_input->setRange(alert_after.min, alert_after.max);
    alert_after_input->setAlignment(field_alignment);
    alert_after_input->setToolTip(
        QStringLiteral("اگر دستگاهی این مدت همگام نشود، در سینی سیستم و جدول وضعیت هشدار داده میشود"));
    alert_row->addWidget(alert_after_input, 1);
    rows->addLayout(alert_row);
    layout->addWidget(group);

    auto *buttons = new QHBoxLayout;
    start_btn = new QPushButton(QStringLiteral("شروع همگامسازی"), page);
    start_btn->setObjectName(QStringLiteral("start_btn"));
    start_btn->setProperty("role", QStringLiteral("primary"));
    connect(start_btn, &QPushButton::clicked, this, &SyncPage::start_requested);
    stop_btn = new QPushButton(QStringLiteral("توقف همگامسازی"), page);
    stop_btn->setObjectName(QStringLiteral("stop_btn"));
    stop_btn->setProperty("role", QStringLiteral("danger"));
    // The page starts in the idle state, start on and stop off, until set_running says otherwise.
    stop_btn->setEnabled(false);
    connect(stop_btn, &QPushButton::clicked, this, &SyncPage::stop_requested);
    auto *manual = new QPushButton(QStringLiteral("همگامسازی دستی"), page);
    manual->setToolTip(QStringLiteral("همگامسازی دستی همه دستگاهها (F9)"));
    // This button is not kept as a member, so set_running leaves it enabled during a periodic
    // sync.
    connect(manual, &QPushButton::clicked, this, &SyncPage::manual_requested);
    buttons->addWidget(start_btn);
    buttons->addWidget(stop_btn);
    buttons->addWidget(manual);
    layout->addLayout(buttons);
    // The page only places the panel; whoever runs the manual sync drives it through progress().
    sync_progress = new ProgressPanel(page);
    sync_progress->setObjectName(QStringLiteral("sync_progress"));
    layout->addWidget(sync_progress);

    auto *save = new QPushButton(QStringLiteral("ذخیره تنظیمات"), page);
    save->setProperty("role", QStringLiteral("primary"));
    save->setMaximumWidth(220);
    connect(save, &QPushButton::clicked, this, &SyncPage::save_requested);
    layout->addWidget(save);
    layout->addStretch();
}

void ServerPage::load(const QString &token, const QString &fixed_url)
{
    token_input->setText(token);
    server_url_input->setText(fixed_url);
    // The text is set whether or not it is needed; the next line alone decides if it is seen, so
    // loading another address can also hide an earlier warning.
    server_url_warning->setText(QStringLiteral("⚠️ ") + plain_http_warning());
    server_url_warning->setVisible(plain_http_off_machine(fixed_url));
}

ServerSettings ServerPage::settings() const
{
    // Trimming drops blanks picked up when pasting: "  abc " becomes "abc". Spaces inside stay,
    // and a field of blanks gives an empty token.
    return {token_input->text().trimmed()};
}

// Changes only the field's marking; its text and the plain http warning stay as they are.
void ServerPage::mark_url(bool refused)
{
    mark_field(server_url_input, refused);
}

// Overwrites each field, including edits not yet saved. The page connects nothing to the fields'
// change signals, so filling them triggers no request from here.
void SyncPage::load(const SyncSettings &settings, bool autostart)
{
    sync_enabled_check->setChecked(settings.enabled);
    sync_time_check->setChecked(settings.set_time);
    cloud_commands_check->setChecked(settings.cloud_commands);
    autostart_check->setChecked(autostart);
    interval_input->setValue(settings.interval_minutes);
    parallel_input->setValue(settings.parallel);
    alert_after_input->setValue(settings.alert_after_minutes);
}

// Starts from a default SyncSettings and fills it from the widgets. A setting added to the page
// needs a line both here and in load, or saving would hand back its default instead of the stored
// value.
SyncSettings SyncPage::settings() const
{
    SyncSettings settings;
    settings.enabled = sync_enabled_check->isChecked();
    settings.set_time = sync_time_check->isChecked();
    settings.cloud_commands = cloud_commands_check->isChecked();
    settings.interval_minutes = interval_input->value();
    settings.parallel = parallel_input->value();
    settings.alert_after_minutes = alert_after_input->value();
    return settings;
}

// Kept apart from settings() because load also receives it as a separate argument; a caller that
// saves the page has to ask for both.
bool SyncPage::autostart_checked() const
{
    return autostart_check->isChecked();
}

// Touches this one box, so other edits not yet saved survive a start or stop, which a full load
// would overwrite.
void SyncPage::set_sync_checked(bool enabled)
{
    sync_enabled_check->setChecked(enabled);
}

// Idle is (false, false): start on, stop off. Running is (true, true): start off, stop on. Winding
// down is (true, false): both off, so a new run cannot be requested before the old one has ended.
void SyncPage::set_running(bool running, bool stoppable)
{
    start_btn->setEnabled(!running);
    stop_btn->setEnabled(stoppable);
}

// Leaves the start button as it was, for a change that concerns stopping alone.
void SyncPage::set_stop_enabled(bool enabled)
{
    stop_btn->setEnabled(enabled);
}

} // namespace movra
