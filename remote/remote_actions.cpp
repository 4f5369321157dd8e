#include "remote/remote_actions.h"
#include "core/plain_text.h"

#include "bridge/attendance_records.h"
#include "bridge/attendance_upload.h"
#include "bridge/device_connection.h"
#include "bridge/free_uid.h"
#include "bridge/personnel.h"
#include "bridge/personnel_exchange.h"
#include "core/errors.h"

#include <QDate>
#include <QSet>
#include <cmath>
#include <map>
#include <optional>

namespace movra {

namespace {

// Absent fields give an OperationalError, while fields with unusable values give a ValidationError
// through wrong_field.
OperationalError missing_field(const QString &field)
{
    return OperationalError(QStringLiteral("فیلد «%1» در درخواست سرور نیست").arg(field));
}

// An absent key and a null value look the same through this function; use has where they must
// differ. The null is static so that the returned reference stays valid, and a found value is a
// reference into obj, which must outlive it.
const Json &member(const Json &obj, const char *key)
{
    static const Json null_value;
    if (!obj.is_object())
        return null_value;
    const auto it = obj.find(key);
    return it == obj.end() ? null_value : *it;
}

// True for a key whose value is null as well.
bool has(const Json &obj, const char *key)
{
    return obj.is_object() && obj.contains(key);
}

// A payload field of the wrong type (an object where a text or number belongs, a uid out of range)
// is the cloud's mistake, refused as given ("failed") before the terminal is touched. The value is
// not quoted: it may be large, or a password.
ValidationError wrong_field(const QString &field)
{
    return ValidationError(QStringLiteral("مقدار فیلد «%1» در درخواست سرور معتبر نیست").arg(field));
}

// A text field: a text or a number; null too where the action reads null as empty or as "none".
void check_text(const Json &obj, const char *key, bool null_allowed = true)
{
    if (!has(obj, key))
        return;
    const Json &v = obj[key];
    if (v.is_string() || v.is_number() || (null_allowed && v.is_null()))
        return;
    throw wrong_field(QString::fromLatin1(key));
}

// A whole-number field: an integer, an integral number or a text of digits.
void check_number(const Json &obj, const char *key)
{
    // An absent field passes, but null is refused by the last branch, unlike in check_text.
    if (!has(obj, key))
        return;
    const Json &v = obj[key];
    const QString field = QString::fromLatin1(key);
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // 3.0 passes and 3.5 does not. Infinity needs its own test because it equals its truncated
        // value.
        if (!std::isfinite(d) || d != std::trunc(d))
            throw wrong_field(field);
    } else if (v.is_string()) {
        // The failure is replaced by wrong_field, so that the message names the field without the
        // value.
        try {
            whole_number(v, field);
        } catch (const Failure &) {
            throw wrong_field(field);
        }
    } else if (!v.is_number_integer()) {
        throw wrong_field(field);
    }
}

// A uid the cloud names: a whole number from 1 to 65535.
void check_uid(const Json &obj)
{
    // This runs first so that the conversion below meets an absent field or a value already known
    // to be whole.
    check_number(obj, "uid");
    if (!has(obj, "uid"))
        return;
    const qint64 uid = whole_number(obj["uid"], QStringLiteral("uid"));
    if (uid < 1 || uid > 65535)
        throw wrong_field(QStringLiteral("uid"));
}

// Every field of the payload that the action reads has a usable type. Missing required fields are
// left to the action, which names them.
void check_payload(const QString &action, const Json &payload)
{
    if (action == QLatin1String("create_users") || action == QLatin1String("update_users")) {
        if (!has(payload, "users"))
            return;
        const Json &users = payload["users"];
        if (!users.is_array())
            throw wrong_field(QStringLiteral("users"));
        const bool update = action == QLatin1String("update_users");
        for (const Json &entry : users) {
            if (!entry.is_object())
                throw wrong_field(QStringLiteral("users"));
            check_text(entry, "personal_id", false);
            for (const char *key : {"name", "password", "group_id"})
                check_text(entry, key);
            for (const char *key : {"privilege", "card"})
                check_number(entry, key);
            if (update) {
                check_uid(entry);
                check_text(entry, "expected_user_id");
            }
        }
    } else if (action == QLatin1String("delete_user")) {
        check_uid(payload);
        check_text(payload, "expected_user_id");
    } else if (action == QLatin1String("attendance")) {
        const Json &codes = member(payload, "personnel_codes");
        if (!codes.is_null()) {
            if (!codes.is_array())
                throw wrong_field(QStringLiteral("personnel_codes"));
            for (const Json &code : codes)
                if (!code.is_string() && !code.is_number())
                    throw wrong_field(QStringLiteral("personnel_codes"));
        }
        // The bounds are compared as text with the punches' dates, so anything but a real
        // yyyy-MM-dd date ("2024-3-1", "2024-02-30") would silently select the wrong punches.
        for (const char *key : {"from", "to"}) {
            const Json &bound = member(payload, key);
            if (bound.is_null())
                continue;
            if (!bound.is_string())
                throw wrong_field(QString::fromLatin1(key));
            const QString day = value_text(bound);
            if (!day.isEmpty() && (day.size() != 10 || !QDate::fromString(day, QStringLiteral("yyyy-MM-dd")).isValid()))
                throw wrong_field(QString::fromLatin1(key));
        }
    }
}

// The buffered reader of AK3750 terminals answers a failed read with an empty list. Clearing after
// such a read would destroy punches that never reached the cloud, so an empty read of a terminal
// that reports stored punches stops the clear. Terminals that cannot report their counts are
// cleared as before.
void refuse_clear_of_unread_log(ZKConnection &conn)
{
    try {
        conn.read_sizes();
    } catch (const Failure &) {
        return;
    }
    if (conn.records > 0)
        throw OperationalError(
            QStringLiteral("ترددهای دستگاه خوانده نشد؛ برای جلوگیری از ازدسترفتن تردد، داده دستگاه پاک نشد"));
}

void refuse_clear_of_skipped(int skipped)
{
    if (skipped > 0)
        throw ValidationError(QStringLiteral("%1 تردد دستگاه خوانا نبود و به سرور نمیرسید؛ برای جلوگیری از "
                                             "ازدسترفتن تردد، داده دستگاه پاک نشد")
                                  .arg(skipped));
}

// A disabled terminal may still store a punch: one it was processing when the disable came, or
// firmware that keeps recording. Such a punch, stored after the read, would be cleared without
// ever reaching the cloud, so the log is counted again right before the clear and what it gained
// is read and sent first. The log only grows at its end: what lies past the punches sent is new.
// A log that keeps growing is not cleared. The count is compared with the punches the reads
// carried, not with a count of the read's own: that one may have been taken after the punch.
void send_punches_stored_since(ZKConnection &conn, const CloudClient &client, DeviceService &service, size_t sent)
{
    for (int round = 0;; ++round) {
        try {
            conn.read_sizes();
        } catch (const Failure &) {
            return; // a terminal that cannot report its counts is cleared as before
        }
        if (conn.records <= qint64(sent))
            return;
        if (round == 3)
            throw ValidationError(QStringLiteral("ترددهای تازه همچنان روی دستگاه ثبت میشود؛ برای جلوگیری از "
                                                 "ازدسترفتن تردد، داده دستگاه پاک نشد"));
        int skipped = 0;
        const std::vector<Punch> again = read_attendance_records(conn, service.device(), service.config(), &skipped);
        refuse_clear_of_skipped(skipped);
        if (again.size() > sent)
            send_records(client, std::vector<Punch>(again.begin() + qint64(sent), again.end()));
        sent = std::max(sent, again.size());
    }
}

} // namespace

