#pragma once
// The cloud's commands carried out on one terminal. Every action checks first and writes after,
// reports the terminal's new personnel list to the cloud where it changed it, and never clears
// attendance that has not been sent.
#include "bridge/cloud_client.h"
#include "bridge/device_service.h"
#include "bridge/punch.h"
#include "core/json_io.h"

#include <QString>
#include <vector>

namespace movra {

// Largest number of records in one sendBufferedAtt request.
constexpr int send_records_chunk = 500;

// Runs one cloud command and returns its result message. A ValidationError means the command was
// refused as given ("failed"); any other failure leaves the terminal's state uncertain.
QString execute(DeviceService &service, const QString &action, const Json &payload);

// create_users / update_users in one write connection; every check before the first write.
// `action` "update_users" updates, anything else creates.
QString save_cloud_batch(DeviceService &service, const QString &action, const Json &payload);

// Sends attendance records (a JSON array of AttendanceRecord maps, or punches in that form) in
// chunks of 500, grouped by personnel code. Every record is checked before the first request.
QString send_records(const CloudClient &client, const Json &records);
QString send_records(const CloudClient &client, const std::vector<Punch> &records);

// The `attendance` command's filter on the cloud's raw payload: personnel_codes (texts), from and
// to (yyyy-MM-dd, inclusive).
bool attendance_selected(const Punch &record, const Json &payload);


} // namespace movra
