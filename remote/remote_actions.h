#pragma once
// The cloud's commands carried out on one terminal. Every action checks first and writes after,
// reports the terminal's new personnel list to the cloud where it changed it, and never clears
// attendance that has not been sent.
#include "bridge/device_service.h"
#include "bridge/punch.h"
#include "core/json_io.h"

#include <QString>

namespace movra {

// Runs one cloud command and returns its result message. A ValidationError means the command was
// refused as given ("failed"); any other failure leaves the terminal's state uncertain.
QString execute(DeviceService &service, const QString &action, const Json &payload);

// create_users / update_users in one write connection; every check before the first write.
// `action` "update_users" updates, anything else creates.
QString save_cloud_batch(DeviceService &service, const QString &action, const Json &payload);

// The `attendance` command's filter on the cloud's raw payload: personnel_codes (texts), from and
// to (yyyy-MM-dd, inclusive).
bool attendance_selected(const Punch &record, const Json &payload);

} // namespace movra
