/*
 * Builds and fills the panel of one person: a header with the actions, and tabs for the editable
 * details, the fingerprints and the attendance. The constructor turns button clicks into signals;
 * nothing here talks to a terminal, so the panel's owner does the work and hands the results back.
 * set_user puts in a person with the terminal's key and resets the tabs, and show_fingers and
 * show_attendance fill the lists later. Before handing in a late result, the owner can ask shows
 * whether it still belongs to the person on view. data and dirty read the form, the latter against
 * the person as opened.
 */
#include "workspace/personnel_profile.h"
#include "core/plain_text.h"

#include "bridge/attendance_export.h"
#include "bridge/finger_names.h"
#include "workspace/cell_button.h"
#include "workspace/hands_drawing.h"

#include "core/persian_digits.h"
#include "ui/jalali_date.h"
#include "ui/ui_theme.h"
#include "workspace/workspace_values.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace movra {

// Both texts are set by the constructor and again by set_user, so the next person does not inherit
// the status lines of the last.
static const QString finger_hint = QStringLiteral("برای دریافت وضعیت اثرانگشتها، بروزرسانی را بزنید.");
static const QString no_attendance = QStringLiteral("هنوز ترددی دریافت نشده است.");

// Makes an empty read-only table that selects whole rows; the constructor uses it for both lists
// and the show methods fill them. Cell editing is off because an edit made there would not reach
// the terminal.
QTableWidget *PersonnelProfile::table(const QStringList &headers, QWidget *parent)
{
    auto *t = new QTableWidget(0, headers.size(), parent);
    t->setHorizontalHeaderLabels(headers);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    polish_table(t);
    return t;
}

