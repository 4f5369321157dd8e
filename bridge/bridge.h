#pragma once
// Terminal access and the cloud client: scoped, locked device connections, the attendance and
// personnel records, the operations on one terminal (DeviceService), the backup document, the
// buffered attendance reader, the personnel exchange with the cloud and CloudClient.
#include "bridge/attendance_records.h"
#include "bridge/backup.h"
#include "bridge/buffered_attendance.h"
#include "bridge/cloud_client.h"
#include "bridge/device_connection.h"
#include "bridge/device_service.h"
#include "bridge/personnel.h"
#include "bridge/personnel_exchange.h"
