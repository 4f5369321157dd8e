/*
 * Turns one attendance entry of a terminal into a Punch and writes it as JSON in two forms. The
 * sync form is described once, by sync_members and sync_value(), and two writers walk that table:
 * to_sync_json() builds a Json object, for_terminal() builds text pieces in which the terminal's
 * own values are already escaped. A change to the table or to sync_value() therefore reaches both.
 */
#include "bridge/punch.h"

namespace movra {

Punch Punch::from_terminal(const Attendance &punch, const DeviceEntry &entry,
                           const std::optional<QString> &serial_number)
{
    Punch p;
    p.user_id = punch.user_id;
    p.timestamp = punch.timestamp.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    p.status = punch.status;
    p.punch = punch.punch;
    p.serial_number = serial_number;
    p.device_ip = entry.address();
    p.device_name = entry.name();
    return p;
}

Json Punch::to_json() const
{
    Json record = Json::object();
    record["user_id"] = to_std(user_id);
    record["timestamp"] = to_std(timestamp);
    record["status"] = status;
    record["punch"] = punch;
    // A missing serial becomes an empty text here, while the sync record writes null for it.
    record["serial_number"] = to_std(serial_number.value_or(QString()));
    record["device_ip"] = to_std(device_ip);
    record["device_name"] = to_std(device_name);
    return record;
}

namespace {

enum class Member { user_id, timestamp, status, punch, device_ip, device_name, serial_number };

// The sync record's members in their order: the one statement of it, for both of its writers.
constexpr std::pair<Member, const char *> sync_members[] = {
    {Member::user_id, "user_id"},
    {Member::timestamp, "timestamp"},
    {Member::status, "status"},
    {Member::punch, "punch"},
    {Member::device_ip, "device_ip"},
    {Member::device_name, "device_name"},
    {Member::serial_number, "serial_number"},
};

Json sync_value(const Punch &p, Member member)
{
    switch (member) {
    case Member::user_id:
        return to_std(p.user_id);
    case Member::timestamp:
        return to_std(p.timestamp);
    case Member::status:
        return p.status;
    case Member::punch:
        return p.punch;
    case Member::device_ip:
        return to_std(p.device_ip);
    case Member::device_name:
        return to_std(p.device_name);
    case Member::serial_number:
        return p.serial_number ? Json(to_std(*p.serial_number)) : Json(nullptr);
    }
    return Json();
}

// As the compact dump writes it, so the fixed text escapes exactly as the document would.
std::string compact_text(const Json &value)
{
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

Json Punch::to_sync_json() const
{
    Json record = Json::object();
    for (const auto &[member, name] : sync_members)
        record[name] = sync_value(*this, member);
    return record;
}

SyncRecordLayout SyncRecordLayout::for_terminal(const QString &device_ip, const QString &device_name,
                                                const std::optional<QString> &serial_number)
{
    Punch fixed;
    fixed.device_ip = device_ip;
    fixed.device_name = device_name;
    fixed.serial_number = serial_number;

    SyncRecordLayout layout;
    std::string text = "{";
    bool first = true;
    auto value_follows = [&](Value value) {
        layout.pieces.push_back(Piece{std::move(text), value});
        // A moved-from string has no specified content, so it is cleared before the next piece is
        // collected.
        text.clear();
    };
    // The walk yields five pieces. The first is {"user_id": and the second is ,"timestamp":" while
    // the last runs from ,"device_ip": to the closing brace, since no per-punch value interrupts
    // the terminal's members.
    for (const auto &[member, name] : sync_members) {
        if (!first)
            text += ',';
        first = false;
        text += compact_text(Json(name));
        text += ':';
        switch (member) {
        case Member::user_id:
            value_follows(Value::user_id);
            break;
        case Member::timestamp:
            // The time text holds only digits, hyphens, colons and a space, none of which JSON
            // escapes, so bare quotes around it are enough.
            text += '"';
            value_follows(Value::timestamp);
            text = "\"";
            break;
        case Member::status:
            value_follows(Value::status);
            break;
        case Member::punch:
            value_follows(Value::punch);
            break;
        default:
            // Only the terminal's members may land here: fixed leaves the others at their
            // defaults, so a new per-punch member without its own case would be written with that
            // default in each record.
            text += compact_text(sync_value(fixed, member));
            break;
        }
    }
    text += '}';
    value_follows(Value::none);
    return layout;
}

size_t SyncRecordLayout::fixed_size() const
{
    size_t size = 0;
    for (const Piece &piece : pieces)
        size += piece.text.size();
    return size;
}

std::vector<Json> to_records(const std::vector<Punch> &punches)
{
    std::vector<Json> out;
    out.reserve(punches.size());
    for (const Punch &p : punches)
        out.push_back(p.to_json());
    return out;
}

} // namespace movra
