#pragma once
// Person: one person as a terminal stores them (the PersonnelRecord). A person that is listed,
// backed up or written comes from one of two makers:
//   Person::from_user   a terminal user, copied as the terminal client reports it (nothing checked);
//   validate_user       (personnel.h) raw input from the operator, a file or the cloud, checked
//                       against the target terminal's rules. Raw input stays Json until then; what
//                       may be written to a terminal is decided there alone.
//
// Its JSON forms, each in one member order:
//   to_json(secrets)    the listed form: uid, user_id, name, privilege, group_id, card, then
//                       password only with `secrets` (the workspace's list, backup files, the base
//                       record of an update). Every list sent to the cloud is made without secrets.
//   to_written_json()   the validated form: uid, user_id, name, password, privilege, group_id, card,
//                       the order in which set_user takes them.
// `user_id` (the personnel code) is always text, and codes are compared as text; `password` is the
// only secret member.
#include "core/json_io.h"
#include "zk/zk.h"

#include <QString>
#include <vector>

namespace movra {

struct Person {
    qint64 uid = 0;
    QString user_id;
    QString name;
    QString password;
    qint64 privilege = 0;
    QString group_id;
    qint64 card = 0;

    static Person from_user(const User &user);

    Json to_json(bool secrets = true) const;
    Json to_written_json() const;

    // The person as the terminal client's user object, carrying the terminal's encoding. Meant for
    // a validated person. Short (28-byte) records hold the code and the group as numbers, so there
    // Persian and Arabic-Indic digits are written by their value.
    User to_user(const QString &encoding, int packet_size = 72) const;
    // set_user with the seven fields, in the same wire form as to_user.
    void write_to(ZKConnection &conn, int packet_size) const;
};

// Listed forms of a whole list, in its order.
std::vector<Json> to_records(const std::vector<Person> &persons, bool secrets = true);

} // namespace movra
