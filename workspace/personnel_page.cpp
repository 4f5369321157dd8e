// The personnel page: its frame, the automatic loading and the personnel list.
#include "workspace/personnel_page.h"

#include "bridge/personnel.h"
#include "core/errors.h"
#include "core/persian_digits.h"
#include "core/plain_text.h"
#include "ui/ui_theme.h"
#include "workspace/cell_button.h"
#include "workspace/personnel_dialog.h"
#include "workspace/personnel_rows.h"
#include "workspace/workspace_values.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace movra {

namespace {

// The refusal of a terminal connection that another thread holds.
const QString &busy_terminal_text()
{
    static const QString text = QStringLiteral("دستگاه مشغول عملیات دیگری است؛ پس از پایان دوباره تلاش کنید");
    return text;
}

} // namespace

PersonnelPage::PersonnelPage(WorkspaceHost host, QWidget *parent) : ManagementTab(std::move(host), parent)
{
    profile_ = new PersonnelProfile(stack());
    connect(profile_, &PersonnelProfile::close_requested, this, &PersonnelPage::close_profile);
    connect(profile_, &PersonnelProfile::save_requested, this, &PersonnelPage::save_profile);
    connect(profile_, &PersonnelProfile::fingerprints_requested, this, &PersonnelPage::fingerprints);
    connect(profile_, &PersonnelProfile::enroll_requested, this, &PersonnelPage::enroll);
    connect(profile_, &PersonnelProfile::finger_delete_requested, this, &PersonnelPage::delete_finger);
    connect(profile_, &PersonnelProfile::attendance_requested, this, &PersonnelPage::profile_attendance);
    connect(profile_, &PersonnelProfile::import_requested, this, &PersonnelPage::import_person);
    connect(profile_, &PersonnelProfile::transfer_requested, this, &PersonnelPage::transfer_person);
    connect(profile_, &PersonnelProfile::delete_requested, this, &PersonnelPage::delete_user);
    stack()->addWidget(profile_);
    add_frame_widgets();
    build_list_page();
    busy_retry = new QTimer(this);
    busy_retry->setObjectName(QStringLiteral("busy_retry"));
    busy_retry->setSingleShot(true);
    busy_retry->setInterval(1000);
    connect(busy_retry, &QTimer::timeout, this, &PersonnelPage::auto_load_users);
    finish_frame({selector(), add_button, download_button, search, refresh_button, table, output_box()},
                 {add_button, download_button, refresh_button});
}

