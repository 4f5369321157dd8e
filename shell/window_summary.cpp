#include "shell/window_summary.h"

#include "core/app_config.h"
#include "core/persian_digits.h"
#include "ui/jalali_date.h"

namespace movra {

SummaryFigures summary_figures(const AppConfig &config, bool periodic_running)
{
    const Json &devices = config.devices();
    long long enabled = 0;
    for (const Json &entry : devices)
        enabled += DeviceEntry(entry).syncs() ? 1 : 0;
    return {persian_digits(static_cast<long long>(devices.size())), persian_digits(enabled),
            periodic_running ? QStringLiteral("در حال اجرا") : QStringLiteral("متوقف")};
}

LogSecrets log_secrets(const AppConfig &config)
{
    LogSecrets secrets;
    secrets.token = config.token();
    for (const Json &entry : config.devices())
        if (entry.is_object() && entry.contains("password") && !entry["password"].is_null())
            secrets.keys << (entry["password"].is_string() ? json_text(entry, "password")
                                                           : QString::fromStdString(entry["password"].dump()));
    return secrets;
}

QString tray_tooltip(const QString &result, const QDateTime &ended)
{
    QString text = QStringLiteral("نرمافزار Movra");
    if (!result.isEmpty() && ended.isValid())
        text += QStringLiteral("\nآخرین همگامسازی: ")
                + jalali_timestamp(ended.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))) + QLatin1Char('\n') + result;
    return text;
}

bool is_sync_outcome(const QString &status)
{
    return status.startsWith(QStringLiteral("همگامسازی موفق")) || status.startsWith(QStringLiteral("همگامسازی با خطا"));
}

} // namespace movra
