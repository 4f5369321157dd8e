// Registering a terminal person in the cloud, and storing a chosen selection of the cloud's
// personnel on the terminal.
#include "workspace/personnel_page.h"

#include "bridge/cloud_registration.h"
#include "bridge/personnel_exchange.h"
#include "core/errors.h"
#include "ui/jalali_date.h"
#include "workspace/selection_dialog.h"
#include "workspace/workspace_values.h"

#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace movra {

namespace {

// The cloud's list as its items; anything but a list holds none.
std::vector<Json> list_items(const Json &list)
{
    std::vector<Json> items;
    if (list.is_array())
        for (const Json &item : list)
            items.push_back(item);
    return items;
}

} // namespace

// The person and the terminal are fixed here, before the catalog is fetched, and the form gets
// those same copies, so a selection that changes in between cannot switch the person being
// registered. With no person chosen, chosen_person throws and its message goes to error.
void PersonnelPage::import_person()
{
    try {
        const Person person = chosen_person();
        DeviceService svc = service();
        task([svc, code = person.user_id]() mutable { return prepare_person_import(svc, code); },
             [this, svc, person](const Json &catalog) { import_form(svc, person, catalog); });
    } catch (const Failure &f) {
        error(f.message());
    }
}

// Builds the registration form, prefilled from the terminal person, and keeps it open until the
// cloud has taken the data or the operator cancels. The Save handler does the work: it builds the
// body, runs import_cloud_person through task and reports refusals inside the form. The dialog is
// held by QPointer because the result handlers can run after it is gone; they test it before
// touching its widgets.
void PersonnelPage::import_form(const DeviceService &service_, const Person &person, const Json &catalog)
{
    const QString code = person.user_id;
    QPointer<SubmissionDialog> dialog = new SubmissionDialog(this);
    dialog->setWindowTitle(QStringLiteral("ثبت %1 در سرور").arg(code));
    dialog->setLayoutDirection(Qt::RightToLeft);
    auto *layout = new QVBoxLayout(dialog);
    auto *scroll = new QScrollArea(dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("profileDetails")); // the sheet's white form background
    auto *form = new QFormLayout(content);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    auto *intro = new QLabel(QStringLiteral("حساب سرور با اطلاعات زیر و ایستگاه دستگاه ایجاد میشود."), content);
    intro->setWordWrap(true);
    form->addRow(intro);
    const QString name = person.name;
    // The single name is split at its first space as a first guess the operator can correct: "A B
    // C" gives "A" and "B C", and a name without a space goes whole into the first field, leaving
    // the last name empty.
    const int space = name.indexOf(QLatin1Char(' '));
    auto *first_name = new QLineEdit(space < 0 ? name : name.left(space), content);
    auto *last_name = new QLineEdit(space < 0 ? QString() : name.mid(space + 1), content);
    auto *username = new QLineEdit(content);
    auto *national_id = new QLineEdit(content);
    auto *password = new QLineEdit(content);
    password->setEchoMode(QLineEdit::Password);
    auto *start = new JalaliDateEdit(content, true);
    start->set_gregorian(QDate::currentDate());
    auto *shift = new QComboBox(content);
    std::vector<Json> shifts;
    if (catalog.is_object() && catalog.contains("shifts") && catalog["shifts"].is_array())
        for (const Json &s : catalog["shifts"]) {
            // Each entry carries its index in shifts, so the Save handler gets back the full
            // record and not just the displayed name. The index is the size before the push, so
            // the first entry gets 0; swapping these two lines would shift each lookup by one.
            shift->addItem(member_text(s, "name"), int(shifts.size()));
            shifts.push_back(s);
        }
    form->addRow(QStringLiteral("نام"), first_name);
    form->addRow(QStringLiteral("نام خانوادگی"), last_name);
    form->addRow(QStringLiteral("نام کاربری سرور"), username);
    form->addRow(QStringLiteral("کدملی"), national_id);
    form->addRow(QStringLiteral("رمز حساب سرور (حداقل 8 کاراکتر)"), password);
    form->addRow(QStringLiteral("شروع شیفت (شمسی)"), start);
    form->addRow(QStringLiteral("شیفت"), shift);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
    auto *status = new QPlainTextEdit(dialog);
    status->setReadOnly(true);
    status->setAccessibleName(QStringLiteral("خطای ثبت پرسنل"));
    status->setFixedHeight(88);
    status->setStyleSheet(QStringLiteral("color: #b43c58; background: transparent; border: none; padding: 4px;"));
    layout->addWidget(status);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, dialog);
    QPushButton *save = buttons->button(QDialogButtonBox::Save);
    save->setText(QStringLiteral("ثبت در سرور"));
    layout->addWidget(buttons);
    // Cancel closes the dialog directly. Save is not connected to accept, because a refused
    // registration must leave the form open with what was typed.
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

    QList<QWidget *> inputs = {first_name,  last_name, username,
                               national_id, password,  start,
                               shift,       save,      buttons->button(QDialogButtonBox::Cancel)};
    // Locks or unlocks the form around a submission: the flag stops a second one, and the disabled
    // inputs keep the shown values equal to those being sent. It returns at once when the dialog
    // is gone, since the button and the inputs are its children and went with it.
    auto set_submitting = [dialog, inputs, save](bool on) {
        SubmissionDialog *shown = dialog;
        if (!shown)
            return;
        shown->submitting = on;
        for (QWidget *w : inputs)
            if (w)
                w->setEnabled(!on);
        save->setText(on ? QStringLiteral("در حال ثبت…") : QStringLiteral("ثبت در سرور"));
    };

    connect(save, &QPushButton::clicked, dialog, [=]() {
        const SubmissionDialog *shown = dialog;
        if (!shown || shown->submitting)
            return;
        Json values;
        try {
            CloudRegistration registration;
            registration.first_name = first_name->text();
            registration.last_name = last_name->text();
            registration.username = username->text();
            registration.national_id = national_id->text();
            registration.password = password->text();
            registration.start_date = start->gregorian_iso();
            // With no shift selected, for example when the catalog has none, the index is -1 and
            // registration.shift keeps its default value.
            const int index = shift->currentIndex() >= 0 ? shift->currentData().toInt() : -1;
            if (index >= 0 && index < int(shifts.size()))
                registration.shift = shifts[size_t(index)];
            values = registration.body(code);
        } catch (const Failure &f) {
            status->setPlainText(f.message());
            return;
        }
        // Checked before the form is locked, so a busy terminal leaves it editable and only asks
        // the operator to save again later.
        if (busy()) {
            status->setPlainText(QStringLiteral("دستگاه مشغول است؛ پس از پایان عملیات دوباره ثبت را بزنید."));
            return;
        }
        status->clear();
        set_submitting(true);
        DeviceService svc = service_;
        task([svc, values]() mutable { return import_cloud_person(svc, values); },
             [this, dialog, set_submitting](const QString &v) {
                 set_submitting(false);
                 show_result(v);
                 if (dialog)
                     dialog->accept();
             },
             [dialog, status, set_submitting](const QString &message) {
                 set_submitting(false);
                 if (dialog)
                     status->setPlainText(message);
             });
    });

    // The wanted size is cut to the screen less a margin of 40 by 80 pixels: with 1024 by 600
    // available, the limit is 984 by 520 and the dialog becomes 560 by 520.
    QSize size(560, 640);
    if (QScreen *screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        size = size.boundedTo(QSize(area.width() - 40, area.height() - 80));
    }
    dialog->resize(size);
    dialog->setModal(true);
    run_dialog(*dialog);
    // The pointer is null here if the dialog was destroyed while it ran, for instance along with
    // the page that is its parent.
    if (dialog)
        dialog->deleteLater();
}