// A punch must pass the code filter and both date bounds, which are inclusive. With "to"
// 2024-03-31, a timestamp starting 2024-03-31 is kept and one starting 2024-04-01 is not. Text
// order equals date order because the dates are zero-padded and of fixed width, which
// check_payload ensures for the bounds.
bool attendance_selected(const Punch &record, const Json &payload)
{
    const Json &codes = member(payload, "personnel_codes");
    // An empty list selects everyone, just like a missing one.
    if (codes.is_array() && !codes.empty()) {
        bool found = false;
        // Codes are compared as text, so "17" does not match "017".
        for (const Json &c : codes)
            if (value_text(c) == record.user_id) {
                found = true;
                break;
            }
        if (!found)
            return false;
    }
    const QString day = record.timestamp.left(10);
    const QString from = value_text(member(payload, "from"));
    const QString to = value_text(member(payload, "to"));
    if (!from.isEmpty() && day < from)
        return false;
    if (!to.isEmpty() && day > to)
        return false;
    return true;
}

// Works in two phases inside one connection: build and validate a plan for each entry, then write
// them. Any action other than update_users is handled as a creation.
QString save_cloud_batch(DeviceService &service, const QString &action, const Json &payload)
{
    const bool update = action == QLatin1String("update_users");
    // Repeated here so that a direct call, not coming through execute, is also refused before the
    // connection is opened.
    check_payload(update ? action : QStringLiteral("create_users"), payload);
    if (!has(payload, "users"))
        throw missing_field(QStringLiteral("users"));
    const Json &entries = member(payload, "users");
    const QString encoding = service.encoding();

    std::vector<Person> plans;
    device_connection(
        service.device(), true,
        [&](ZKConnection &conn) {
            std::map<qint64, User> by_uid;
            for (const User &u : conn.get_users())
                by_uid[u.uid] = u;
            const int packet_size = conn.user_packet_size();
            // The uids on the terminal are all marked as taken before the first next(), so a new
            // person cannot be given the uid of an existing one.
            FreeUids free_uids;
            for (const auto &p : by_uid)
                free_uids.take(p.first);

            for (const Json &entry : entries) {
                if (!has(entry, "personal_id"))
                    throw missing_field(QStringLiteral("personal_id"));
                // Starts from the person on the terminal for an update, or from a default Person
                // for a creation, and is then overlaid with the cloud's fields. What the cloud
                // leaves out keeps its starting value, apart from the name.
                Json record;
                if (update) {
                    if (!has(entry, "uid"))
                        throw missing_field(QStringLiteral("uid"));
                    const qint64 uid = whole_number(entry["uid"], QStringLiteral("uid"));
                    const auto person = by_uid.find(uid);
                    if (person == by_uid.end())
                        throw ValidationError(QStringLiteral("پرسنل برای ویرایش روی دستگاه پیدا نشد"));
                    const Json &expected = member(entry, "expected_user_id");
                    // Guards against a uid that now belongs to someone else: if the cloud expects
                    // "100" at uid 5 and the terminal holds "200", the batch is refused. A missing
                    // or null expectation skips the comparison.
                    if (!expected.is_null() && value_text(expected) != person->second.user_id)
                        throw ValidationError(
                            QStringLiteral("هویت پرسنل با فهرست سرور متفاوت است؛ ابتدا فهرست تازه شود"));
                    record = Person::from_user(person->second).to_json();
                } else {
                    Person fresh;
                    fresh.uid = free_uids.next();
                    record = fresh.to_json();
                }
                record["user_id"] = to_std(value_text(entry["personal_id"]));
                // Written even when the entry has no name, so an update without one does not keep
                // the old name.
                record["name"] = to_std(value_text(member(entry, "name")));
                if (has(entry, "password"))
                    record["password"] = to_std(value_text(entry["password"]));
                // These keep the JSON type the cloud sent, where the password above is turned into
                // text; validate_user receives them as they are.
                for (const char *key : {"privilege", "card", "group_id"})
                    if (has(entry, key))
                        record[key] = entry[key];
                plans.push_back(validate_user(record, packet_size, encoding));
            }

            QSet<qint64> plan_uids;
            QSet<QString> plan_codes;
            // Catches two entries of the same batch that claim one uid or one personnel code.
            for (const Person &p : plans) {
                if (plan_uids.contains(p.uid) || plan_codes.contains(p.user_id))
                    throw ValidationError(QStringLiteral("شناسه یا کد پرسنلی تکراری در درخواست"));
                plan_uids.insert(p.uid);
                plan_codes.insert(p.user_id);
            }
            // A code held on the terminal is a conflict only if its holder is not in the batch.
            // Swapping codes "A" and "B" between uids 1 and 2 passes when both are listed; giving
            // "B" to uid 1 alone fails, because uid 2 would still hold it.
            for (const auto &p : by_uid)
                if (!plan_uids.contains(p.first) && plan_codes.contains(p.second.user_id))
                    throw ValidationError(QStringLiteral("کد پرسنلی روی دستگاه وجود دارد"));

            // No write happens until the whole batch has passed, so a refused entry leaves the
            // terminal's personnel as they were.
            for (const Person &p : plans)
                p.write_to(conn, packet_size);
        },
        service.timeout());
    // Reached after the device_connection call has returned without an exception, so the upload
    // follows the finished writes.
    upload_users(service);
    return QStringLiteral("%1 پرسنل ذخیره شد").arg(plans.size());
}

