#include "bridge/personnel_exchange.h"

#include "bridge/cloud_client.h"
#include "bridge/device_connection.h"
#include "bridge/free_uid.h"
#include "bridge/personnel.h"
#include "core/errors.h"

#include <QMap>
#include <QSet>
#include <vector>

namespace movra {

namespace {

struct TerminalList {
    QString serial;
    // Starts as an array so that a terminal without persons is reported as [] and not as null.
    Json users = Json::array();
};

// One read connection: the serial number and every person without secrets.
TerminalList read_terminal_list(DeviceService &service)
{
    return device_connection(
        service.device(), false,
        [](ZKConnection &conn) {
            TerminalList out;
            out.serial = conn.get_serialnumber();
            for (const User &u : conn.get_users())
                out.users.push_back(Person::from_user(u).to_json(false)); // the list leaves the building
            return out;
        },
        service.timeout());
}

QString read_serial(DeviceService &service)
{
    return device_connection(
        service.device(), false, [](ZKConnection &conn) { return conn.get_serialnumber(); }, service.timeout());
}

Json send_users(const CloudClient &client, const TerminalList &list)
{
    return client.post(QStringLiteral("sendUsers"), Json{{"serial", to_std(list.serial)}, {"users", list.users}});
}

Json get_users(const CloudClient &client, const QString &serial)
{
    return client.post(QStringLiteral("getUsers"), Json{{"serial", to_std(serial)}});
}

// A member as text: strings as they are, numbers in decimal, null or absent empty.
const QString invalid_users_answer = QStringLiteral("فهرست پرسنل پاسخ سرور معتبر نیست");

} // namespace

Json upload_users(DeviceService &service)
{
    const CloudClient client = CloudClient::from_config(service.config());
    const TerminalList list = read_terminal_list(service);
    return send_users(client, list);
}

Json cloud_catalog(DeviceService &service)
{
    const CloudClient client = CloudClient::from_config(service.config());
    const QString serial = read_serial(service);
    return get_users(client, serial);
}

Json prepare_person_import(DeviceService &service, const QString &personnel_code)
{
    const CloudClient client = CloudClient::from_config(service.config());
    const Json answer = client.post(QStringLiteral("checkPerson"), Json{{"personnel_code", to_std(personnel_code)}});
    // A missing `exists` becomes null. Json compares type as well as value, so null, 1 or "true"
    // equals neither boolean and ends as an unclear answer; only a real false goes on to read the
    // terminal's serial.
    const Json exists = answer.contains("exists") ? answer.at("exists") : Json();
    if (exists == Json(true))
        throw ValidationError(QStringLiteral("این پرسنل در سرور وجود دارد"));
    if (exists != Json(false))
        throw OperationalError(QStringLiteral("پاسخ استعلام پرسنل از سرور معتبر نیست"));
    return cloud_catalog(service);
}

QString import_cloud_person(DeviceService &service, const Json &data)
{
    if (!data.is_object())
        throw ValidationError(QStringLiteral("اطلاعات ثبت پرسنل معتبر نیست"));
    const CloudClient client = CloudClient::from_config(service.config());
    const TerminalList list = read_terminal_list(service);
    // The cloud learns the terminal's current persons before the registration.
    send_users(client, list);
    Json fields = data;
    // Set after the copy, so a `serial` in the caller's data is replaced by the one just read from
    // the terminal.
    fields["serial"] = to_std(list.serial);
    const Json answer = client.post(QStringLiteral("importPerson"), fields, 200);
    // The flag is optional: only a boolean true is a refusal, and an answer without it counts as
    // registered.
    if (answer.contains("already_exists") && answer.at("already_exists") == Json(true))
        throw ValidationError(QStringLiteral("این پرسنل در سرور وجود دارد"));
    return QStringLiteral("پرسنل با موفقیت در سرور ثبت شد");
}

Json preview_cloud_users(DeviceService &service)
{
    const CloudClient client = CloudClient::from_config(service.config());
    struct Read {
        QString serial;
        int packet_size = 72;
    };
    const Read read = device_connection(
        service.device(), false,
        [](ZKConnection &conn) {
            Read r;
            r.serial = conn.get_serialnumber();
            r.packet_size = conn.user_packet_size();
            return r;
        },
        service.timeout());

    const Json answer = get_users(client, read.serial);
    if (!answer.contains("users") || !answer.at("users").is_array())
        throw OperationalError(invalid_users_answer);
    const QString encoding = service.encoding();
    Json out = Json::array();
    for (const Json &person : answer.at("users")) {
        if (!person.is_object())
            throw OperationalError(invalid_users_answer);
        Json copy = person;
        copy["device_name"] = to_std(device_name(member_text(person, "name"), read.packet_size, encoding));
        out.push_back(copy);
    }
    return out;
}

QString apply_cloud_users(DeviceService &service, const Json &users, const ProgressSink &progress,
                          const CancelToken &cancel)
{
    bool cancelled = false;
    qint64 planned_total = 0;
    if (!users.is_array())
        throw ValidationError(QStringLiteral("فهرست پرسنل انتخابشده معتبر نیست"));
    const QString encoding = service.encoding();
    const int count = device_connection(
        service.device(), true,
        [&](ZKConnection &conn) {
            QMap<QString, Person> by_code;
            FreeUids free_uids;
            for (const User &u : conn.get_users()) {
                by_code.insert(u.user_id, Person::from_user(u));
                free_uids.take(u.uid);
            }
            const int size = conn.user_packet_size();

            std::vector<Person> plans;
            QSet<QString> codes;
            bool duplicate = false;
            for (const Json &person : users) {
                if (!person.is_object())
                    throw ValidationError(QStringLiteral("فهرست پرسنل انتخابشده معتبر نیست"));
                // The code as the terminal holds it (trimmed; canonical digits on short records), so
                // another spelling finds its person instead of writing a second one with that code.
                const QString code = terminal_code(member_text(person, "user_id"), size, encoding);
                Person record;
                if (by_code.contains(code))
                    record = by_code.value(code);
                else
                    record.user_id = code;
                if (record.uid == 0)
                    record.uid = free_uids.next();
                const QString name = device_name(member_text(person, "name"), size, encoding);
                record.name = name;
                if (person.contains("device_name") && member_text(person, "device_name") != name)
                    throw ValidationError(
                        QStringLiteral("ظرفیت نام دستگاه تغییر کرده است؛ پیشنمایش پرسنل را دوباره دریافت کنید"));
                plans.push_back(validate_user(record.to_json(), size, encoding));
                const QString planned = plans.back().user_id;
                duplicate = duplicate || codes.contains(planned);
                codes.insert(planned);
            }
            if (duplicate)
                throw ValidationError(QStringLiteral("کد پرسنلی تکراری در پاسخ سرور"));
            planned_total = qint64(plans.size());
            int written = 0;
            for (const Person &plan : plans) {
                if (cancel.cancelled()) {
                    cancelled = true;
                    break;
                }
                if (progress)
                    progress(Progress{written, planned_total, QStringLiteral("ذخیره پرسنل سرور روی دستگاه"),
                                      QStringLiteral("پرسنل")});
                plan.write_to(conn, size);
                ++written;
            }
            return written;
        },
        service.timeout());
    if (cancelled)
        return QStringLiteral("دریافت از سرور لغو شد؛ %1 از %2 پرسنل روی دستگاه ذخیره شد")
            .arg(persian_count(count), persian_count(planned_total));
    return QStringLiteral("%1 پرسنل از سرور روی دستگاه ذخیره شد").arg(persian_count(count));
}

} // namespace movra