// Reads the cloud's list and stores nothing yet: writing to the terminal starts in preview_cloud,
// after the operator has chosen.
void PersonnelPage::download_users()
{
    try {
        DeviceService svc = service();
        task([svc]() mutable { return preview_cloud_users(svc); },
             [this, svc](const Json &list) { preview_cloud(svc, list_items(list)); });
    } catch (const Failure &f) {
        error(f.message());
    }
}

void PersonnelPage::preview_cloud(const DeviceService &service_, const std::vector<Json> &cloud_users)
{
    // An answer that is not a list also ends here, since list_items turned it into no items.
    if (cloud_users.empty()) {
        information_box(QStringLiteral("پرسنل سرور"), QStringLiteral("پرسنلی برای دریافت وجود ندارد."));
        return;
    }
    ImportSelectionDialog dialog(
        this, QStringLiteral("انتخاب پرسنل برای %1").arg(DeviceEntry(service_.device()).name()), cloud_users,
        {{QStringLiteral("user_id"), QStringLiteral("کد پرسنلی")},
         {QStringLiteral("name"), QStringLiteral("نام کامل سرور")},
         {QStringLiteral("device_name"), QStringLiteral("نام روی دستگاه")}},
        QStringLiteral("فقط افراد انتخابشده روی دستگاه ذخیره میشوند. نام افراد موجود بهروز میشود؛ نامهای بلند فقط روی "
                       "دستگاه کوتاه میشوند؛ نام کامل سرور، رمز، کارت و دسترسی موجود حفظ میشود."));
    if (!run_dialog(dialog))
        return;
    const std::vector<Json> chosen = dialog.selected_records();
    if (chosen.empty())
        return;
    Json list = Json::array();
    for (const Json &c : chosen)
        list.push_back(c);
    DeviceService svc = service_;
    progress_task(
        QStringLiteral("دریافت پرسنل از سرور"),
        [svc, list](const ProgressSink &sink, const CancelToken &cancel) mutable {
            return apply_cloud_users(svc, list, sink, cancel);
        },
        [this](const QString &v) { invalidate_users(v); });
}

} // namespace movra
