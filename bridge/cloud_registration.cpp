/*
 * Checks the collected form values and turns them into the request object, refusing incomplete
 * input before any field is written.
 */
#include "bridge/cloud_registration.h"

#include "core/errors.h"

namespace movra {

Json CloudRegistration::body(const QString &personnel_code) const
{
    const Json shift_id = shift.is_object() ? shift.value("id", Json()) : Json();
    const QString id_text = value_text(shift_id);
    // Comparing the text catches both the number 0 and "0". The user name is trimmed for this test
    // only.
    if (id_text.isEmpty() || id_text == QLatin1String("0") || password.size() < 8 || username.trimmed().isEmpty())
        throw ValidationError(QStringLiteral("شیفت، نام کاربری و رمز حداقل 8 کاراکتری الزامی است"));
    Json values = Json::object();
    values["first_name"] = to_std(first_name);
    values["last_name"] = to_std(last_name);
    values["username"] = to_std(username);
    values["nationalID"] = to_std(national_id);
    values["password"] = to_std(password);
    values["start_date"] = to_std(start_date);
    values["personnel_code"] = to_std(personnel_code);
    // The original value, not id_text, so a numeric id stays a number.
    values["shift_id"] = shift_id;
    values["password_confirmation"] = to_std(password);
    return values;
}

} // namespace movra