namespace {

// What one cloud command carries out, and on what.
struct ActionRequest {
    DeviceService &service;
    const CloudClient &client;
    const QString &action;
    const Json &payload;
};

QString save_users(const ActionRequest &r)
{
    return save_cloud_batch(r.service, r.action, r.payload);
}

QString delete_user(const ActionRequest &r)
{
    if (!has(r.payload, "uid"))
        throw missing_field(QStringLiteral("uid"));
    if (!has(r.payload, "expected_user_id"))
        throw missing_field(QStringLiteral("expected_user_id"));
    const qint64 uid = whole_number(r.payload["uid"], QStringLiteral("uid"));
    const Json &expected = r.payload["expected_user_id"];
    r.service.delete_user(uid, expected.is_null() ? std::nullopt : std::optional<QString>(value_text(expected)));
    upload_users(r.service);
    return QStringLiteral("پرسنل و اثرانگشتهای او حذف شدند");
}

QString refresh_users(const ActionRequest &r)
{
    upload_users(r.service);
    return QStringLiteral("فهرست پرسنل سرور تازه شد");
}

QString send_information(const ActionRequest &r)
{
    const Json information = r.service.info();
    r.client.post(QStringLiteral("sendInformation"),
                  Json{{"serial", member(information, "serial")}, {"information", information}});
    return QStringLiteral("اتصال و اطلاعات دستگاه بهروز شد");
}

QString set_clock(const ActionRequest &r)
{
    device_connection(
        r.service.device(), false,
        [&](ZKConnection &conn) {
            const QString serial = conn.get_serialnumber();
            const Json answer = r.client.post(QStringLiteral("getTime"), Json{{"serial", to_std(serial)}});
            if (!has(answer, "time"))
                throw OperationalError(QStringLiteral("پاسخ سرور زمان (time) ندارد"));
            conn.set_time(parse_timestamp(answer["time"]));
        },
        r.service.timeout());
    return QStringLiteral("ساعت دستگاه تنظیم شد");
}

QString send_attendance(const ActionRequest &r)
{
    Json selected = Json::array();
    for (const Punch &punch : r.service.attendance())
        if (attendance_selected(punch, r.payload))
            selected.push_back(punch.to_json());
    send_records(r.client, selected);
    return QStringLiteral("%1 تردد برای پردازش ارسال شد").arg(selected.size());
}

QString test_voice(const ActionRequest &r)
{
    r.service.command(QStringLiteral("test_voice"));
    return QStringLiteral("عملیات انجام شد");
}

// clear_attendance, or with `all` clear_data (persons and fingerprints too).
QString clear_terminal(const ActionRequest &r, bool all)
{
    DeviceService &service = r.service;
    device_connection(
        service.device(), true,
        [&](ZKConnection &conn) {
            // Sent first: a failed upload ends the action with the terminal untouched.
            int skipped = 0;
            const std::vector<Punch> records = read_attendance_records(conn, service.device(), service.config(),
                                                                       &skipped);
            // Punches the read left out would never reach the cloud; clearing would erase them.
            refuse_clear_of_skipped(skipped);
            if (records.empty())
                refuse_clear_of_unread_log(conn);
            send_records(r.client, records);
            send_punches_stored_since(conn, r.client, service, records.size());
            const bool accepted = all ? conn.clear_data() : conn.clear_attendance();
            if (!accepted)
                throw OperationalError(QStringLiteral("دستگاه حذف داده را نپذیرفت"));
        },
        service.timeout());
    if (all)
        upload_users(service);
    return QStringLiteral("ترددها به سرور ارسال و داده دستگاه پاک شد");
}

struct Action {
    const char *name;
    QString (*run)(const ActionRequest &);
};

const Action actions[] = {
    {"create_users", save_users},
    {"update_users", save_users},
    {"delete_user", delete_user},
    {"users", refresh_users},
    {"info", send_information},
    {"connection_test", send_information},
    {"set_time", set_clock},
    {"attendance", send_attendance},
    {"test_voice", test_voice},
    {"clear_attendance", [](const ActionRequest &r) { return clear_terminal(r, false); }},
    {"clear_data", [](const ActionRequest &r) { return clear_terminal(r, true); }},
};

} // namespace

QString execute(DeviceService &service, const QString &action, const Json &payload)
{
    // An invalid server URL fails every action, before the terminal is touched.
    const CloudClient client = CloudClient::from_config(service.config());
    check_payload(action, payload);
    for (const Action &known : actions)
        if (action == QLatin1String(known.name))
            return known.run(ActionRequest{service, client, action, payload});
    throw ValidationError(QStringLiteral("عملیات ناشناخته سرور: %1").arg(one_line_excerpt(action)));
}

} // namespace movra
