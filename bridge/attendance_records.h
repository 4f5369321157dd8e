#pragma once
// Reading a terminal's punches as Punch values (punch.h), whose to_json() is the AttendanceRecord.
#include "bridge/punch.h"
#include "core/json_io.h"
#include "zk/zk.h"

#include <QString>
#include <vector>

namespace movra {

// The punch as an attendance record of the entry's terminal. An empty serial number is the
// ValidationError "شماره سریال دستگاه دریافت نشده است".
Punch attendance_dict(const Attendance &punch, const Json &entry, const QString &serial_number);

// The terminal's whole attendance log, in the order read. AK3750 platforms are read with the
// buffered reader (whose failures give an empty list), every other terminal with the client's own
// read. `config` is accepted for the callers' sake; the reader needs nothing from it.
// `skipped`, when given, receives the number of punches the read left out for an impossible date;
// whoever clears the log after the read must not clear those.
std::vector<Punch> read_attendance_records(ZKConnection &conn, const Json &entry, const Json &config = Json::object(),
                                           int *skipped = nullptr);

} // namespace movra