PersonnelProfile::PersonnelProfile(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto *header = new QHBoxLayout;
    title = label(QStringLiteral("پروفایل پرسنل"), QStringLiteral("pageTitle"), this);
    back_button = new QPushButton(QStringLiteral("بازگشت به فهرست"), this);
    // The person's actions stay at the top, in sight whichever tab is shown and however short
    // the screen.
    import_button = new QPushButton(QStringLiteral("ثبت پرسنل در سرور"), this);
    transfer_button = new QPushButton(QStringLiteral("انتقال پرسنل به دستگاه دیگر"), this);
    delete_button = new QPushButton(QStringLiteral("حذف پرسنل"), this);
    delete_button->setProperty("role", "danger");
    header->addWidget(title, 1);
    header->addWidget(import_button);
    header->addWidget(transfer_button);
    header->addWidget(delete_button);
    header->addWidget(back_button);
    layout->addLayout(header);
    identity = label(QString(), QStringLiteral("muted"), this);
    identity->setWordWrap(true);
    layout->addWidget(identity);

    // Sized by the tab shown, so the short details tab does not take the height of the tables.
    tabs = new CurrentPageTabWidget(this);
    // Details.
    auto *scroll = new QScrollArea(tabs);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *details = new QWidget(scroll);
    details->setObjectName(QStringLiteral("profileDetails"));
    auto *grid = new QGridLayout(details);
    grid->setSpacing(12);
    // These keys are also the member names data() writes and dirty() looks up in the person's
    // JSON, so a key changed here has to change in data() too, and must still match the person's
    // member or the form would count as edited.
    const char *keys[] = {"name", "user_id", "card", "group_id", "password"};
    for (const char *key : keys)
        fields.insert(QLatin1String(key), new QLineEdit(details));
    fields[QStringLiteral("password")]->setEchoMode(QLineEdit::Password);
    privilege = new QComboBox(details);
    // The item data is the level itself, which data() sends and set_user searches for; the text is
    // for display only.
    privilege->addItem(QStringLiteral("کاربر عادی"), 0);
    privilege->addItem(QStringLiteral("مدیر دستگاه"), 14);
    grid->addWidget(new QLabel(QStringLiteral("نام و نام خانوادگی"), details), 0, 0);
    grid->addWidget(fields[QStringLiteral("name")], 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("کد پرسنلی"), details), 0, 2);
    grid->addWidget(fields[QStringLiteral("user_id")], 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("شماره کارت"), details), 1, 0);
    grid->addWidget(fields[QStringLiteral("card")], 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("گروه"), details), 1, 2);
    grid->addWidget(fields[QStringLiteral("group_id")], 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("کلمه عبور پرسنل"), details), 2, 0);
    grid->addWidget(fields[QStringLiteral("password")], 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("سطح دسترسی"), details), 2, 2);
    grid->addWidget(privilege, 2, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    save_button = new QPushButton(QStringLiteral("ذخیره تغییرات روی دستگاه"), details);
    save_button->setProperty("role", "primary");
    grid->addWidget(save_button, 3, 0, 1, 4);
    grid->setRowStretch(4, 1);
    scroll->setWidget(details);
    tabs->addTab(scroll, QStringLiteral("اطلاعات پرسنلی"));

    // Fingerprints.
    auto *fingers_page = new QWidget(tabs);
    auto *fingers_layout = new QVBoxLayout(fingers_page);
    finger_status = new QLabel(finger_hint, fingers_page);
    fingers_layout->addWidget(finger_status);
    auto *finger_row = new QHBoxLayout;
    refresh_fingers_button = new QPushButton(QStringLiteral("بروزرسانی"), fingers_page);
    enroll_button = new QPushButton(QStringLiteral("ثبت اثر انگشت"), fingers_page);
    finger_row->addWidget(refresh_fingers_button);
    finger_row->addWidget(enroll_button);
    finger_row->addStretch(1);
    fingers_layout->addLayout(finger_row);
    finger_table = table({QStringLiteral("شماره اثر انگشت"), QStringLiteral("انگشت"), QStringLiteral("اندازه الگو"),
                          QStringLiteral("وضعیت"), QStringLiteral("حذف")},
                         fingers_page);
    // The delete column holds one 36-pixel button; the table is never narrower than its columns,
    // so at the window's minimum size the drawing of the hands gives way, not the delete buttons.
    QHeaderView *finger_header = finger_table->horizontalHeader();
    // The header's own minimum is read before the next line raises it to 72; read afterwards,
    // text_column would be 72 as well and the table would become wider than needed.
    const int text_column = finger_header->minimumSectionSize(), delete_column = 72;
    finger_header->setMinimumSectionSize(delete_column);
    // The finger's name takes what is left; the number, size and state are short.
    for (int column : {0, 2, 3}) {
        finger_header->setSectionResizeMode(column, QHeaderView::Fixed);
        finger_table->setColumnWidth(column, text_column);
    }
    finger_header->setSectionResizeMode(4, QHeaderView::Fixed);
    finger_table->setColumnWidth(4, delete_column);
    // Four text widths for three fixed text columns: the fourth is the share left for the finger's
    // name. With a text width of 30, a frame of 1 and a scroll bar of 16 this gives 120 + 72 + 2 +
    // 16 = 210 pixels.
    finger_table->setMinimumWidth(4 * text_column + delete_column + 2 * finger_table->frameWidth()
                                  + finger_table->verticalScrollBar()->sizeHint().width());
    keep_rows_visible(finger_table, 3);
    auto *finger_body = new QHBoxLayout;
    finger_body->addWidget(finger_table, 1);
    hands = new HandsDrawing(fingers_page);
    finger_body->addWidget(hands, 0, Qt::AlignTop);
    fingers_layout->addLayout(finger_body, 1);
    tabs->addTab(fingers_page, QStringLiteral("اثر انگشتها"));

    // Attendance.
    auto *att_page = new QWidget(tabs);
    auto *att_layout = new QVBoxLayout(att_page);
    auto *note = new QLabel(
        QStringLiteral("این عملیات فقط برای همین پرسنل انجام میشود. تاریخها شمسی هستند؛ بازه خالی یعنی تمام تاریخها."),
        att_page);
    note->setWordWrap(true);
    att_layout->addWidget(note);
    auto *range = new QHBoxLayout;
    date_from = new JalaliDateEdit(att_page);
    date_to = new JalaliDateEdit(att_page);
    range->addWidget(new QLabel(QStringLiteral("از تاریخ"), att_page));
    range->addWidget(date_from, 1);
    range->addWidget(new QLabel(QStringLiteral("تا تاریخ"), att_page));
    range->addWidget(date_to, 1);
    att_layout->addLayout(range);
    // One person's punches: no code or name column repeating the panel's title on every row.
    attendance_table = table({QStringLiteral("زمان تردد"), QStringLiteral("وضعیت"), QStringLiteral("ورود یا خروج")},
                             att_page);
    keep_rows_visible(attendance_table, 3);
    // The buttons above the table, next to the range they act on.
    auto *att_buttons = new QHBoxLayout;
    view_button = new QPushButton(QStringLiteral("نمایش ترددها"), att_page);
    send_button = new QPushButton(QStringLiteral("ارسال ترددها به سرور"), att_page);
    export_button = new QPushButton(QStringLiteral("دریافت فایل ترددها"), att_page);
    att_buttons->addWidget(view_button);
    att_buttons->addWidget(send_button);
    att_buttons->addWidget(export_button);
    att_layout->addLayout(att_buttons);
    att_layout->addWidget(attendance_table, 1);
    attendance_status = new QLabel(no_attendance, att_page);
    att_layout->addWidget(attendance_status);
    tabs->addTab(att_page, QStringLiteral("ترددهای پرسنل"));
    layout->addWidget(tabs, 1);

    // Found by these names from outside the panel (the keyboard map, tests).
    // The title and the identity line keep the style names they were made with.
    const std::pair<QObject *, const char *> named[] = {{tabs, "tabs"},
                                                        {finger_status, "finger_status"},
                                                        {finger_table, "finger_table"},
                                                        {hands, "hands"},
                                                        {date_from, "date_from"},
                                                        {date_to, "date_to"},
                                                        {attendance_table, "attendance_table"},
                                                        {attendance_status, "attendance_status"},
                                                        {privilege, "privilege"},
                                                        {back_button, "back_button"},
                                                        {save_button, "save_button"},
                                                        {refresh_fingers_button, "refresh_fingers_button"},
                                                        {enroll_button, "enroll_button"},
                                                        {view_button, "view_button"},
                                                        {send_button, "send_button"},
                                                        {export_button, "export_button"},
                                                        {import_button, "import_button"},
                                                        {transfer_button, "transfer_button"},
                                                        {delete_button, "delete_button"}};
    for (const auto &[widget, name] : named)
        widget->setObjectName(QLatin1String(name));

    connect(back_button, &QPushButton::clicked, this, &PersonnelProfile::close_requested);
    connect(save_button, &QPushButton::clicked, this, &PersonnelProfile::save_requested);
    connect(refresh_fingers_button, &QPushButton::clicked, this, &PersonnelProfile::fingerprints_requested);
    connect(enroll_button, &QPushButton::clicked, this, &PersonnelProfile::enroll_requested);
    // The attendance buttons share one signal and differ in the mode they carry, so their clicks
    // go through lambdas.
    connect(view_button, &QPushButton::clicked, this, [this] { emit attendance_requested(AttendanceMode::view); });
    connect(send_button, &QPushButton::clicked, this, [this] { emit attendance_requested(AttendanceMode::send); });
    connect(export_button, &QPushButton::clicked, this,
            [this] { emit attendance_requested(AttendanceMode::export_file); });
    connect(import_button, &QPushButton::clicked, this, &PersonnelProfile::import_requested);
    connect(transfer_button, &QPushButton::clicked, this, &PersonnelProfile::transfer_requested);
    connect(delete_button, &QPushButton::clicked, this, &PersonnelProfile::delete_requested);
}

