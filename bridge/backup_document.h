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
// A document read back (a file, or to_json() of another terminal's backup) is raw Json until a
// restore has checked it, in this order, every check before the first write:
//   check_form()   before any connection: `format` "movra-bridge-backup" and `version` 1, else
//                  "فرمت نسخه پشتیبان معتبر نیست"; `users` a list, else an OperationalError naming
//                  the field; `templates` a list, absent or null (none), else the template message.
//   for_restore()  against the target terminal: every person through validate_user with its record
//                  size and encoding; two persons with one personnel code or one uid
//                  "کاربران تکراری در فایل پشتیبان"; every template unpacked (Finger::json_unpack);
//                  with templates, the target's fingerprint algorithm version must equal the
//                  document's `fp_version` as text (absent never matches), else
//                  "نسخه الگوریتم اثرانگشت دستگاه مقصد متفاوت است"; a template of a uid no person
//                  has, with a finger outside 0..9, empty or too large data or a flag other than
//                  0, 1 and 3 "اثر انگشت نامعتبر یا بدون پرسنل در فایل".
//
// for_person() cuts a document down to one person for a copy to another terminal: the persons
// whose uid and personnel code (as text) are both the given ones, every template of that uid,
// and no attendance; everything else stays as it was. None left is the ValidationError
// "هویت پرسنل تغییر کرده است؛ فهرست را تازه کنید": the person on the source is no longer the
// one the operator chose.
#include "bridge/person.h"
#include "bridge/punch.h"
#include "core/json_io.h"
#include "zk/zk.h"

#include <QList>
#include <QString>
#include <functional>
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

    Json to_json() const &;
    // The same, releasing each record once converted, so a whole terminal's log is not held twice.
    Json to_json() &&;
    BackupDocument for_person(qint64 uid, const QString &user_id) const;

    // Returns the number of persons in the document.
    static size_t check_form(const Json &doc);
    // The persons and templates of a document that passed check_form; `target_fp_version` is asked
    // only when there are templates. Attendance is not read: a restore never writes it.
    static BackupDocument for_restore(const Json &doc, int packet_size, const QString &encoding,
                                      const std::function<QString()> &target_fp_version);
};

} // namespace movra
