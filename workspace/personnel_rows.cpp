#include "workspace/personnel_rows.h"

namespace movra {

QStringList personnel_cells(const Json &person)
{
    const bool admin = member_text(person, "privilege") == QLatin1String("14");
    return {member_text(person, "uid"),  member_text(person, "user_id"),
            member_text(person, "name"), admin ? QStringLiteral("مدیر") : QStringLiteral("عادی"),
            member_text(person, "card"), member_text(person, "group_id")};
}

bool personnel_matches(const Json &person, const QString &search)
{
    const QString query = search.toCaseFolded();
    if (query.isEmpty())
        return true;
    const QString text = member_text(person, "name") + QLatin1Char(' ') + member_text(person, "user_id");
    return text.toCaseFolded().contains(query);
}

std::vector<Punch> person_punches(const std::vector<Punch> &records, const QString &code, const QString &from,
                                  const QString &to)
{
    std::vector<Punch> kept;
    for (const Punch &record : records) {
        if (record.user_id != code)
            continue;
        const QString day = record.timestamp.left(10);
        if ((!from.isEmpty() && day < from) || (!to.isEmpty() && day > to))
            continue;
        kept.push_back(record);
    }
    return kept;
}

} // namespace movra