// Puts a person and the terminal it was read from into the panel and clears what belonged to the
// previous one: fingers, punches, dates and status lines. It fetches nothing; the lists stay empty
// until the show methods are called. Unsaved edits are overwritten without a question, so a caller
// that must keep them has to ask dirty first.
void PersonnelProfile::set_user(const Person &person, const Json &device)
{
    person_ = person;
    device_key = terminal_key(device);
    // The fields below keep the stored values byte for byte; the title and the identity line
    // show them as one visible line.
    const QString name = one_line_excerpt(person.name);
    title->setText(name.isEmpty() ? QStringLiteral("پروفایل پرسنل") : name);
    identity->setText(QStringLiteral("کد پرسنلی: %1   ·   شناسه روی دستگاه: %2   ·   %3 / %4")
                          .arg(one_line_excerpt(person.user_id), QString::number(person.uid),
                               DeviceEntry(device).name(), ltr_isolate(DeviceEntry(device).address())));
    fields[QStringLiteral("name")]->setText(person.name);
    fields[QStringLiteral("user_id")]->setText(person.user_id);
    fields[QStringLiteral("card")]->setText(QString::number(person.card));
    fields[QStringLiteral("group_id")]->setText(person.group_id);
    fields[QStringLiteral("password")]->setText(person.password);
    // Levels are compared as text with the item data. On a fresh form 14 finds the second item,
    // index 1; a level of 6 finds none, is added as a third item holding 6 and gets index 3 - 1 =
    // 2. data() then sends 6 back unchanged, where falling back to the first item would turn the
    // person into an ordinary user on the next save.
    const QString level = QString::number(person.privilege);
    int index = -1;
    for (int i = 0; i < privilege->count(); ++i)
        if (privilege->itemData(i).toString() == level)
            index = i;
    if (index < 0) {
        // Levels the form does not offer stay selectable for later profiles, as received.
        privilege->addItem(QStringLiteral("سطح دستگاه: %1").arg(level), level.toLongLong());
        index = privilege->count() - 1;
    }
    privilege->setCurrentIndex(index);
    finger_table->setRowCount(0);
    hands->set_enrolled({});
    finger_status->setText(finger_hint);
    attendance_table->setRowCount(0);
    attendance_status->setText(no_attendance);
    records.clear();
    date_from->clear();
    date_to->clear();
    tabs->setCurrentIndex(0);
}

