#include "bridge/person.h"

#include "core/persian_digits.h"

namespace movra {

Person Person::from_user(const User &user)
{
    Person p;
    p.uid = user.uid;
    p.user_id = user.user_id;
    p.name = user.name;
    p.password = user.password;
    p.privilege = user.privilege;
    p.group_id = user.group_id;
    p.card = user.card;
    return p;
}

Json Person::to_json(bool secrets) const
{
    Json record = Json::object();
    record["uid"] = uid;
    record["user_id"] = to_std(user_id);
    record["name"] = to_std(name);
    record["privilege"] = privilege;
    record["group_id"] = to_std(group_id);
    record["card"] = card;
    if (secrets)
        record["password"] = to_std(password);
    return record;
}

Json Person::to_written_json() const
{
    Json record = Json::object();
    record["uid"] = uid;
    record["user_id"] = to_std(user_id);
    record["name"] = to_std(name);
    record["password"] = to_std(password);
    record["privilege"] = privilege;
    record["group_id"] = to_std(group_id);
    record["card"] = card;
    return record;
}

User Person::to_user(const QString &encoding, int packet_size) const
{
    QString code = user_id;
    QString group = group_id;
    // In a short record a code of ۱۲ becomes 12; with any other packet size the text is kept as
    // entered.
    if (packet_size == 28) {
        code = ascii_digits(code);
        group = ascii_digits(group);
    }
    // The casts check nothing, so uid, privilege and card must already fit their narrower types.
    return User(int(uid), code, name, int(privilege), group, quint32(card), password, encoding);
}

void Person::write_to(ZKConnection &conn, int packet_size) const
{
    // The connection's own encoding is used, not one chosen by the caller.
    const User u = to_user(conn.encoding(), packet_size);
    conn.set_user(u.uid, u.user_id, u.name, u.password, u.privilege, u.group_id, qint64(u.card));
}

std::vector<Json> to_records(const std::vector<Person> &persons, bool secrets)
{
    std::vector<Json> out;
    out.reserve(persons.size());
    for (const Person &p : persons)
        out.push_back(p.to_json(secrets));
    return out;
}

} // namespace movra
