// The profile panel's operations: opening and closing it, saving the details, the person's
// fingerprints and the person's attendance.
#include "workspace/management.h"
#include "core/persian_digits.h"
#include "core/plain_text.h"

#include "bridge/cloud_client.h"
#include "bridge/personnel.h"
#include "core/errors.h"
#include "workspace/attendance_files.h"
#include "workspace/personnel_dialog.h"
#include "workspace/personnel_profile.h"
#include "ui/ui_theme.h"
#include "workspace/personnel_rows.h"
#include "bridge/attendance_upload.h"
#include "ui/jalali_date.h"
#include "workspace/workspace_values.h"

#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTableWidget>

namespace movra {

void ManagementTab::open_profile_row(int row)
{
    // Tested before the current cell moves, so activating a row during an operation leaves the
    // selection as it was.
    if (busy() || !table)
        return;
    // open_profile() takes no row and asks selected_user() instead, so the row has to be made
    // current first.
    table->setCurrentCell(row, 0);
    open_profile();
}

void ManagementTab::open_profile()
{
    if (busy())
        return;
    try {
        const Json person = selected_user();
        DeviceService svc = service();
        // The panel is filled before it becomes visible. If reading the person or the service
        // fails, the list page stays in front.
        profile->set_user(person, svc.device());
        pages->setCurrentWidget(profile);
    } catch (const Failure &f) {
        error(f.message());
        return;
    }
    // Outside the try block because fingerprints() reports its own failures, and reached only when
    // the panel shows the new person.
    fingerprints();
}

void ManagementTab::close_profile()
{
    // The question appears only when there are unsaved edits. Declining it keeps both the page and
    // the edits; the panel is cleared only after the list is back in front.
    if (profile->dirty() && !confirm(QStringLiteral("تغییرات ذخیرهنشده کنار گذاشته شوند؟")))
        return;
    pages->setCurrentWidget(list_page);
    profile->clear_user();
}

void ManagementTab::save_profile()
{
    try {
        const Json person = selected_user();
        DeviceService svc = service();
        const Json data = profile->data();
        const qint64 uid = whole_number(person.value("uid", Json()), QStringLiteral("uid"));
        const QString code = member_text(person, "user_id");
        const QString terminal = log_terminal_name(svc.device());
        const QString saved_code = member_text(data, "user_id").trimmed();
        for (QLineEdit *field : qAsConst(profile->fields))
            mark_field(field, false);
        task([svc, data, uid, code]() mutable { return QVariant(svc.save_user(data, uid, code)); },
             [this, terminal, saved_code](const QVariant &v) {
                 invalidate_users(v, std::nullopt, action_line(terminal, QStringLiteral("پرسنل %1 ذخیره شد").arg(saved_code)));
             },
             [this](const QString &message) {
                 // The panel keeps what was typed; the refused field is marked.
                 if (QLineEdit *field = profile->fields.value(refused_field_key(message))) {
                     mark_field(field, true);
                     field->setFocus();
                 }
                 error(PersonnelDialog::refusal_text(message));
             });
    } catch (const Failure &f) {
        error(f.message());
    }
}

void ManagementTab::fingerprints()
{
    try {
        const Json person = selected_user();
        DeviceService svc = service();
        const qint64 uid = whole_number(person.value("uid", Json()), QStringLiteral("uid"));
        const QString code = member_text(person, "user_id");
        // The uid alone does not identify a person, since two terminals can each have a uid 7. The
        // terminal key and the uid together let the callback discard an answer that arrives after
        // another profile was opened.
        const TerminalKey key = terminal_key(svc.device());
        // Set after the uid has been parsed, so a record with an unreadable uid raises its error
        // without leaving the panel in a loading state.
        profile->finger_status->setText(QStringLiteral("در حال دریافت اثر انگشتها…"));
        task([svc, uid, code]() mutable { return json_variant(svc.fingerprints(uid, code)); },
             [this, key, uid](const QVariant &v) {
                 if (profile->shows(key, uid))
                     profile->show_fingers(variant_list(v));
             });
    } catch (const Failure &f) {
        error(f.message());
    }
}

void ManagementTab::profile_attendance(const QString &mode)
{
    try {
        const Json person = selected_user();
        const QString code = member_text(person, "user_id");
        if (code.isEmpty())
            throw ValidationError(QStringLiteral("کد پرسنلی خالی است"));
        DeviceService svc = service();
        const auto range = gregorian_range(profile->date_from, profile->date_to);
        QString path;
        if (mode == QLatin1String("export")) {
            path = save_file_name(QStringLiteral("خروجی تردد این پرسنل"), QStringLiteral("person-attendance.xlsx"),
                                  attendance_file_filter());
            if (path.isEmpty())
                return;
        }
        const qint64 uid = whole_number(person.value("uid", Json()), QStringLiteral("uid"));
        const TerminalKey key = terminal_key(svc.device());
        const QString name = member_text(person, "name");
        const QString from = range.first, to = range.second;
        const bool send = mode == QLatin1String("send");
        const bool table_file = !path.isEmpty() && attendance_file_format(path) != AttendanceFileFormat::json;
        progress_task(
            QStringLiteral("ترددهای %1").arg(name),
            [svc, code, from, to, send, table_file, path, name](const ProgressSink &progress,
                                                               const CancelToken &cancel) mutable {
                const std::vector<Punch> kept = person_punches(svc.attendance(progress, cancel), code, from, to);
                if (send && !kept.empty())
                    send_records(CloudClient::from_config(svc.config()), kept);
                if (table_file)
                    write_attendance_table(path, kept, {{code, name}}, progress, cancel);
                return json_variant(to_records(kept));
            },
            [this, key, uid, mode, path, name](const QVariant &v) {
                const std::vector<Json> kept = variant_list(v);
                if (profile->shows(key, uid))
                    profile->show_attendance(kept);
                if (mode == QLatin1String("export")) {
                    if (attendance_file_format(path) == AttendanceFileFormat::json)
                        write_json(path, variant_json(v));
                    else
                        show_result(saved_file_text(path));
                } else if (mode == QLatin1String("send")) {
                    show_result(QStringLiteral("%1 تردد برای %2 به سرور ارسال شد").arg(persian_digits(qint64(kept.size())), one_line_excerpt(name)));
                } else {
                    show_result(QStringLiteral("%1 تردد برای %2 دریافت شد").arg(persian_digits(qint64(kept.size())), one_line_excerpt(name)));
                }
            });
    } catch (const Failure &f) {
        error(f.message());
    }
}

} // namespace movra
