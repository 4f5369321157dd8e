/*
 * Detects a skipped local time by the result being invalid or shifted.
 */
#include "core/wall_clock.h"

namespace movra {

QDateTime local_wall_clock(const QDate &date, const QTime &time)
{
    const QDateTime local(date, time);
    return local.isValid() && local.time() == time ? local : QDateTime(date, time, Qt::UTC);
}

} // namespace movra
