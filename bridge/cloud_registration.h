#pragma once
// The registration of one terminal person in the cloud register (`importPerson`, sent by
// import_cloud_person, which adds the terminal's `serial`). The form collects the values; body()
// checks them and gives the request fields, in this order:
//   first_name, last_name, username, nationalID, password   the texts as typed
//   start_date              the shift's start, Gregorian yyyy-MM-dd
//   personnel_code          the person's personnel code as text
//   shift_id                the chosen shift's `id`, exactly as the cloud's catalogue gave it
//   password_confirmation   the same text as password
// Refused with the ValidationError "شیفت، نام کاربری و رمز حداقل 8 کاراکتری الزامی است" when no
// shift is chosen (none, no `id`, or an `id` whose text is empty or "0"), the password is shorter
// than 8 characters, or the user name is blank.
#include "core/json_io.h"

#include <QString>

namespace movra {

struct CloudRegistration {
    QString first_name;
    QString last_name;
    QString username;
    QString national_id;
    QString password;
    QString start_date;
    // The chosen entry of the catalogue's `shifts` as received; null when none is chosen.
    Json shift;

    Json body(const QString &personnel_code) const;
};

} // namespace movra
