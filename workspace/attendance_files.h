#pragma once
// The attendance exports' file choice: Excel, CSV or JSON, by the chosen file's suffix.
#include "bridge/attendance_export.h"
#include "core/json_io.h"
#include "core/progress.h"

#include <QString>
#include <vector>

namespace movra {

enum class AttendanceFileFormat { xlsx, csv, json };

// The save dialog's filter: Excel first, then CSV and JSON.
QString attendance_file_filter();
// By suffix, ignoring case; any other suffix keeps the JSON export.
AttendanceFileFormat attendance_file_format(const QString &path);
// Writes an Excel or CSV file whole (a JSON path is the caller's own export). Throws
// OperationalError when the file cannot be written, OperationCancelled on a cancel.
void write_attendance_table(const QString &path, const std::vector<Json> &records, const PersonnelNames &names,
                            const ProgressSink &progress = {}, const CancelToken &cancel = {});

} // namespace movra
