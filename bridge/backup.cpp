#include "bridge/backup.h"
#include "bridge/read_watch.h"
#include "core/plain_text.h"

#include "bridge/attendance_records.h"
#include "bridge/device_service.h"
#include "bridge/free_uid.h"
#include "bridge/personnel.h"
#include "core/errors.h"

#include "core/persian_digits.h"

#include <QFile>
#include <QHash>

#include <chrono>

namespace movra {
namespace {

struct Plan {
    Person person;         // validated, uid already the target's
    QList<Finger> fingers; // re-addressed to the target uid
};

// Persons written before a terminal failure, by file order: the operator can see who is on the
// terminal and restore the rest (a second restore matches the written ones by code).
QString code_range(const std::vector<Plan> &plans, int from, int to)
{
    constexpr int listed = 20;
    QStringList codes;
    for (int i = from; i < to && i < from + listed; ++i)
        codes << one_line_excerpt(plans[size_t(i)].person.user_id);
    QString text = codes.join(QStringLiteral("، "));
    if (to - from > listed)
        text += QStringLiteral("، … تا %1").arg(one_line_excerpt(plans[size_t(to - 1)].person.user_id));
    return text;
}

QString partial_restore_message(const QString &failure, const std::vector<Plan> &plans, int written,
                                int in_progress_end)
{
    const int total = int(plans.size());
    QString text = QStringLiteral("بازیابی در میانه کار متوقف شد: %1\n").arg(failure);
    if (written == 0)
        text += QStringLiteral("هیچ پرسنلی بهطور کامل نوشته نشد.");
    else
        text += QStringLiteral("%1 پرسنل نخست فایل از %2 کامل روی دستگاه نوشته شدند (کدهای پرسنلی %3).")
                    .arg(persian_digits(written), persian_digits(total), code_range(plans, 0, written));
    if (in_progress_end > written)
        text += QStringLiteral(
                    "\nنوشتن %1 پرسنل بعدی ناتمام ماند و ممکن است بخشی از آنها روی دستگاه باشد (کدهای پرسنلی %2).")
                    .arg(persian_digits(in_progress_end - written), code_range(plans, written, in_progress_end));
    if (total > in_progress_end)
        text += QStringLiteral("\n%1 پرسنل دیگر نوشته نشدند.").arg(persian_digits(total - in_progress_end));
    return text;
}

} // namespace

QString backup_timestamp(qint64 microseconds_since_epoch)
{
    qint64 seconds = microseconds_since_epoch / 1000000;
    qint64 micros = microseconds_since_epoch % 1000000;
    if (micros < 0) {
        micros += 1000000;
        --seconds;
    }
    QString text =
        QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (micros != 0)
        text += QStringLiteral(".%1").arg(micros, 6, 10, QLatin1Char('0'));
    return text;
}

QString backup_timestamp_now()
{
    using namespace std::chrono;
    return backup_timestamp(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

void write_backup_file(const QString &path, const Json &backup)
{
    // The file carries the persons' passwords: owner only.
    write_file_whole(path, workspace_form(backup), FileRights::owner_only);
}

Json parse_json_within_depth(const QByteArray &bytes, int depth_limit, const QString &failure_message,
                             const JsonReadRules &rules)
{
    // nlohmann's parser keeps its own stack, but a value nested without limit would still be
    // destroyed recursively. One pass over the text counts the nesting outside strings first; it
    // costs a few milliseconds, where a parse callback made reading a large backup ten times slower.
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > depth_limit)
                throw ValidationError(QStringLiteral("%1: تودرتویی دادهها بیش از %2 سطح است")
                                          .arg(failure_message, persian_digits(depth_limit)));
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return parse_json(bytes, failure_message, rules);
}

Json read_backup_file(const QString &path, qint64 size_limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw OperationalError(QStringLiteral("خواندن فایل «%1» ممکن نشد: %2").arg(path, file.errorString()));
    const auto too_large = [&] {
        return ValidationError(QStringLiteral("فایل «%1» بزرگتر از %2 مگابایت است و نسخه پشتیبان معتبری نیست")
                                   .arg(path, persian_digits(size_limit / (1024 * 1024))));
    };
    if (file.size() > size_limit)
        throw too_large();
    // One byte more than the size found, so a file that grows past the limit meanwhile is still
    // refused (read() reserves what it is asked for).
    const QByteArray bytes = file.read(std::min(file.size(), size_limit) + 1);
    if (file.error() != QFileDevice::NoError)
        throw OperationalError(QStringLiteral("خواندن فایل «%1» ممکن نشد: %2").arg(path, file.errorString()));
    if (bytes.size() > size_limit)
        throw too_large();
    JsonReadRules rules;
    rules.memory_budget = backup_memory_budget;
    return parse_json_within_depth(bytes, backup_depth_limit,
                                   QStringLiteral("محتوای فایل «%1» JSON معتبر نیست").arg(path), rules);
}

BackupDocument DeviceService::backup(const ProgressSink &progress, const CancelToken &cancel)
{
    const QString created_at = backup_timestamp_now();
    const auto step = [&](qint64 done, const char *text, const char *unit) {
        cancel.check();
        if (progress)
            progress(Progress{done, 0, QString::fromUtf8(text), QString::fromUtf8(unit)});
    };
    cancel.check();
    return device_connection(
        device_, true,
        [&](ZKConnection &conn) {
            BackupDocument doc;
            doc.created_at = created_at;
            doc.serial = conn.get_serialnumber();
            doc.fp_version = conn.get_fp_version();
            // The counts scale each read's bytes into persons, templates and punches as they arrive.
            conn.read_sizes();
            step(0, "خواندن پرسنل", "پرسنل");
            ReadWatch::expect(conn.users, QStringLiteral("پرسنل"));
            for (const User &u : conn.get_users())
                doc.users.push_back(Person::from_user(u));
            // Each step names what its count counts, then what is read next.
            step(qint64(doc.users.size()), "پرسنل خوانده شد؛ خواندن اثر انگشتها", "پرسنل");
            ReadWatch::expect(conn.fingers, QStringLiteral("اثر انگشت"));
            doc.templates = conn.get_templates();
            step(qint64(doc.templates.size()), "اثر انگشتها خوانده شد؛ خواندن ترددها", "اثر انگشت");
            ReadWatch::expect(conn.records, QStringLiteral("تردد"));
            doc.attendance = read_attendance_records(conn, device_, config_);
            step(qint64(doc.attendance.size()), "ترددها خوانده شد؛ پشتیبان کامل است", "تردد");
            return doc;
        },
        timeout_);
}

QString DeviceService::restore(BackupDocument backup, const ProgressSink &progress, const CancelToken &cancel)
{
    return restore(std::move(backup).to_json(), progress, cancel);
}

QString DeviceService::restore(const Json &backup, const ProgressSink &progress, const CancelToken &cancel)
{
    const size_t persons_in_file = BackupDocument::check_form(backup);
    const QString encoding = this->encoding();
    qint64 written = 0;
    bool cancelled = false;
    cancel.check();

    // A restore holds the terminal for minutes: the sync leaves it out rather than wait.
    const LongHold long_hold(device_);
    device_connection(
        device_, true,
        [&](ZKConnection &conn) {
            // Everything is checked before the first write, so a refused document writes nothing.
            const QList<User> target = conn.get_users(); // also settles the record size
            const int packet_size = conn.user_packet_size();
            const BackupDocument doc = BackupDocument::for_restore(backup, packet_size, encoding,
                                                                   [&] { return conn.get_fp_version(); });
            QHash<qint64, QList<Finger>> by_uid;
            for (const Finger &f : doc.templates)
                by_uid[f.uid].append(f);

            // Persons are matched by personnel code; the others take the lowest free uid.
            QHash<QString, int> target_uid_of;
            FreeUids free_uids;
            for (const User &u : target) {
                target_uid_of.insert(u.user_id, u.uid);
                free_uids.take(u.uid);
            }
            std::vector<Plan> plans;
            plans.reserve(doc.users.size());
            for (const Person &r : doc.users) {
                const qint64 source_uid = r.uid;
                qint64 uid;
                auto match = target_uid_of.constFind(r.user_id);
                if (match != target_uid_of.constEnd())
                    uid = match.value();
                else
                    uid = free_uids.next();
                Plan plan{r, by_uid.value(source_uid)};
                plan.person.uid = uid;
                for (Finger &f : plan.fingers)
                    f.uid = int(uid);
                plans.push_back(std::move(plan));
            }

            const qint64 total = qint64(plans.size());
            // Written in batches of many persons per bulk save (the client bounds them); the records
            // are encoded in the connection's encoding, the terminal's.
            QList<UserTemplates> persons;
            persons.reserve(int(plans.size()));
            for (Plan &p : plans) {
                persons.append(UserTemplates{p.person.to_user(encoding, packet_size), std::move(p.fingers)});
                p.fingers.clear();
            }
            int writing_end = 0;
            try {
                conn.save_users_templates(persons, [&](int done, int end) {
                    written = done;
                    writing_end = end;
                    if (progress)
                        progress(Progress{written, total, QStringLiteral("نوشتن پرسنل روی دستگاه"),
                                          QStringLiteral("پرسنل")});
                    // Between batches only: the persons already written are whole.
                    if (done < end && cancel.cancelled())
                        throw OperationCancelled();
                });
            } catch (const OperationCancelled &) {
                cancelled = true;
            } catch (const Failure &e) {
                if (writing_end == 0)
                    throw; // refused before the first write: nothing was written
                throw OperationalError(partial_restore_message(e.message(), plans, int(written), writing_end));
            }
            if (progress)
                progress(Progress{written, total, QStringLiteral("نوشتن پرسنل روی دستگاه"), QStringLiteral("پرسنل")});
        },
        timeout_);
    if (cancelled)
        return QStringLiteral("بازیابی لغو شد؛ %1 از %2 پرسنل روی دستگاه نوشته شد")
            .arg(persian_count(written), persian_count(qint64(persons_in_file)));
    return QStringLiteral("%1 پرسنل بازیابی شد؛ ترددهای پشتیبان روی دستگاه نوشته نمیشوند").arg(persons_in_file);
}

} // namespace movra
