// The profile panel's operations: opening and closing it, saving the details, the person's
// fingerprints (listed, enrolled, deleted), the person's attendance and the copy to another
// terminal.
#include "core/persian_digits.h"
#include "core/plain_text.h"
#include "workspace/personnel_page.h"

#include "bridge/attendance_upload.h"
#include "bridge/cloud_client.h"
#include "bridge/finger_names.h"
#include "bridge/personnel.h"
#include "core/errors.h"
#include "ui/jalali_date.h"
#include "ui/ui_theme.h"
#include "workspace/attendance_files.h"
#include "workspace/finger_slots.h"
#include "workspace/personnel_dialog.h"
#include "workspace/personnel_profile.h"
#include "workspace/personnel_rows.h"
#include "workspace/workspace_values.h"

#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTableWidget>

namespace movra {

// Moves the selection to the row first, because open_profile takes its person from chosen_person
// and not from an argument. The busy test comes before that, so a refused call leaves the
// selection where it was.
void PersonnelPage::open_profile_row(int row)
{
    if (busy())
        return;
    table->setCurrentCell(row, 0);
    open_profile();
}

// Fills the panel before switching to it, so the previous person's data is not shown in between. A
// Failure from chosen_person or service leaves the list in view and returns before fingerprints,
// which asks chosen_person again and by then gets the opened profile's person.
void PersonnelPage::open_profile()
{
    if (busy())
        return;
    try {
        const Person person = chosen_person();
        DeviceService svc = service();
        profile_->set_user(person, svc.device());
        stack()->setCurrentWidget(profile_);
    } catch (const Failure &f) {
        error(f.message());
        return;
    }
    fingerprints();
}

void PersonnelPage::close_profile()
{
    // A refusal ends here with the panel and its edits untouched; with nothing changed, no
    // question is asked.
    if (profile_->dirty() && !confirm(QStringLiteral("تغییرات ذخیرهنشده کنار گذاشته شوند؟")))
        return;
    stack()->setCurrentWidget(list_page());
    profile_->clear_user();
}

// Saves the form under the identity the person had when opened: uid and code come from
// chosen_person, the new values from the panel. If the code is edited from 12 to 15, save_user
// gets 12 as code and 15 inside values, and the action line names 15.
void PersonnelPage::save_profile()
{
    try {
        const Person person = chosen_person();
        DeviceService svc = service();
        const Json values = profile_->data();
        const qint64 uid = person.uid;
        const QString code = person.user_id;
        const QString terminal = log_terminal_name(svc.device());
        const QString saved_code = member_text(values, "user_id").trimmed();
        // Marks from an earlier refusal are cleared before each attempt, so only the field refused
        // this time ends up marked.
        for (QLineEdit *field : profile_->detail_fields())
            mark_field(field, false);
        task([svc, values, uid, code]() mutable { return svc.save_user(values, uid, code); },
             [this, terminal, saved_code](const QString &v) {
                 invalidate_users(v, std::nullopt,
                                  action_line(terminal, QStringLiteral("پرسنل %1 ذخیره شد").arg(saved_code)));
             },
             [this](const QString &message) {
                 // The panel keeps what was typed; the refused field is marked.
                 if (QLineEdit *field = profile_->field(refused_field_key(message))) {
                     mark_field(field, true);
                     field->setFocus();
                 }
                 error(PersonnelDialog::refusal_text(message));
             });
    } catch (const Failure &f) {
        error(f.message());
    }
}

// Lists the person's fingerprints in the panel. The key and uid taken now are compared with the
// panel when the answer comes; an answer for a person no longer shown is dropped, not drawn under
// someone else's name.
void PersonnelPage::fingerprints()
{
    try {
        const Person person = chosen_person();
        DeviceService svc = service();
        const qint64 uid = person.uid;
        const TerminalKey key = terminal_key(svc.device());
        profile_->finger_status_label()->setText(QStringLiteral("در حال دریافت اثر انگشتها…"));
        task([svc, uid, code = person.user_id]() mutable { return svc.fingerprints(uid, code); },
             [this, key, uid](const std::vector<Json> &fingers) {
                 if (profile_->shows(key, uid))
                     profile_->show_fingers(fingers);
             });
    } catch (const Failure &f) {
        error(f.message());
    }
}

// Reads the terminal's punches, keeps one person's within the panel's date range, then shows,
// sends or exports them by mode. The file name is asked before the work starts, so cancelling that
// dialog costs no reading of the terminal.
void PersonnelPage::profile_attendance(AttendanceMode mode)
{
    try {
        const Person person = chosen_person();
        const QString code = person.user_id;
        if (code.isEmpty())
            throw ValidationError(QStringLiteral("کد پرسنلی خالی است"));
        DeviceService svc = service();
        const auto range = gregorian_range(profile_->from_date(), profile_->to_date());
        QString path;
        if (mode == AttendanceMode::export_file) {
            path = save_file_name(QStringLiteral("خروجی تردد این پرسنل"), QStringLiteral("person-attendance.xlsx"),
                                  attendance_file_filter());
            if (path.isEmpty())
                return;
        }
        const qint64 uid = person.uid;
        const TerminalKey key = terminal_key(svc.device());
        const QString name = person.name;
        const QString from = range.first, to = range.second;
        const bool send = mode == AttendanceMode::send;
        // Table formats are written in the work step, with its progress and cancel; JSON is left
        // to write_json in the result step. The path is empty in the other two modes, so this is
        // false there.
        const bool table_file = !path.isEmpty() && attendance_file_format(path) != AttendanceFileFormat::json;
        progress_task(
            QStringLiteral("ترددهای %1").arg(name),
            [svc, code, from, to, send, table_file, path, name](const ProgressSink &sink,
                                                                const CancelToken &cancel) mutable {
                const std::vector<Punch> kept = person_punches(svc.attendance(sink, cancel), code, from, to);
                // With no punches in the range no cloud client is made and nothing is sent.
                if (send && !kept.empty())
                    send_records(CloudClient::from_config(svc.config()), kept);
                if (table_file)
                    write_attendance_table(path, kept, {{code, name}}, sink, cancel);
                return kept;
            },
            [this, key, uid, mode, path, name](const std::vector<Punch> &kept) {
                // The panel is updated only if it still shows this person; the result message or
                // the JSON file follows either way.
                if (profile_->shows(key, uid))
                    profile_->show_attendance(kept);
                if (mode == AttendanceMode::export_file) {
                    if (attendance_file_format(path) == AttendanceFileFormat::json)
                        write_json(path, record_list(kept));
                    else
                        show_result(saved_file_text(path));
                } else if (mode == AttendanceMode::send) {
                    show_result(QStringLiteral("%1 تردد برای %2 به سرور ارسال شد")
                                    .arg(persian_digits(qint64(kept.size())), one_line_excerpt(name)));
                } else {
                    show_result(QStringLiteral("%1 تردد برای %2 دریافت شد")
                                    .arg(persian_digits(qint64(kept.size())), one_line_excerpt(name)));
                }
            });
    } catch (const Failure &f) {
        error(f.message());
    }
}

// ---- fingerprints ---------------------------------------------------------------------

void PersonnelPage::enroll()
{
    // Reads the current fingerprints first so that only free fingers are offered, then hands the
    // chosen number to fingerprint, which asks for confirmation and starts the enrolment.
    try {
        DeviceService svc = service();
        const Person person = chosen_person();
        const auto key = selected_key();
        const qint64 uid = person.uid;
        const QString code = person.user_id;
        task([svc, uid, code]() mutable { return svc.fingerprints(uid, code); },
             [this, key, uid, code](const std::vector<Json> &fingers) {
                 // The operator may have moved on while the list was read.
                 const std::optional<Person> opened = profile_->person();
                 if (selected_key() != key || !profile_open() || !opened || opened->uid != uid
                     || opened->user_id != code)
                     return;
                 profile_->show_fingers(fingers);
                 const std::vector<int> free_slots = free_finger_slots(fingers);
                 QStringList items;
                 for (int fid : free_slots)
                     items << QStringLiteral("%1 (شماره %2)").arg(finger_name(fid), persian_digits(fid));
                 if (free_slots.empty()) {
                     information_box(QStringLiteral("ثبت اثر انگشت"),
                                     QStringLiteral("همه انگشتها قبلاً ثبت شدهاند. برای ثبت مجدد، ابتدا اثر انگشت "
                                                    "موردنظر را حذف کنید."));
                     return;
                 }
                 const auto choice = ask_item(QStringLiteral("ثبت اثر انگشت"),
                                              QStringLiteral("کدام انگشت را میخواهید ثبت کنید؟ (فقط انگشتهای ثبتنشده)"),
                                              items);
                 if (!choice)
                     return;
                 // The answer comes back as text, so its position in items gives the slot: both
                 // lists were filled in the same order, and the third item stands for
                 // free_slots[2].
                 const int index = items.indexOf(*choice);
                 if (index >= 0)
                     fingerprint(false, free_slots[size_t(index)]);
             });
    } catch (const Failure &f) {
        error(f.message());
    }
}

void PersonnelPage::delete_finger(int fid)
{
    fingerprint(true, fid);
}

// Deletes or enrols one finger after a confirmation. An enrolment without a number goes to enroll,
// which lets the operator pick one and calls back here with it; a deletion without a number does
// nothing.
void PersonnelPage::fingerprint(bool remove, std::optional<int> fid)
{
    try {
        DeviceService svc = service();
        const Person person = chosen_person();
        if (!fid) {
            if (!remove)
                enroll();
            return;
        }
        const QString question = remove ? QStringLiteral("اثر انگشت شماره %1 حذف شود؟").arg(*fid)
                                        : QStringLiteral(
                                            "آماده ثبت هستید؟ پس از شروع انگشت را طبق پیام دستگاه قرار دهید.");
        if (!confirm(question))
            return;
        const qint64 uid = person.uid;
        const QString code = person.user_id;
        const int slot = *fid;
        task(
            [svc, remove, uid, slot, code]() mutable {
                return remove ? svc.delete_fingerprint(uid, slot, code) : svc.enroll(uid, slot, code);
            },
            [this](const QString &v) {
                show_result(v);
                // The list is read again because the table, the drawing of the hands and the count
                // still show the state before the change.
                fingerprints();
            });
    } catch (const Failure &f) {
        error(f.message());
    }
}

void PersonnelPage::transfer_person()
{
    // The person is handed over as a function, so chosen_person runs when transfer calls it and
    // not at this point.
    transfer([this] { return chosen_person(); });
}

} // namespace movra
