#include "bridge/device_service.h"

#include "bridge/attendance_records.h"
#include "bridge/personnel.h"
#include "bridge/read_watch.h"
#include "core/errors.h"

#include <QStringList>

#include <functional>
#include <utility>

namespace movra {
namespace {

const QString kIdentityChanged = QStringLiteral("هویت پرسنل روی دستگاه تغییر کرده است؛ ابتدا فهرست تازه شود");
const QString kUidFixed = QStringLiteral("UID هنگام ویرایش قابل تغییر نیست");
const QString kPersonGone = QStringLiteral("کاربر دیگر روی دستگاه وجود ندارد؛ فهرست را تازه کنید");
const QString kDuplicate = QStringLiteral("UID یا کد پرسنلی قبلاً ثبت شده است");
const QString kNotAllowed = QStringLiteral("عملیات مجاز نیست");
const QString kRefused = QStringLiteral("دستگاه عملیات را نپذیرفت");
const QString kDeleteRefused = QStringLiteral("دستگاه حذف پرسنل را نپذیرفت؛ پرسنل هنوز روی دستگاه است");
const QString kFingerDeleteRefused = QStringLiteral("دستگاه حذف اثر انگشت را نپذیرفت");
const QString kEnrollIncomplete = QStringLiteral("ثبت اثر انگشت تکمیل نشد؛ قالب جدیدی برای این انگشت تأیید نشد");
const QString kCapacityNote = QStringLiteral("مقدار null یعنی ظرفیت این مدل از پاسخ پکیج قابل تشخیص نیست");

// The result points into the caller's list and is valid only while that list lives unchanged.
const User *find_uid(const QList<User> &users, qint64 uid)
{
    for (const User &u : users)
        if (u.uid == uid)
            return &u;
    return nullptr;
}

// Without an expected code nothing is checked. With one, a missing uid, a uid nobody holds and a
// different code all fail alike. Codes are compared as text, so an expected "7" does not match a
// stored "007".
void identity_check(const QList<User> &users, std::optional<qint64> uid, const std::optional<QString> &expected)
{
    if (!expected)
        return;
    const User *person = uid ? find_uid(users, *uid) : nullptr;
    if (!person || person->user_id != *expected)
        throw ValidationError(kIdentityChanged);
}

// The bytes of the first valid template of that finger, or none.
std::optional<QByteArray> saved_template(ZKConnection &conn, qint64 uid, qint64 fid)
{
    // Templates of the whole terminal are read and filtered here. The bytes are returned by value
    // because the list dies with the loop.
    for (const Finger &f : conn.get_templates())
        if (f.uid == uid && f.fid == fid && f.valid != 0)
            return f.template_data;
    return std::nullopt;
}

int as_int(qint64 v)
{
    return v < std::numeric_limits<int>::min()   ? std::numeric_limits<int>::min()
           : v > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                 : int(v);
}

const QStringList &allowed_commands()
{
    static const QStringList names = {
        QStringLiteral("unlock"),         QStringLiteral("restart"),          QStringLiteral("poweroff"),
        QStringLiteral("clear_lcd"),      QStringLiteral("write_lcd"),        QStringLiteral("clear_data"),
        QStringLiteral("test_voice"),     QStringLiteral("verify_user"),      QStringLiteral("refresh_data"),
        QStringLiteral("cancel_capture"), QStringLiteral("clear_attendance"), QStringLiteral("delete_user_template"),
    };
    return names;
}

} // namespace

DeviceService::DeviceService(Json device, Json config, int timeout)
    : device_(std::move(device)), config_(std::move(config)), timeout_(timeout)
{
}

std::vector<Person> DeviceService::users()
{
    return device_connection(
        device_, false,
        [](ZKConnection &conn) {
            std::vector<Person> out;
            for (const User &u : conn.get_users())
                out.push_back(Person::from_user(u));
            return out;
        },
        timeout_);
}

void DeviceService::check_person(ZKConnection &conn, qint64 uid, const std::optional<QString> &expected_user_id)
{
    // Returning here spares reading the whole user list when there is nothing to compare.
    if (!expected_user_id)
        return;
    identity_check(conn.get_users(), uid, expected_user_id);
}

QString DeviceService::save_user(const Json &data, std::optional<qint64> original_uid,
                                 std::optional<QString> expected_user_id)
{
    const QString encoding = this->encoding();
    device_connection(
        device_, true,
        [&](ZKConnection &conn) {
            const QList<User> persons = conn.get_users();
            // A stale list is reported as stale even when its fields are also invalid.
            identity_check(persons, original_uid, expected_user_id);
            const int packet_size = conn.user_packet_size();
            const Person person = validate_user(data, packet_size, encoding);
            const qint64 uid = person.uid;
            const QString &user_id = person.user_id;
            if (original_uid) {
                if (uid != *original_uid)
                    throw ValidationError(kUidFixed);
                if (!find_uid(persons, *original_uid))
                    throw ValidationError(kPersonGone);
            }
            for (const User &u : persons) {
                if (original_uid && u.uid == *original_uid)
                    continue;
                if (u.uid == uid || u.user_id == user_id)
                    throw ValidationError(kDuplicate);
            }
            person.write_to(conn, packet_size);
        },
        timeout_);
    return QStringLiteral("پرسنل روی دستگاه ذخیره شد");
}

QString DeviceService::delete_user(qint64 uid, std::optional<QString> expected_user_id)
{
    device_connection(
        device_, true,
        [&](ZKConnection &conn) {
            check_person(conn, uid, expected_user_id);
            // A uid that is already gone is as good as deleted, whatever the terminal answers; but a
            // refusal while the person is still there must not be reported as a deletion.
            if (!conn.delete_user(as_int(uid)) && find_uid(conn.get_users(), uid))
                throw OperationalError(kDeleteRefused);
        },
        timeout_);
    return QStringLiteral("پرسنل و اثرانگشتهای او حذف شدند");
}

Json DeviceService::info()
{
    return device_connection(
        device_, false,
        [](ZKConnection &conn) {
            Json map = Json::object();
            try {
                conn.read_sizes();
                const std::pair<const char *, int> raw[] = {
                    {"users", conn.users},
                    {"fingers", conn.fingers},
                    {"records", conn.records},
                    {"cards", conn.cards},
                    {"faces", conn.faces},
                    {"users_cap", conn.users_cap},
                    {"fingers_cap", conn.fingers_cap},
                    {"rec_cap", conn.rec_cap},
                    {"faces_cap", conn.faces_cap},
                };
                Json counts = Json::object();
                for (const auto &[key, value] : raw)
                    counts[key] = (value >= 0 && value <= 10000000) ? Json(value) : Json(nullptr);
                // A count above its capacity, or a capacity of 0, means the reply's layout is not
                // this model's: neither number can be trusted then.
                const std::pair<const char *, const char *> pairs[] = {
                    {"faces", "faces_cap"}, {"users", "users_cap"}, {"fingers", "fingers_cap"}, {"records", "rec_cap"}};
                for (const auto &[count_key, cap_key] : pairs) {
                    const Json &count = counts[count_key];
                    const Json &cap = counts[cap_key];
                    const bool unusable = cap.is_null() || cap.get<int>() == 0
                                          || (!count.is_null() && count.get<int>() > cap.get<int>());
                    if (unusable) {
                        counts[count_key] = nullptr;
                        counts[cap_key] = nullptr;
                    }
                }
                for (auto it = counts.begin(); it != counts.end(); ++it)
                    map[it.key()] = it.value();
                map["capacity_note"] = to_std(kCapacityNote);
            } catch (const std::exception &e) {
                map["capacity_note"] = to_std(failure_text(e));
            }

            using Read = std::function<QString()>;
            const std::pair<const char *, Read> reads[] = {
                {"serial", [&] { return conn.get_serialnumber(); }},
                {"firmware", [&] { return conn.get_firmware_version(); }},
                {"platform", [&] { return conn.get_platform(); }},
                {"name", [&] { return conn.get_device_name(); }},
                {"mac", [&] { return conn.get_mac(); }},
                {"network", [&] { return conn.get_network_params(); }},
                {"time", [&] { return conn.get_time().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }},
                {"fingerprint_version", [&] { return conn.get_fp_version(); }},
                {"face_version", [&] { return conn.get_face_version(); }},
                {"pin_width", [&] { return conn.get_pin_width(); }},
                {"lock_state", [&] { return conn.get_lock_state(); }},
                {"face_enabled", [&] { return conn.get_face_fun_on(); }},
                {"extend_format", [&] { return conn.get_extend_fmt(); }},
                {"user_format", [&] { return conn.get_user_extend_fmt(); }},
                {"legacy_compatibility", [&] { return conn.get_compat_old_firmware(); }},
            };
            for (const auto &[key, read] : reads) {
                try {
                    map[key] = to_std(read());
                } catch (const std::exception &e) {
                    map[key] = to_std(QStringLiteral("پشتیبانی نشد: ") + failure_text(e));
                }
            }
            return map;
        },
        timeout_);
}

std::vector<Punch> DeviceService::attendance()
{
    return device_connection(
        device_, false, [this](ZKConnection &conn) { return read_attendance_records(conn, device_, config_); },
        timeout_);
}

std::vector<Punch> DeviceService::attendance(const ProgressSink &progress, const CancelToken &cancel)
{
    cancel.check();
    // The read reports its punches as they arrive and stops within a second of a cancel.
    const ReadWatch watch(progress, cancel);
    const ProgressSink report = progress ? watch.sink() : ProgressSink();
    return device_connection(
        device_, false,
        [&](ZKConnection &conn) {
            if (report)
                report(Progress{0, 0, QStringLiteral("خواندن ترددهای دستگاه"), QStringLiteral("تردد")});
            // The count scales the read's bytes into punches as they arrive (read_watch.h).
            conn.read_sizes();
            ReadWatch::expect(conn.records, QStringLiteral("تردد"));
            std::vector<Punch> records = read_attendance_records(conn, device_, config_);
            cancel.check();
            if (report)
                report(Progress{qint64(records.size()), 0, QStringLiteral("ترددهای دستگاه خوانده شد"),
                                QStringLiteral("تردد")});
            return records;
        },
        timeout_);
}

bool DeviceService::command_allowed(const QString &name)
{
    // The match is exact and case-sensitive: "unlock" passes, "Unlock" does not.
    return allowed_commands().contains(name);
}

QString DeviceService::command(const QString &name, const Json &args)
{
    if (!command_allowed(name))
        throw ValidationError(kNotAllowed);
    const Json list = args.is_null() ? Json::array() : args;
    if (!list.is_array())
        throw ValidationError(QStringLiteral("آرگومانهای عملیات %1 باید فهرست باشند").arg(name));
    const size_t n = list.size();
    const auto arity = [&](size_t min, size_t max) {
        if (n < min || n > max)
            throw ValidationError(QStringLiteral("تعداد آرگومانهای عملیات %1 نادرست است").arg(name));
    };
    const auto number = [&](size_t i) {
        return as_int(whole_number(list[i], QStringLiteral("%1[%2]").arg(name).arg(i)));
    };

    // Arguments are converted before connecting, so a bad one sends nothing.
    std::function<bool(ZKConnection &)> op;
    if (name == QLatin1String("unlock")) {
        arity(0, 1);
        const int seconds = n ? number(0) : 3;
        op = [seconds](ZKConnection &c) { return c.unlock(seconds); };
    } else if (name == QLatin1String("write_lcd")) {
        arity(2, 2);
        const int line = number(0);
        const QString text = list[1].is_string() ? to_q(list[1].get<std::string>()) : to_q(list[1].dump());
        op = [line, text](ZKConnection &c) { return c.write_lcd(line, text); };
    } else if (name == QLatin1String("test_voice")) {
        arity(0, 1);
        const int sound = n ? number(0) : 0;
        op = [sound](ZKConnection &c) { return c.test_voice(sound); };
    } else if (name == QLatin1String("delete_user_template")) {
        arity(2, 2);
        const int uid = number(0);
        const int fid = number(1);
        op = [uid, fid](ZKConnection &c) { return c.delete_user_template(uid, fid); };
    } else {
        arity(0, 0);
        using Plain = bool (ZKConnection::*)();
        static const std::pair<const char *, Plain> plain[] = {
            {"restart", &ZKConnection::restart},
            {"poweroff", &ZKConnection::poweroff},
            {"clear_lcd", &ZKConnection::clear_lcd},
            {"clear_data", &ZKConnection::clear_data},
            {"verify_user", &ZKConnection::verify_user},
            {"refresh_data", &ZKConnection::refresh_data},
            {"cancel_capture", &ZKConnection::cancel_capture},
            {"clear_attendance", &ZKConnection::clear_attendance},
        };
        for (const auto &[key, method] : plain)
            if (name == QLatin1String(key))
                op = [method = method](ZKConnection &c) { return (c.*method)(); };
    }

    const bool write = name == QLatin1String("clear_data") || name == QLatin1String("clear_attendance")
                       || name == QLatin1String("delete_user_template");
    const bool accepted = device_connection(device_, write, op, timeout_);
    if (!accepted)
        throw OperationalError(kRefused);
    return QStringLiteral("عملیات انجام شد");
}

std::vector<Json> DeviceService::fingerprints(qint64 uid, std::optional<QString> expected_user_id)
{
    return device_connection(
        device_, false,
        [&](ZKConnection &conn) {
            check_person(conn, uid, expected_user_id);
            std::vector<Json> out;
            for (const Finger &f : conn.get_templates()) {
                if (f.uid != uid)
                    continue;
                Json summary = Json::object();
                summary["fid"] = f.fid;
                summary["size"] = f.size();
                summary["valid"] = f.valid;
                out.push_back(std::move(summary));
            }
            return out;
        },
        timeout_);
}

QString DeviceService::delete_fingerprint(qint64 uid, qint64 fid, std::optional<QString> expected_user_id)
{
    device_connection(
        device_, true,
        [&](ZKConnection &conn) {
            check_person(conn, uid, expected_user_id);
            if (!conn.delete_user_template(as_int(uid), as_int(fid)))
                throw OperationalError(kFingerDeleteRefused);
        },
        timeout_);
    return QStringLiteral("اثر انگشت حذف شد");
}

QString DeviceService::enroll(qint64 uid, qint64 fid, std::optional<QString> expected_user_id)
{
    // A read scope: the terminal must stay in service to capture a finger.
    device_connection(
        device_, false,
        [&](ZKConnection &conn) {
            check_person(conn, uid, expected_user_id);
            const std::optional<QByteArray> before = saved_template(conn, uid, fid);

            bool enrolled = false;
            std::exception_ptr enroll_failure;
            try {
                enrolled = conn.enroll_user(as_int(uid), as_int(fid));
            } catch (...) {
                enroll_failure = std::current_exception();
            }
            // Back to normal verification whatever the capture did; both are always sent.
            std::exception_ptr cleanup_failure;
            for (auto step : {&ZKConnection::cancel_capture, &ZKConnection::verify_user}) {
                try {
                    (conn.*step)();
                } catch (...) {
                    if (!cleanup_failure)
                        cleanup_failure = std::current_exception();
                }
            }
            if (enroll_failure)
                std::rethrow_exception(enroll_failure);
            if (cleanup_failure)
                std::rethrow_exception(cleanup_failure);
            if (enrolled)
                return;

            // Some terminals report a failed capture although they stored the finger: a new, different
            // valid template for it counts as success.
            check_person(conn, uid, expected_user_id);
            const std::optional<QByteArray> after = saved_template(conn, uid, fid);
            if (!after || (before && *before == *after))
                throw OperationalError(kEnrollIncomplete);
        },
        timeout_);
    return QStringLiteral("اثر انگشت ثبت شد");
}

} // namespace movra
