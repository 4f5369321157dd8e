#include "backup_document.h"

#include "core/errors.h"

namespace movra {

Json BackupDocument::to_json() const
{
    Json doc = Json::object();
    doc["format"] = backup_format;
    doc["version"] = backup_version;
    doc["created_at"] = to_std(created_at);
    doc["serial"] = to_std(serial);
    doc["fp_version"] = to_std(fp_version);
    Json list = Json::array();
    for (const Person &p : users)
        list.push_back(p.to_json(true));
    doc["users"] = std::move(list);
    list = Json::array();
    for (const Finger &f : templates)
        list.push_back(f.json_pack());
    doc["templates"] = std::move(list);
    list = Json::array();
    for (const Punch &p : attendance)
        list.push_back(p.to_json());
    doc["attendance"] = std::move(list);
    return doc;
}

BackupDocument BackupDocument::for_person(qint64 uid, const QString &user_id) const
{
    BackupDocument cut;
    cut.created_at = created_at;
    cut.serial = serial;
    cut.fp_version = fp_version;
    for (const Person &p : users)
        if (p.uid == uid && p.user_id == user_id)
            cut.users.push_back(p);
    if (cut.users.empty())
        throw ValidationError(QStringLiteral("هویت پرسنل تغییر کرده است؛ فهرست را تازه کنید"));
    for (const Finger &f : templates)
        if (f.uid == uid)
            cut.templates.append(f);
    return cut;
}

} // namespace movra
