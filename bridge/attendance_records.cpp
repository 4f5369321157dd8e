/*
 * Reads a connected terminal's attendance log and turns it into Punch records. The platform text
 * picks one of two readers, and every punch read then goes through attendance_dict, which joins it
 * with the terminal's entry and serial number.
 */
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
    // An empty serial is refused only in attendance_dict, so a terminal without one still returns
    // an empty list when its log holds no punches.
    const QString serial = conn.get_serialnumber();
    QString platform;
    try {
        platform = conn.get_platform();
    } catch (const std::exception &) {
        platform.clear(); // an unknown platform is read the ordinary way
    }
    int left_out = 0;
    QList<Attendance> punches;
    if (platform.contains(QLatin1String("AK3750"))) {
        punches = get_attendance_ak3750(conn, entry, {}, nullptr, &left_out);
    } else {
        punches = conn.get_attendance_strict();
        left_out = conn.skipped_attendance;
    }
    // Set before the conversion, so the caller has the count even if attendance_dict throws.
    if (skipped)
        *skipped = left_out;
    std::vector<Punch> records;
    records.reserve(size_t(punches.size()));
    for (const Attendance &punch : punches)
        records.push_back(attendance_dict(punch, entry, serial));
    return records;
}

} // namespace movra
