#pragma once
// BackupDocument: a full backup of one terminal as DeviceService::backup() makes it. Its file is
// "movra-bridge-backup" version 1 (backup.h reads and writes the file; a file read back stays Json
// until DeviceService::restore() has checked it against the target terminal).
//
// to_json() gives the members in this order:
//   format       always "movra-bridge-backup"
//   version      always 1
//   created_at   local time of the backup, yyyy-MM-ddTHH:mm:ss[.ffffff] (backup_timestamp)
//   serial       the terminal's serial number
//   fp_version   the terminal's fingerprint algorithm version, as the client reports it
//   users        every person in the listed form with password (Person::to_json), terminal order;
//                the passwords are there because a restore writes them back
//   templates    every fingerprint template in the terminal client's form (Finger::json_pack)
//   attendance   the whole log as attendance records (Punch::to_json)
//
// for_person() cuts a document down to one person for a copy to another terminal: the persons
// whose uid and personnel code (as text) are both the given ones, every template of that uid,
// and no attendance; everything else stays as it was. None left is the ValidationError
// "هویت پرسنل تغییر کرده است؛ فهرست را تازه کنید": the person on the source is no longer the
// one the operator chose.
#include "core/json_io.h"
#include "person.h"
#include "punch.h"
#include "zk/zk.h"

#include <QList>
#include <QString>
#include <vector>

namespace movra {

constexpr const char *backup_format = "movra-bridge-backup";
constexpr int backup_version = 1;

struct BackupDocument {
    QString created_at;
    QString serial;
    QString fp_version;
    std::vector<Person> users;
    QList<Finger> templates;
    std::vector<Punch> attendance;

    Json to_json() const;
    BackupDocument for_person(qint64 uid, const QString &user_id) const;
};

} // namespace movra
