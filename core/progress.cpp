#include "core/progress.h"

#include "core/persian_digits.h"

#include <QDateTime>

namespace movra {

void register_progress_type()
{
    qRegisterMetaType<Progress>("movra::Progress");
}

QString persian_count(qint64 number)
{
    const bool negative = number < 0;
    // Digits of the magnitude; the unsigned form keeps the smallest qint64 exact.
    const quint64 magnitude = negative ? quint64(0) - quint64(number) : quint64(number);
    const QString digits = QString::number(magnitude);
    QString grouped;
    for (int i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += QChar(0x066C);
        grouped += digits.at(i);
    }
    return (negative ? QStringLiteral("-") : QString()) + persian_digits(grouped);
}

QString progress_count_text(qint64 done, qint64 total, const QString &unit)
{
    QString text = total > 0 ? QStringLiteral("%1 از %2").arg(persian_count(done), persian_count(total))
                             : persian_count(done);
    if (!unit.isEmpty())
        text += QLatin1Char(' ') + unit;
    return text;
}

int progress_percent(const Progress &progress)
{
    if (progress.total <= 0)
        return -1;
    if (progress.done <= 0)
        return 0;
    if (progress.done >= progress.total)
        return 100;
    // In floating point: done × 100 would overflow for huge counts. Below the total is below 100.
    const int percent = int(double(progress.done) * 100.0 / double(progress.total));
    return percent > 99 ? 99 : percent;
}

ThrottledProgress::ThrottledProgress(ProgressSink sink, int interval_ms, std::function<qint64()> clock_ms)
    : sink_(std::move(sink)), interval_ms_(interval_ms), clock_ms_(std::move(clock_ms))
{
    if (!clock_ms_)
        clock_ms_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

void ThrottledProgress::operator()(const Progress &progress)
{
    if (!sink_)
        return;
    const qint64 now = clock_ms_();
    const bool last = progress.total > 0 && progress.done >= progress.total;
    // A new step is always shown, however soon after the previous value it comes.
    const bool new_step = progress.step != last_step_;
    if (sent_ && !last && !new_step && now - last_ms_ < interval_ms_)
        return;
    sent_ = true;
    last_ms_ = now;
    last_step_ = progress.step;
    sink_(progress);
}

} // namespace movra
