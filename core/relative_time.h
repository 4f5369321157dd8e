#pragma once
// "How long ago" for the status board: "همین حالا", "۵ دقیقه پیش", "۳ ساعت پیش", "۱۲ روز پیش".
#include <QDateTime>
#include <QString>

namespace movra {

// Whole units, rounded down. A time in the future (a clock set back) reads "همین حالا"; an
// invalid time gives an empty text.
QString time_ago_text(const QDateTime &then, const QDateTime &now = QDateTime::currentDateTimeUtc());

} // namespace movra
