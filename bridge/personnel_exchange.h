#pragma once
// Moving personnel between a terminal and the cloud. These are operations of DeviceService in
// spirit; they live here as free functions over a service so that the service class stays about
// the terminal alone.
//
// Every cloud call goes through a CloudClient made from the service's configuration. The
// terminal's serial number is always read from the terminal itself, and the terminal connection
// is closed before the cloud is contacted, so the terminal is never held while a request is in
// flight. No list sent to the cloud carries a `password` member.
#include "bridge/device_service.h"
#include "core/json_io.h"

#include <QString>

namespace movra {

// Reports the terminal's persons (without secrets) to the cloud (`sendUsers`); returns the answer.
Json upload_users(DeviceService &service);

// The cloud's catalogue for the terminal: the whole `getUsers` answer (`users`, `shifts`).
Json cloud_catalog(DeviceService &service);

// Asks the cloud whether `personnel_code` is registered; when it is not, returns cloud_catalog so
// the caller can offer the shifts. Registered: ValidationError; an unclear answer: OperationalError.
Json prepare_person_import(DeviceService &service, const QString &personnel_code);

// Sends the terminal's list, then registers one person (`importPerson`, status 200 required)
// with the caller's registration fields and the terminal's serial.
QString import_cloud_person(DeviceService &service, const Json &data);

// The cloud's persons for the terminal, each a copy with `device_name`: the name exactly as it
// would be stored on this terminal. Returns a JSON array.
Json preview_cloud_users(DeviceService &service);

// Stores the given (previewed) cloud persons on the terminal in one write connection. Every check
// comes before the first write, so a refusal writes nobody. A person already on the terminal only
// gets the new name; new persons get the lowest free uids in the order given.
// `progress` hears the persons written; a cancel is taken between persons and the result says how
// many were written.
QString apply_cloud_users(DeviceService &service, const Json &users, const ProgressSink &progress = {},
                          const CancelToken &cancel = {});

} // namespace movra
