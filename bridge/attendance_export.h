#pragma once
// Attendance for office software: an Excel workbook (.xlsx, right-to-left sheet, real date cells,
// codes and names as text) and a CSV file (UTF-8 with byte-order mark so that Excel reads
// Persian, CR LF, RFC 4180 quoting). Both have the same columns, in this order:
// personnel code, name, Jalali date, time, Gregorian date, verification method, attendance state,
// terminal name, terminal serial.
#include "bridge/person.h"
#include "bridge/punch.h"
#include "core/json_io.h"
#include "core/progress.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

namespace movra {

// Personnel code → name, from a terminal's personnel list (the first person of a code names it).
using PersonnelNames = QHash<QString, QString>;
PersonnelNames personnel_names(const std::vector<Person> &persons);

QStringList attendance_export_headers();

// The Persian label of a punch's verification method (`status`), compared as text; any other
// value is shown as the number itself.
QString verification_method_text(const Json &status);
// The Persian label of a punch's attendance state (`punch`); any other value as the number itself.
QString attendance_state_text(const Json &punch);

// One punch as the nine cells of an export row, in column order. The Jalali date is yyyy/MM/dd in
// Persian digits, the Gregorian date yyyy-MM-dd; a timestamp that is not a date leaves both dates
// and the time empty except the Gregorian column, which keeps the text as received.
QStringList attendance_export_row(const Punch &record, const PersonnelNames &names);

// A cell that a spreadsheet would run as a formula (starting with = + - @, tab or CR) gets a
// leading apostrophe, so it is shown as the text it is.
QString csv_safe_cell(const QString &cell);
// The whole CSV file: BOM, header line, one line per record, CR LF after every line.
QByteArray attendance_csv(const std::vector<Punch> &records, const PersonnelNames &names);

// Write the file whole (temporary file, then rename). OperationalError with a Persian message
// when it cannot be written; an existing file is then left as it was. `progress` hears the rows
// written; a cancel (OperationCancelled) between rows writes no file.
void write_attendance_csv(const QString &path, const std::vector<Punch> &records, const PersonnelNames &names,
                          const ProgressSink &progress = {}, const CancelToken &cancel = {});
void write_attendance_xlsx(const QString &path, const std::vector<Punch> &records, const PersonnelNames &names,
                           const ProgressSink &progress = {}, const CancelToken &cancel = {});

} // namespace movra