// Forgets the person without emptying the widgets, which set_user overwrites next time. With
// device_key gone both forms of shows answer no, so late results are dropped.
void PersonnelProfile::clear_user()
{
    person_.reset();
    device_key.reset();
    records.clear();
}

// Collects the form as the object save_profile sends. The line edits give their text as typed,
// untrimmed and unchecked, the card number included; the level goes as a number from the combo
// box. The uid has no field and comes from the person as opened, or is null without one.
Json PersonnelProfile::data() const
{
    Json d = Json::object();
    const char *keys[] = {"name", "user_id", "card", "group_id", "password"};
    for (const char *key : keys)
        d[key] = to_std(fields[QLatin1String(key)]->text());
    d["uid"] = person_ ? Json(person_->uid) : Json();
    d["privilege"] = privilege->currentData().toLongLong();
    return d;
}

// Tells whether the details differ from the person as opened; close_profile asks it before
// discarding edits. The attendance dates do not count as changes.
bool PersonnelProfile::dirty() const
{
    if (!has_user())
        return false;
    // The form against the person as opened, member by member as the save would send them.
    const Json d = data();
    const Json opened = person_->to_json();
    // The loop runs over the form's members, so further members of the person do not matter, and
    // one the person lacks is compared as null. Both sides are turned into text first because the
    // form holds the card as text while the person holds a number: an untouched card 123 must not
    // count as changed.
    for (auto it = d.begin(); it != d.end(); ++it)
        if (value_text(it.value()) != value_text(opened.value(it.key(), Json())))
            return true;
    return false;
}

bool PersonnelProfile::shows(const std::optional<TerminalKey> &key) const
{
    // device_key is also tested on its own, because two empty optionals compare equal and a
    // missing key must not count as a match.
    return has_user() && device_key && device_key == key;
}

// The stricter form, for results about one person: the terminal must match as well as the uid,
// since a uid alone does not tell two terminals apart. Evaluation stops at the first failing test,
// so neither optional is read while empty.
bool PersonnelProfile::shows(const TerminalKey &key, qint64 uid) const
{
    return has_user() && device_key && *device_key == key && person_->uid == uid;
}

