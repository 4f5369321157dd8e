#include "backup.h"

#include "attendance_records.h"
#include "core/errors.h"
#include "core/owner_only.h"
#include "device_service.h"
#include "personnel.h"

#include <QHash>
#include <QSaveFile>
#include <QSet>

#include <chrono>

namespace movra {
namespace {

const QString kBadFormat = QStringLiteral("فرمت نسخه پشتیبان معتبر نیست");
const QString kDuplicates = QStringLiteral("کاربران تکراری در فایل پشتیبان");
const QString kFpVersion = QStringLiteral("نسخه الگوریتم اثرانگشت دستگاه مقصد متفاوت است");
const QString kBadTemplate = QStringLiteral("اثر انگشت نامعتبر یا بدون پرسنل در فایل");
const QString kNoFreeUid = QStringLiteral("UID آزاد وجود ندارد");

bool is_backup_document(const Json &doc)
{
    if (!doc.is_object())
        return false;
    auto format = doc.find("format");
    auto version = doc.find("version");
    return format != doc.end() && format->is_string() && format->get<std::string>() == backup_format &&
           version != doc.end() && version->is_number() && version->get<double>() == backup_version;
}

// The document's fp_version as text; none when absent or null, which never matches.
std::optional<QString> version_text(const Json &doc)
{
    auto it = doc.find("fp_version");
    if (it == doc.end() || it->is_null())
        return std::nullopt;
    return it->is_string() ? to_q(it->get<std::string>()) : to_q(it->dump());
}

struct Plan {
    Json record;          // validated, uid already the target's
    QList<Finger> fingers; // re-addressed to the target uid
};

} // namespace

QString backup_timestamp(qint64 microseconds_since_epoch)
{
    qint64 seconds = microseconds_since_epoch / 1000000;
    qint64 micros = microseconds_since_epoch % 1000000;
    if (micros < 0) {
        micros += 1000000;
        --seconds;
    }
    QString text = QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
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
    const QByteArray bytes = workspace_form(backup);
    QSaveFile file(path);
    const auto fail = [&](const QString &why) {
        throw OperationalError(QStringLiteral("نوشتن فایل «%1» ممکن نشد: %2").arg(path, why));
    };
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail(file.errorString());
    // The file carries the persons' passwords: owner only, set on the temporary file before any
    // byte is written, so the content is never readable by others, not even for a moment. Where the
    // file system keeps no such rights the call does nothing useful and the file is still written.
    restrict_to_owner(file);
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            const QString why = file.errorString();
            file.cancelWriting();
            fail(why);
        }
        done += n;
    }
    if (!file.commit())
        fail(file.errorString());
}

Json read_backup_file(const QString &path)
{
    return read_json_file(path);
}

Json DeviceService::backup()
{
    const QString created_at = backup_timestamp_now();
    return device_connection(device_, true, [&](ZKConnection &conn) {
        Json doc = Json::object();
        doc["format"] = backup_format;
        doc["version"] = backup_version;
        doc["created_at"] = to_std(created_at);
        doc["serial"] = to_std(conn.get_serialnumber());
        doc["fp_version"] = to_std(conn.get_fp_version());
        Json users = Json::array();
        for (const User &u : conn.get_users())
            users.push_back(user_dict(u, true));
        doc["users"] = std::move(users);
        Json templates = Json::array();
        for (const Finger &f : conn.get_templates())
            templates.push_back(f.json_pack());
        doc["templates"] = std::move(templates);
        Json attendance = Json::array();
        for (Json &record : read_attendance_records(conn, device_, config_))
            attendance.push_back(std::move(record));
        doc["attendance"] = std::move(attendance);
        return doc;
    }, timeout_);
}

QString DeviceService::restore(const Json &backup)
{
    if (!is_backup_document(backup))
        throw ValidationError(kBadFormat);
    auto users_it = backup.find("users");
    if (users_it == backup.end() || !users_it->is_array())
        throw OperationalError(QStringLiteral("فایل پشتیبان فیلد users (فهرست پرسنل) را ندارد"));
    const Json &users = *users_it;
    Json no_templates = Json::array();
    auto templates_it = backup.find("templates");
    const Json &templates = templates_it == backup.end() || templates_it->is_null() ? no_templates : *templates_it;
    if (!templates.is_array())
        throw ValidationError(kBadTemplate);
    const QString encoding = this->encoding();

    device_connection(device_, true, [&](ZKConnection &conn) {
        // Everything is checked before the first write, so a refused document writes nothing.
        const QList<User> target = conn.get_users(); // also settles the record size
        const int packet_size = conn.user_packet_size();

        std::vector<Json> records;
        records.reserve(users.size());
        QSet<QString> codes;
        QSet<qint64> uids;
        for (const Json &entry : users)
            records.push_back(validate_user(entry, packet_size, encoding));
        for (const Json &r : records) {
            const QString code = json_text(r, "user_id");
            const qint64 uid = r["uid"].get<qint64>();
            if (codes.contains(code) || uids.contains(uid))
                throw ValidationError(kDuplicates);
            codes.insert(code);
            uids.insert(uid);
        }

        QList<Finger> fingers;
        for (const Json &t : templates)
            fingers.append(Finger::json_unpack(t));
        if (!fingers.isEmpty()) {
            const std::optional<QString> wanted = version_text(backup);
            if (!wanted || *wanted != conn.get_fp_version())
                throw ValidationError(kFpVersion);
        }
        QHash<qint64, QList<Finger>> by_uid;
        for (const Finger &f : fingers) {
            if (!uids.contains(f.uid) || f.fid < 0 || f.fid > 9 || f.template_data.isEmpty())
                throw ValidationError(kBadTemplate);
            by_uid[f.uid].append(f);
        }

        // Persons are matched by personnel code; the others take the lowest free uid. The lowest
        // free uid only grows, so one cursor serves the whole plan.
        QHash<QString, int> target_uid_of;
        QSet<qint64> occupied;
        for (const User &u : target) {
            target_uid_of.insert(u.user_id, u.uid);
            occupied.insert(u.uid);
        }
        std::vector<Plan> plans;
        plans.reserve(records.size());
        qint64 cursor = 1;
        for (const Json &r : records) {
            const qint64 source_uid = r["uid"].get<qint64>();
            qint64 uid;
            auto match = target_uid_of.constFind(json_text(r, "user_id"));
            if (match != target_uid_of.constEnd()) {
                uid = match.value();
            } else {
                while (cursor <= 65535 && occupied.contains(cursor))
                    ++cursor;
                if (cursor > 65535)
                    throw ValidationError(kNoFreeUid);
                uid = cursor;
                occupied.insert(uid);
            }
            Plan plan{r, by_uid.value(source_uid)};
            plan.record["uid"] = uid;
            for (Finger &f : plan.fingers)
                f.uid = int(uid);
            plans.push_back(std::move(plan));
        }

        for (const Plan &p : plans) {
            const Json &r = p.record;
            set_user_from_record(conn, r, packet_size);
            if (!p.fingers.isEmpty())
                conn.save_user_template(user_from_record(r, encoding, packet_size), p.fingers);
        }
    }, timeout_);
    return QStringLiteral("%1 پرسنل بازیابی شد؛ ترددهای پشتیبان روی دستگاه نوشته نمیشوند").arg(users.size());
}

} // namespace movra
