#pragma once
// The personnel list's model: what a person's row shows, which rows the search keeps, and
// which punches of a terminal's log belong to one person within a day range. Plain
// functions over the records, so the page only fills and hides rows.
#include "bridge/person.h"
#include "bridge/punch.h"
#include "core/json_io.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace movra {

// The six text cells of a person's row: device id, personnel code, name, access
// ("مدیر" for privilege 14, otherwise "عادی"), card and group.
QStringList personnel_cells(const Person &person);

// The search: the case-folded text within "{name} {personnel code}"; an empty text keeps
// every person.
bool personnel_matches(const Person &person, const QString &search);

// The punches of `records` with this personnel code (compared as text) whose day lies within
// `from` to `to` (yyyy-MM-dd, both included; an empty bound is open), in log order.
std::vector<Punch> person_punches(const std::vector<Punch> &records, const QString &code, const QString &from,
                                  const QString &to);

} // namespace movra