// Shows a fingerprint list in three places from one pass: the table rows, the slots marked in the
// drawing of the hands, and the count in the status line. The list replaces the earlier one whole;
// an empty list clears the table and the drawing and says that none is enrolled.
void PersonnelProfile::show_fingers(const std::vector<Json> &fingers)
{
    // Going through zero rows discards the old items and their delete buttons instead of leaving
    // them to be reused by the new rows.
    finger_table->setRowCount(0);
    finger_table->setRowCount(int(fingers.size()));
    QSet<int> enrolled;
    for (int row = 0; row < int(fingers.size()); ++row) {
        const Json &f = fingers[size_t(row)];
        const QString fid = member_text(f, "fid");
        // A boolean counts as it stands; another value counts as valid unless its text is 0, so 1
        // is valid and 0 is not. A record without the member is not valid, and contains is tested
        // first because a const object must not be indexed by a missing key.
        const bool valid = f.contains("valid")
                           && (f["valid"].is_boolean() ? f["valid"].get<bool>()
                                                       : member_text(f, "valid") != QLatin1String("0"));
        bool numeric = false;
        const int slot = fid.toInt(&numeric);
        // The drawing marks only valid fingers with a readable number; the others still get a
        // table row.
        if (numeric && valid)
            enrolled.insert(slot);
        finger_table->setItem(row, 0, new QTableWidgetItem(fid));
        auto *finger = new QTableWidgetItem(numeric ? finger_name(slot) : QString());
        finger->setToolTip(finger->text());
        finger_table->setItem(row, 1, finger);
        finger_table->setItem(row, 2, new QTableWidgetItem(member_text(f, "size")));
        finger_table->setItem(row, 3, new QTableWidgetItem(valid ? QStringLiteral("فعال") : QStringLiteral("غیرفعال")));
        // A number that matches a finger puts the finger's name in the tip; otherwise the tip
        // shows the fid as received.
        const QString tip = numeric && finger_slot(slot) ? QStringLiteral("حذف اثر %1").arg(finger_name(slot))
                                                         : QStringLiteral("حذف اثر انگشت شماره %1").arg(fid);
        auto *remove = cell_button<QPushButton>(finger_table, row, 4, navigation_icon(QStringLiteral("delete")), 20,
                                                tip);
        remove->setProperty("role", "danger");
        // The sheet's button height rule would otherwise override the fixed size (36 x 22):
        // the content box is 36 less the 1 px sides and the 1 + 2 px top and bottom borders.
        remove->setStyleSheet(QStringLiteral(
            "QPushButton { padding: 0px; min-width: 34px; max-width: 34px; min-height: 33px; max-height: 33px; }"));
        const int number = fid.toInt();
        connect(remove, &QPushButton::clicked, this, [this, number] { emit finger_delete_requested(number); });
    }
    hands->set_enrolled(enrolled);
    // The count covers all listed records, inactive ones included, so it can exceed the number of
    // fingers marked in the drawing.
    finger_status->setText(
        fingers.empty() ? QStringLiteral("اثر انگشتی برای این پرسنل ثبت نشده است.")
                        : QStringLiteral("%1 اثر انگشت ثبت شده است.").arg(persian_digits(qint64(fingers.size()))));
}

// Replaces the punch list with the one given, kept in records in the same order as the rows, so
// row n shows records[n]. The stored values stay as received; the conversion to Jalali time and
// readable labels happens only in the cells.
void PersonnelProfile::show_attendance(const std::vector<Punch> &list)
{
    records = list;
    attendance_table->setRowCount(0);
    attendance_table->setRowCount(int(records.size()));
    for (int row = 0; row < int(records.size()); ++row) {
        const Punch &punch = records[size_t(row)];
        attendance_table->setItem(row, 0, new QTableWidgetItem(jalali_timestamp(punch.timestamp)));
        attendance_table->setItem(row, 1, new QTableWidgetItem(verification_label(Json(punch.status))));
        attendance_table->setItem(row, 2, new QTableWidgetItem(attendance_state_text(Json(punch.punch))));
    }
    // An empty result still writes this line, with a count of 0, which sets it apart from the
    // no_attendance text of a panel that has received no result yet.
    attendance_status->setText(QStringLiteral("%1 تردد برای این پرسنل در بازه انتخابی دریافت شد.")
                                   .arg(persian_digits(qint64(records.size()))));
}

} // namespace movra
