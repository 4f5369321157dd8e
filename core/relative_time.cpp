#include "core/relative_time.h"

#include "core/progress.h"

namespace movra {

QString time_ago_text(const QDateTime &then, const QDateTime &now)
{
    if (!then.isValid() || !now.isValid())
        return QString();
    const qint64 seconds = then.secsTo(now);
    if (seconds < 60)
        return QStringLiteral("همین حالا");
    // Integer division drops the remainder: 3599 seconds give 59 minutes, 7199 give 1 hour.
    if (seconds < 3600)
        return QStringLiteral("%1 دقیقه پیش").arg(persian_count(seconds / 60));
    if (seconds < 86400)
        return QStringLiteral("%1 ساعت پیش").arg(persian_count(seconds / 3600));
    return QStringLiteral("%1 روز پیش").arg(persian_count(seconds / 86400));
}

} // namespace movra
