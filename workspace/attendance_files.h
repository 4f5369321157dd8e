#pragma once
// The attendance exports' file choice: Excel, CSV or JSON, by the chosen file's suffix.
#include "bridge/attendance_export.h"
#include "core/json_io.h"
#include "core/progress.h"

#include <QString>
#include <vector>

namespace movra {

class DeviceService;

enum class AttendanceFileFormat { xlsx, csv, json };

// The save dialog's filter: Excel first, then CSV and JSON.
QString attendance_file_filter();
// By suffix, ignoring case; any other suffix keeps the JSON export.
AttendanceFileFormat attendance_file_format(const QString &path);
// Writes an Excel or CSV file whole (a JSON path is the caller's own export). Throws
// OperationalError when the file cannot be written, OperationCancelled on a cancel.
void write_attendance_table(const QString &path, const std::vector<Punch> &records, const PersonnelNames &names,
                            const ProgressSink &progress = {}, const CancelToken &cancel = {});

// The whole attendance log of the service's terminal as an Excel or CSV file at `path`, with
// the names of the terminal's own list; when that list cannot be read the sheet still has the
// codes and the result says why the names are missing. Returns the result text for the
// operator. Worker threads only; throws what the read or the write throws.
QString export_attendance_table(DeviceService &service, const QString &path, const ProgressSink &progress,
                                const CancelToken &cancel);

} // namespace movra
