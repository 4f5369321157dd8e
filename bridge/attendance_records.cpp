#include "bridge/attendance_records.h"

#include "bridge/buffered_attendance.h"
#include "core/app_config.h"
#include "core/errors.h"
#include "zk/zk_codec.h"

#include <algorithm>

namespace movra {

namespace {

// A packed time as yyyy-MM-dd HH:mm:ss (AttendanceLog::timestamp_text), the date part worked out
// once per day: punches of one day mostly follow each other.
class TimeTexts {
public:
    QString text(quint32 packed)
    {
        const quint32 day = packed / 86400u;
        if (day != day_) {
            const auto [y, m, d] = zkwire::packed_date(day);
            put(date_, y, 4);
            date_[4] = QLatin1Char('-');
            put(date_ + 5, m, 2);
            date_[7] = QLatin1Char('-');
            put(date_ + 8, d, 2);
            date_[10] = QLatin1Char(' ');
            day_ = day;
        }
        const int second = int(packed % 86400u);
        QString out(19, Qt::Uninitialized);
        QChar *c = out.data();
        std::copy(date_, date_ + 11, c);
        put(c + 11, second / 3600, 2);
        c[13] = QLatin1Char(':');
        put(c + 14, second / 60 % 60, 2);
        c[16] = QLatin1Char(':');
        put(c + 17, second % 60, 2);
        return out;
    }

private:
    static void put(QChar *at, int value, int width)
    {
        for (int k = width - 1; k >= 0; --k, value /= 10)
            at[k] = QLatin1Char(char('0' + value % 10));
    }
    quint32 day_ = 0xFFFFFFFFu;
    QChar date_[11];
};

} // namespace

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
        punches = get_attendance_ak3750_log(conn, DeviceEntry(entry).name(), {}, nullptr, &left_out);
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
    TimeTexts times;
    for (int i = 0; i < punches.size(); ++i) {
        Punch &p = records[size_t(i)];
        const AttendanceLog::Record &r = punches.record(i);
        p.user_id = punches.user_id(i);
        p.timestamp = times.text(r.time);
        p.status = r.status;
        p.punch = r.punch;
    }
    return records;
}

} // namespace movra
