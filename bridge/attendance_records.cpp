#include "attendance_records.h"

#include "buffered_attendance.h"
#include "core/app_config.h"
#include "core/errors.h"

namespace movra {

Punch attendance_dict(const Attendance &punch, const Json &entry, const QString &serial_number)
{
    if (serial_number.isEmpty())
        throw ValidationError(QStringLiteral("شماره سریال دستگاه دریافت نشده است"));
    return Punch::from_terminal(punch, DeviceEntry(entry), serial_number);
}

std::vector<Punch> read_attendance_records(ZKConnection &conn, const Json &entry, const Json &config, int *skipped)
{
    Q_UNUSED(config);
    if (skipped)
        *skipped = 0;
    const QString serial = conn.get_serialnumber();
    QString platform;
    try {
        platform = conn.get_platform();
    } catch (const std::exception &) {
        platform.clear(); // an unknown platform is read the ordinary way
    }
    int left_out = 0;
    AttendanceLog punches;
    if (platform.contains(QLatin1String("AK3750"))) {
        punches = get_attendance_ak3750_log(conn, entry, {}, nullptr, &left_out);
    } else {
        punches = conn.get_attendance_log();
        left_out = conn.skipped_attendance;
    }
    if (skipped)
        *skipped = left_out;
    if (punches.empty())
        return {};
    // Built from the compact log: each record's time is its text, written from the packed fields
    // (no QDateTime per record); the code and the entry's texts are shared.
    Punch fixed = attendance_dict(Attendance(), entry, serial);
    std::vector<Punch> records(size_t(punches.size()), fixed);
    for (int i = 0; i < punches.size(); ++i) {
        Punch &p = records[size_t(i)];
        const AttendanceLog::Record &r = punches.record(i);
        p.user_id = punches.user_id(i);
        p.timestamp = punches.timestamp_text(i);
        p.status = r.status;
        p.punch = r.punch;
    }
    return records;
}

} // namespace movra
