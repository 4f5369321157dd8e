#pragma once
// Attendance records sent to the cloud as they stand (sendBufferedAtt): the remote actions send
// a terminal's log with it, the personnel profile one person's punches.
#include "bridge/cloud_client.h"
#include "bridge/punch.h"
#include "core/json_io.h"

#include <QDateTime>
#include <QString>
#include <vector>

namespace movra {

// Largest number of records in one sendBufferedAtt request.
constexpr int send_records_chunk = 500;

// Sends attendance records (a JSON array of AttendanceRecord maps, or punches in that form) in chunks of 500, grouped by
// personnel code. Every record is checked before the first request.
QString send_records(const CloudClient &client, const Json &records);
QString send_records(const CloudClient &client, const std::vector<Punch> &records);

// A time as the records and the cloud write it: yyyy-MM-dd HH:mm:ss, single-digit fields also
// read, in local time. ValidationError when the value is no such text or names no real time.
QDateTime parse_timestamp(const Json &value);

} // namespace movra
