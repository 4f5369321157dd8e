#include "workspace/workspace_values.h"

#include "bridge/attendance_export.h"
#include "core/plain_text.h"

#include <QDir>

namespace movra {

QString terminal_caption(const Json &entry)
{
    // The address keeps its own direction beside a Persian name.
    return QStringLiteral("%1 — %2").arg(
        DeviceEntry(entry).name(),
        ltr_isolate(DeviceEntry(entry).address() + QLatin1Char(':') + QString::number(DeviceEntry(entry).port())));
}

QString verification_label(const Json &status)
{
    return verification_method_text(status);
}

QString display_json(const Json &value)
{
    // Invalid UTF-8 becomes U+FFFD; the default handler would throw.
    return to_q(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

Json record_list(const std::vector<Punch> &punches)
{
    Json list = Json::array();
    for (const Punch &p : punches)
        list.push_back(p.to_json());
    return list;
}

QString saved_file_text(const QString &path)
{
    return QStringLiteral("فایل ذخیره شد: ") + ltr_isolate(QDir::toNativeSeparators(path));
}

} // namespace movra
