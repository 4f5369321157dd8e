#include "workspace/personnel_rows.h"

namespace movra {

QStringList personnel_cells(const Person &person)
{
    const bool admin = person.privilege == 14;
    return {QString::number(person.uid),
            person.user_id,
            person.name,
            admin ? QStringLiteral("مدیر") : QStringLiteral("عادی"),
            QString::number(person.card),
            person.group_id};
}

bool personnel_matches(const Person &person, const QString &search)
{
    const QString query = search.toCaseFolded();
    if (query.isEmpty())
        return true;
    const QString text = person.name + QLatin1Char(' ') + person.user_id;
    return text.toCaseFolded().contains(query);
}

std::vector<Punch> person_punches(const std::vector<Punch> &records, const QString &code, const QString &from,
                                  const QString &to)
{
    std::vector<Punch> kept;
    for (const Punch &record : records) {
        if (record.user_id != code)
            continue;
        // Days in yyyy-MM-dd form sort as text in calendar order. Cutting off the time keeps
        // punches from any hour of the `to` day.
        const QString day = record.timestamp.left(10);
        if ((!from.isEmpty() && day < from) || (!to.isEmpty() && day > to))
            continue;
        kept.push_back(record);
    }
    return kept;
}

} // namespace movra
