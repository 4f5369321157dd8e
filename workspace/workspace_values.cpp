#include "workspace/workspace_values.h"

#include "bridge/attendance_export.h"
#include "core/plain_text.h"

#include <QDir>

namespace movra {

QString terminal_caption(const Json &entry)
{
    // The address keeps its own direction beside a Persian name.
    return QStringLiteral("%1 — %2")
        .arg(DeviceEntry(entry).name(),
             ltr_isolate(DeviceEntry(entry).address() + QLatin1Char(':') + QString::number(DeviceEntry(entry).port())));
}

QString verification_label(const Json &status)
{
    return verification_method_text(status);
}

QString display_json(const Json &value)
{
    return to_q(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

QVariant json_variant(const std::vector<Json> &values)
{
    Json list = Json::array();
    for (const Json &v : values)
        list.push_back(v);
    return json_variant(list);
}

Json variant_json(const QVariant &value)
{
    if (value.canConvert<Json>() && value.userType() == qMetaTypeId<Json>())
        return value.value<Json>();
    if (!value.isValid() || value.isNull())
        return Json();
    return Json(to_std(value.toString()));
}

std::vector<Json> variant_list(const QVariant &value)
{
    const Json list = variant_json(value);
    std::vector<Json> out;
    if (list.is_array())
        for (const Json &v : list)
            out.push_back(v);
    return out;
}

QString saved_file_text(const QString &path)
{
    return QStringLiteral("فایل ذخیره شد: ") + ltr_isolate(QDir::toNativeSeparators(path));
}

} // namespace movra
