#include "punch.h"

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
    record["serial_number"] = to_std(serial_number.value_or(QString()));
    record["device_ip"] = to_std(device_ip);
    record["device_name"] = to_std(device_name);
    return record;
}

Json Punch::to_sync_json() const
{
    Json record = Json::object();
    record["user_id"] = to_std(user_id);
    record["timestamp"] = to_std(timestamp);
    record["status"] = status;
    record["punch"] = punch;
    record["device_ip"] = to_std(device_ip);
    record["device_name"] = to_std(device_name);
    record["serial_number"] = serial_number ? Json(to_std(*serial_number)) : Json(nullptr);
    return record;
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
