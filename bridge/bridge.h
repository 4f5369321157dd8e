#pragma once
// Terminal access: scoped, locked device connections, the attendance and personnel records, the
// operations on one terminal (DeviceService) and the backup document.
#include "bridge/attendance_records.h"
#include "bridge/backup.h"
#include "bridge/device_connection.h"
#include "bridge/device_service.h"
#include "bridge/personnel.h"
