#include "workspace/attendance_files.h"

#include "bridge/device_service.h"
#include "core/errors.h"
#include "workspace/workspace_values.h"

#include <QFileInfo>

namespace movra {

QString attendance_file_filter()
{
    return QStringLiteral("Excel (*.xlsx);;CSV (*.csv);;JSON (*.json)");
}

AttendanceFileFormat attendance_file_format(const QString &path)
{
    // Only the part after the last dot counts, so "may.old.CSV" gives "csv"; a path without a
    // suffix ends up as JSON.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("xlsx"))
        return AttendanceFileFormat::xlsx;
    if (suffix == QLatin1String("csv"))
        return AttendanceFileFormat::csv;
    return AttendanceFileFormat::json;
}

void write_attendance_table(const QString &path, const std::vector<Punch> &records, const PersonnelNames &names,
                            const ProgressSink &progress, const CancelToken &cancel)
{
    if (attendance_file_format(path) == AttendanceFileFormat::csv)
        write_attendance_csv(path, records, names, progress, cancel);
    else
        write_attendance_xlsx(path, records, names, progress, cancel);
}

QString export_attendance_table(DeviceService &service, const QString &path, const ProgressSink &progress,
                                const CancelToken &cancel)
{
    const std::vector<Punch> records = service.attendance(progress, cancel);
    PersonnelNames names;
    QString note;
    try {
        names = personnel_names(service.users());
    } catch (const Failure &f) {
        // A failed name list becomes a note on its own line of the result instead of an error, and
        // the table is written with an empty name map.
        note = QStringLiteral("\nنام پرسنل خوانده نشد: %1").arg(f.message());
    }
    write_attendance_table(path, records, names, progress, cancel);
    return saved_file_text(path) + QStringLiteral(" (%1 تردد)").arg(persian_count(qint64(records.size()))) + note;
}

} // namespace movra
