// The device tools: backup, restore, copy to another terminal, information, attendance
// export and the terminal commands.
#include "workspace/management.h"
#include "core/persian_digits.h"
#include "core/plain_text.h"

#include "core/plain_text.h"

#include "bridge/backup.h"
#include "bridge/personnel.h"
#include "core/errors.h"
#include "workspace/attendance_files.h"
#include "workspace/device_commands.h"
#include "workspace/device_views.h"
#include "workspace/workspace_values.h"

#include <QComboBox>
#include <QLabel>

namespace movra {

// The path is asked for first, so dismissing the dialog costs no traffic with the terminal. The
// task thread builds the document and the callback writes it.
void ManagementTab::backup()
{
    try {
        DeviceService svc = service();
        const QString path = save_file_name(QStringLiteral("ذخیره پشتیبان"), QStringLiteral("movra-backup.json"),
                                            QStringLiteral("JSON (*.json)"));
        if (path.isEmpty())
            return;
        progress_task(QStringLiteral("پشتیبانگیری از دستگاه"),
             [svc](const ProgressSink &progress, const CancelToken &cancel) mutable {
                 return json_variant(svc.backup(progress, cancel).to_json());
             },
             [this, path](const QVariant &v) {
                 // The file carries the persons' terminal passwords: owner-only permissions.
                 try {
                     // Needs its own handler: the outer try block was left long before this
                     // callback runs. After a write failure the saved message must not appear,
                     // hence the return.
                     write_backup_file(path, variant_json(v));
                 } catch (const Failure &f) {
                     error(f.message());
                     return;
                 }
                 show_result(saved_file_text(path));
             });
    } catch (const Failure &f) {
        error(f.message());
    }
}

void ManagementTab::restore()
{
    try {
        DeviceService svc = service();
        const QString path = open_file_name(QStringLiteral("انتخاب پشتیبان"), QStringLiteral("JSON (*.json)"));
        if (path.isEmpty())
            return;
        // The file may be large: it is read on the task thread, and the question follows once it
        // has been read as a backup.
        auto doc = std::make_shared<Json>();
        task([path, doc] {
                 *doc = read_backup_file(path);
                 return QVariant(true);
             },
             [this, svc, doc](const QVariant &) {
                 // Named, so the operator sees which terminal will be written before saying yes.
                 const DeviceEntry target(svc.device());
                 if (!confirm(QStringLiteral("پرسنل و اثرانگشت از فایل بازیابی شوند؟ افراد همکد بهروز میشوند. قبل از "
                                             "ادامه از دستگاه مقصد پشتیبان بگیرید.") +
                              QStringLiteral("\nدستگاه مقصد: %1 (%2)")
                                  .arg(one_line_excerpt(target.name(), 60),
                                       ltr_isolate(QStringLiteral("%1:%2").arg(target.address()).arg(target.port())))))
                     return;
                 const TerminalKey key = terminal_key(svc.device());
                 progress_task(QStringLiteral("بازیابی پشتیبان روی دستگاه"),
                               [svc, doc](const ProgressSink &progress, const CancelToken &cancel) mutable {
                                   // Only the count is a number in it: a quantity, in Persian digits.
                                   return QVariant(persian_digits(svc.restore(*doc, progress, cancel)));
                               },
                               [this, key](const QVariant &v) { invalidate_users(v, key); });
             });
    } catch (const Failure &f) {
        error(f.message());
    }
}

void ManagementTab::transfer(bool person_only)
{
    try {
        DeviceService source = service();
        Json person;
        if (person_only)
            person = selected_user();
        const TerminalKey source_key = terminal_key(source.device());
        const Json config = config_copy();
        std::vector<Json> candidates;
        if (config.contains("devices") && config["devices"].is_array())
            for (const Json &entry : config["devices"])
                if (entry.is_object() && !(terminal_key(entry) == source_key))
                    candidates.push_back(entry);
        if (candidates.empty())
            throw ValidationError(QStringLiteral("ابتدا دستگاه مقصد را در مدیریت دستگاهها اضافه کنید"));
        QStringList items;
        for (const Json &c : candidates)
            items << terminal_caption(c);
        const auto choice = ask_item(QStringLiteral("انتقال پرسنل و اثرانگشت"), QStringLiteral("دستگاه مقصد"), items);
        if (!choice)
            return;
        const int index = items.indexOf(*choice);
        if (index < 0)
            return;
        DeviceService target(candidates[index], config, host.terminal_timeout);
        const QString subject = person_only ? QStringLiteral("%1 (%2) و اثرانگشتهای او")
                                                  .arg(one_line_excerpt(member_text(person, "name")),
                                                       one_line_excerpt(member_text(person, "user_id")))
                                            : QStringLiteral("تمام پرسنل و اثرانگشتها");
        if (!confirm(QStringLiteral("%1 به دستگاه مقصد منتقل شوند؟ افراد همکد بهروز میشوند. ابتدا از مقصد پشتیبان بگیرید.")
                         .arg(subject)))
            return;
        const qint64 uid = person_only ? whole_number(person.value("uid", Json()), QStringLiteral("uid")) : 0;
        const QString code = member_text(person, "user_id");
        progress_task(
            QStringLiteral("انتقال به دستگاه مقصد"),
            [source, target, person_only, uid, code](const ProgressSink &progress, const CancelToken &cancel) mutable {
                BackupDocument doc = source.backup(progress, cancel);
                if (person_only)
                    doc = doc.for_person(uid, code);
                return QVariant(persian_digits(target.restore(std::move(doc), progress, cancel)));
            },
            [this](const QVariant &v) { show_result(v); });
    } catch (const Failure &f) {
        error(f.message());
    }
}

void ManagementTab::info()
{
    // Tested before the window is created. The window opens ahead of the task, and if the task
    // could not start it would stay open without data.
    if (busy()) {
        warning_box(QStringLiteral("دستگاه مشغول است"), QStringLiteral("ابتدا عملیات جاری یا نمایش زنده را متوقف کنید."));
        return;
    }
    try {
        DeviceService svc = service();
        auto *view = new DeviceInfoView(svc.device(), this);
        view->setAttribute(Qt::WA_DeleteOnClose);
        info_view = view;
        view->show();
        // The window deletes itself when closed, which can happen while the terminal is still
        // answering. The callbacks hold this guarded pointer and skip a window that is gone.
        QPointer<DeviceInfoView> target(view);
        task([svc]() mutable { return json_variant(svc.info()); },
             [target](const QVariant &v) {
                 if (target)
                     target->show_data(variant_json(v));
             },
             [this, target](const QString &message) {
                 // The failure is shown in the window if it is still open, and goes to the log
                 // either way.
                 if (target)
                     target->status->setText(QStringLiteral("دریافت اطلاعات ناموفق بود: %1").arg(message));
                 log(QStringLiteral("❌ ") + message);
             });
    } catch (const Failure &f) {
        error(f.message());
    }
}

void ManagementTab::attendance()
{
    try {
        DeviceService svc = service();
        const QString path = save_file_name(QStringLiteral("خروجی تردد"), QStringLiteral("attendance.xlsx"),
                                            attendance_file_filter());
        if (path.isEmpty())
            return;
        // The format decides where the file is written. For JSON the task returns the records and
        // the callback writes them; a table is written inside the task, where row output can
        // report progress and be cancelled, and the callback only shows the returned text.
        if (attendance_file_format(path) == AttendanceFileFormat::json) {
            progress_task(QStringLiteral("خروجی تردد"),
                          [svc](const ProgressSink &progress, const CancelToken &cancel) mutable {
                              return json_variant(to_records(svc.attendance(progress, cancel)));
                          },
                          [this, path](const QVariant &v) { write_json(path, variant_json(v)); });
            return;
        }
        progress_task(QStringLiteral("خروجی تردد"),
                      [svc, path](const ProgressSink &progress, const CancelToken &cancel) mutable {
                          return QVariant(export_attendance_table(svc, path, progress, cancel));
                      },
                      [this](const QVariant &v) { show_result(v); });
    } catch (const Failure &f) {
        error(f.message());
    }
}

void ManagementTab::command()
{
    try {
        DeviceService svc = service();
        const QString name = operation->currentData().toString();
        // Null when the name has no entry. The command is then sent with an empty argument array
        // and without a confirmation.
        const DeviceCommand *chosen = device_command(name);
        // Gives the loop an empty list to run over when there is no entry.
        const std::vector<CommandParameter> none;
        Json args = Json::array();
        // Arguments are positional, in the order the parameters are declared: a text "abc"
        // followed by the number 5 becomes ["abc", 5]. Dismissing any of the questions abandons
        // the whole command, and nothing has been sent by then.
        for (const CommandParameter &parameter : chosen ? chosen->parameters : none) {
            if (parameter.text) {
                const auto text = ask_text(parameter.title, parameter.label);
                if (!text)
                    return;
                args.push_back(to_std(*text));
            } else {
                const auto n = ask_integer(parameter.title, parameter.label, parameter.value, parameter.min, parameter.max);
                if (!n)
                    return;
                args.push_back(*n);
            }
        }
        // Asked after the parameters, so that it is the last step before the terminal is
        // contacted.
        if (chosen && chosen->confirmed && !confirm(command_question(*chosen, DeviceEntry(svc.device()).name())))
            return;
        // Copied out as plain values for the callback, which runs after this method has returned.
        // A command that clears people makes the loaded list outdated, so it is invalidated for
        // that terminal instead of just showing the result.
        const bool clears_people = chosen && chosen->clears_people;
        const TerminalKey key = terminal_key(svc.device());
        task([svc, name, args]() mutable { return QVariant(svc.command(name, args)); },
             [this, clears_people, key](const QVariant &v) {
                 if (clears_people)
                     invalidate_users(v, key);
                 else
                     show_result(v);
             });
    } catch (const Failure &f) {
        error(f.message());
    }
}

} // namespace movra
