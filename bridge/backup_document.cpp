#include "bridge/backup_document.h"

#include "bridge/personnel.h"
#include "core/errors.h"

#include <QSet>
#include <optional>
#include <type_traits>

namespace movra {
namespace {

const QString kBadFormat = QStringLiteral("فرمت نسخه پشتیبان معتبر نیست");
const QString kDuplicates = QStringLiteral("کاربران تکراری در فایل پشتیبان");
const QString kFpVersion = QStringLiteral("نسخه الگوریتم اثرانگشت دستگاه مقصد متفاوت است");
const QString kBadTemplate = QStringLiteral("اثر انگشت نامعتبر یا بدون پرسنل در فایل");

bool is_backup_document(const Json &doc)
{
    if (!doc.is_object())
        return false;
    auto format = doc.find("format");
    auto version = doc.find("version");
    return format != doc.end() && format->is_string() && format->get<std::string>() == backup_format
           && version != doc.end() && version->is_number() && version->get<double>() == backup_version;
}

// The document's fp_version as text; none when absent or null, which never matches.
std::optional<QString> version_text(const Json &doc)
{
    auto it = doc.find("fp_version");
    if (it == doc.end() || it->is_null())
        return std::nullopt;
    // A string gives its content and any other value its JSON text, so "10" and 10 both become 10
    // and compare equal.
    return it->is_string() ? to_q(it->get<std::string>()) : to_q(it->dump());
}

// Returns a reference into doc, or to the static empty array, so doc must outlive the result. The
// value may still be something other than an array; check_form is what refuses that.
const Json &templates_of(const Json &doc)
{
    static const Json none = Json::array();
    auto it = doc.find("templates");
    return it == doc.end() || it->is_null() ? none : *it;
}

// The document in member order. Of a document given to be used up (not const), every template and
// punch is emptied once converted.
template <typename Doc> Json document_json(Doc &doc)
{
    constexpr bool release = !std::is_const_v<Doc>;
    Json out = Json::object();
    out["format"] = backup_format;
    out["version"] = backup_version;
    out["created_at"] = to_std(doc.created_at);
    out["serial"] = to_std(doc.serial);
    out["fp_version"] = to_std(doc.fp_version);
    Json list = Json::array();
    for (const Person &p : doc.users)
        list.push_back(p.to_json(true));
    out["users"] = std::move(list);
    list = Json::array();
    for (auto &f : doc.templates) {
        list.push_back(f.json_pack());
        if constexpr (release)
            f = Finger();
    }
    out["templates"] = std::move(list);
    list = Json::array();
    for (auto &p : doc.attendance) {
        list.push_back(p.to_json());
        if constexpr (release)
            p = Punch();
    }
    out["attendance"] = std::move(list);
    return out;
}

} // namespace

Json BackupDocument::to_json() const &
{
    return document_json(*this);
}

Json BackupDocument::to_json() &&
{
    // Inside this overload *this is still a non-const lvalue, so document_json picks the releasing
    // form. The reset that follows clears what it leaves, such as the persons and the texts.
    Json out = document_json(*this);
    *this = BackupDocument();
    return out;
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
    // Templates carry no personnel code, so uid alone selects them. That is sound only because the
    // check above has already confirmed that this uid still belongs to the requested code.
    for (const Finger &f : templates)
        if (f.uid == uid)
            cut.templates.append(f);
    return cut;
}

size_t BackupDocument::check_form(const Json &doc)
{
    if (!is_backup_document(doc))
        throw ValidationError(kBadFormat);
    auto users = doc.find("users");
    if (users == doc.end() || !users->is_array())
        throw OperationalError(QStringLiteral("فایل پشتیبان فیلد users (فهرست پرسنل) را ندارد"));
    if (!templates_of(doc).is_array())
        throw ValidationError(kBadTemplate);
    return users->size();
}

BackupDocument BackupDocument::for_restore(const Json &doc, int packet_size, const QString &encoding,
                                           const std::function<QString()> &target_fp_version)
{
    check_form(doc);
    BackupDocument out;
    out.created_at = member_text(doc, "created_at");
    out.serial = member_text(doc, "serial");
    out.fp_version = version_text(doc).value_or(QString());

    const Json &users = doc["users"];
    out.users.reserve(users.size());
    for (const Json &entry : users)
        out.users.push_back(validate_user(entry, packet_size, encoding));
    QSet<QString> codes;
    QSet<qint64> uids;
    for (const Person &p : out.users) {
        if (codes.contains(p.user_id) || uids.contains(p.uid))
            throw ValidationError(kDuplicates);
        codes.insert(p.user_id);
        uids.insert(p.uid);
    }

    for (const Json &t : templates_of(doc))
        out.templates.append(Finger::json_unpack(t));
    if (!out.templates.isEmpty()) {
        const std::optional<QString> wanted = version_text(doc);
        if (!wanted || *wanted != target_fp_version())
            throw ValidationError(kFpVersion);
    }
    for (const Finger &f : out.templates) {
        // The flag is written back as it is (0 invalid, 1 valid, 3 duress), and a template the
        // client cannot send would fail only after earlier persons were written.
        if (!uids.contains(f.uid) || f.fid < 0 || f.fid > 9 || f.template_data.isEmpty()
            || f.template_data.size() > Finger::MAX_SIZE || (f.valid != 0 && f.valid != 1 && f.valid != 3))
            throw ValidationError(kBadTemplate);
    }
    return out;
}

} // namespace movra