void PersonnelPage::build_list_page()
{
    QWidget *list_page = this->list_page();
    auto *layout = new QVBoxLayout(list_page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *selector_row = new QHBoxLayout;
    selector_row->setContentsMargins(12, 12, 12, 0);
    selector_row->addWidget(new QLabel(QStringLiteral("دستگاه برای مدیریت پرسنل:"), list_page));
    selector_row->addWidget(selector(), 1);
    layout->addLayout(selector_row);

    add_button = new QPushButton(QStringLiteral("افزودن پرسنل به دستگاه"), list_page);
    add_button->setObjectName(QStringLiteral("add_button"));
    download_button = new QPushButton(QStringLiteral("دریافت پرسنل از سرور"), list_page);
    download_button->setObjectName(QStringLiteral("download_button"));

    // The two actions share the search row, leaving the height to the table.
    auto *search_row = new QHBoxLayout;
    search_row->setContentsMargins(12, 12, 12, 0);
    search_row->addWidget(add_button);
    search_row->addWidget(download_button);
    search = new QLineEdit(list_page);
    search->setObjectName(QStringLiteral("search"));
    search->setPlaceholderText(QStringLiteral("جستجو بر اساس نام یا کد پرسنلی"));
    search->setClearButtonEnabled(true);
    refresh_button = new QPushButton(list_page);
    refresh_button->setObjectName(QStringLiteral("refresh_button"));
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
    table->setObjectName(QStringLiteral("personnel_table"));
    table->setHorizontalHeaderLabels({QStringLiteral("شناسه دستگاه"), QStringLiteral("کد پرسنلی"),
                                      QStringLiteral("نام"), QStringLiteral("دسترسی"), QStringLiteral("کارت"),
                                      QStringLiteral("گروه"), QStringLiteral("عملیات")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    polish_table(table);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->horizontalHeader()->setSectionResizeMode(6, QHeaderView::Fixed);
    table->setColumnWidth(6, 100);
    keep_rows_visible(table, 4);
    layout->addWidget(table, 1);

    output_box()->setPlaceholderText(QStringLiteral("فهرست پرسنل دستگاه هنگام ورود به این بخش خودکار دریافت میشود."));
    connect(add_button, &QPushButton::clicked, this, &PersonnelPage::add_user);
    connect(download_button, &QPushButton::clicked, this, &PersonnelPage::download_users);
    connect(refresh_button, &QPushButton::clicked, this, &PersonnelPage::load_users);
    connect(search, &QLineEdit::textChanged, this, &PersonnelPage::filter_users);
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

// ---- automatic loading ----------------------------------------------------------------

void PersonnelPage::wait_for_free_terminal()
{
    show_list_line(QStringLiteral("دستگاه مشغول عملیات دیگری است؛ فهرست پرسنل پس از پایان آن خودکار دریافت میشود."));
    busy_retry->start();
}

void PersonnelPage::device_changed()
{
    profile_->clear_user();
    stack()->setCurrentWidget(list_page());
    users_.clear();
    loaded_device_.reset();
    table->setRowCount(0);
    if (isVisible())
        QTimer::singleShot(0, this, &PersonnelPage::auto_load_users);
}

void PersonnelPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QTimer::singleShot(0, this, &PersonnelPage::auto_load_users);
}

void PersonnelPage::auto_load_users()
{
    if (!isVisible() || !selected_key() || busy())
        return;
    // Another page or worker has the terminal: say so and look again, rather than let the
    // read fail into a message box the operator did not ask for.
    if (const auto entry = selected_entry(); entry && terminal_busy(*entry)) {
        wait_for_free_terminal();
        return;
    }
    load_automatically([this] { load_users(); });
}

bool PersonnelPage::profile_open() const
{
    return stack()->currentWidget() == profile_;
}

void PersonnelPage::enable_content(bool enabled)
{
    profile_->setEnabled(enabled);
    table->setEnabled(enabled);
}

void PersonnelPage::note_failure()
{
    if (profile_->finger_status_label()->text() == QStringLiteral("در حال دریافت اثر انگشتها…"))
        profile_->finger_status_label()->setText(
            QStringLiteral("دریافت اثر انگشتها ناموفق بود؛ دوباره بروزرسانی کنید."));
}

// ---- the list --------------------------------------------------------------------

void PersonnelPage::load_users()
{
    const std::optional<DeviceService> svc = reported_service();
    if (!svc)
        return;
    const TerminalKey key = terminal_key(svc->device());
    const bool automatic = loading_automatically();
    const Json entry = svc->device();
    const bool started = task([s = *svc]() mutable { return s.users(); },
                              [this, key](std::vector<Person> list) { display_users(std::move(list), key); },
                              [this, automatic, entry](const QString &message) {
                                  // No list stays loaded: operations must not go on with the one read before.
                                  users_.clear();
                                  loaded_device_.reset();
                                  table->setRowCount(0);
                                  // Taken by someone else between the check and the read.
                                  if (automatic && message == busy_terminal_text()) {
                                      wait_for_free_terminal();
                                      return;
                                  }
                                  show_list_line(
                                      QStringLiteral("دریافت پرسنل ناموفق بود؛ برای تلاش دوباره رفرش را بزنید."));
                                  error(message);
                              });
    // After the start, which clears the last result of an operation the operator started.
    if (started)
        show_list_line(QStringLiteral("در حال دریافت فهرست پرسنل از دستگاه…"));
}

void PersonnelPage::display_users(std::vector<Person> list, const TerminalKey &key)
{
    users_ = std::move(list);
    loaded_device_ = key;
    table->setRowCount(0);
    table->setRowCount(int(users_.size()));
    for (int row = 0; row < int(users_.size()); ++row) {
        const Person &u = users_[size_t(row)];
        const QStringList cells = personnel_cells(u);
        for (int c = 0; c < 6; ++c)
            table->setItem(row, c, new QTableWidgetItem(cells[c]));
        auto *view = cell_button<QToolButton>(table, row, 6, navigation_icon(QStringLiteral("view")), 24,
                                              QStringLiteral("نمایش پروفایل %1 (%2)").arg(u.name, u.user_id));
        connect(view, &QToolButton::clicked, this, [this, row] { open_profile_row(row); });
    }
    filter_users();
    show_list_line(QStringLiteral("%1 پرسنل دریافت شد").arg(persian_digits(qint64(users_.size()))));
}

void PersonnelPage::filter_users()
{
    for (int row = 0; row < table->rowCount() && row < int(users_.size()); ++row)
        table->setRowHidden(row, !personnel_matches(users_[size_t(row)], search->text()));
}

std::optional<Person> PersonnelPage::selected_person() const
{
    if (profile_open())
        return profile_->shows(selected_key()) ? profile_->person() : std::nullopt;
    const int row = table->currentRow();
    if (row < 0 || row >= int(users_.size()) || table->isRowHidden(row) || !loaded_device_
        || loaded_device_ != selected_key())
        return std::nullopt;
    return users_[size_t(row)];
}

Person PersonnelPage::chosen_person() const
{
    if (const auto person = selected_person())
        return *person;
    if (profile_open())
        throw ValidationError(QStringLiteral("دستگاه یا پرسنل تغییر کرده است؛ فهرست را تازه کنید"));
    throw ValidationError(QStringLiteral("ابتدا فهرست را دریافت و یک پرسنل انتخاب کنید"));
}

void PersonnelPage::add_user()
{
    try {
        DeviceService svc = service();
        if (!loaded_device_ || *loaded_device_ != terminal_key(svc.device()))
            throw ValidationError(QStringLiteral("ابتدا فهرست پرسنل دستگاه را دریافت کنید"));
        PersonnelDialog dialog(users_, this);
        // The save runs while the form stays open: a refusal is shown in it with what was typed,
        // only a save that succeeded closes it.
        QPointer<PersonnelDialog> form(&dialog);
        const QString terminal = log_terminal_name(svc.device());
        dialog.on_save = [this, svc, form, terminal](const Json &values) {
            const QString code = member_text(values, "user_id").trimmed();
            const bool started = task([svc, values]() mutable { return svc.save_user(values); },
                                      [this, form, terminal, code](const QString &v) {
                                          if (form)
                                              form->accept();
                                          invalidate_users(
                                              v, std::nullopt,
                                              action_line(terminal, QStringLiteral("پرسنل %1 ذخیره شد").arg(code)));
                                      },
                                      [this, form, terminal](const QString &message) {
                                          log(QStringLiteral("❌ ") + action_line(terminal, message));
                                          if (host().status)
                                              host().status(one_line_excerpt(message), true);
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

void PersonnelPage::delete_user()
{
    try {
        const Person person = chosen_person();
        DeviceService svc = service();
        if (!confirm(QStringLiteral("پرسنل %1 (%2) و تمام اثرانگشتهای او حذف شوند؟")
                         .arg(one_line_excerpt(person.name), one_line_excerpt(person.user_id))))
            return;
        task([svc, person]() mutable { return svc.delete_user(person.uid, person.user_id); },
             [this](const QString &v) { invalidate_users(v); });
    } catch (const Failure &f) {
        error(f.message());
    }
}

} // namespace movra
