#pragma once
// Terminals and the cloud give times as wall-clock readings without a zone, read in this
// computer's zone. A reading that a daylight-saving change skips here keeps its wall-clock value,
// as UTC, instead of being moved by an hour or dropped: a terminal is set to, and a punch is sent
// with, the time its text names.
#include <QDate>
#include <QDateTime>
#include <QTime>

namespace movra {

// A valid date and time as this computer's local time, or, where that reading does not exist here,
// the same date and time as UTC.
QDateTime local_wall_clock(const QDate &date, const QTime &time);

} // namespace movra
