#include "core/json_io.h"

#include "core/errors.h"
#include "core/owner_only.h"
#include "core/persian_digits.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QUuid>

#include <algorithm>

namespace movra {

namespace {

// Binary subtype that marks number_text; a document read from JSON text holds no other binary.
constexpr std::uint64_t number_text_subtype = 0x6E;

bool integer_literal(const std::string &raw)
{
    size_t i = raw.size() > 1 && raw[0] == '-' ? 1 : 0;
    if (i >= raw.size())
        return false;
    for (; i < raw.size(); ++i)
        if (raw[i] < '0' || raw[i] > '9')
            return false;
    return true;
}

// Builds the document from the library's parse events: stopped at the first container that would
// go past the depth limit (copying, comparing and dumping a document recurse once per level), and,
// as the rules ask, at a repeated key or keeping the digits of a number too large for 64 bits.
class DocumentBuilder {
public:
    DocumentBuilder(Json &root, const JsonReadRules &rules) : root_(root), rules_(rules) {}

    bool too_deep = false;
    bool duplicate = false;
    bool over_budget = false;
    bool errored = false;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string &raw)
    {
        if (rules_.keep_number_text && integer_literal(raw))
            return put(number_text(raw));
        return put(Json(value));
    }
    bool string(std::string &value) { return charge(text_cost(value.size())) && put(Json(std::move(value))); }
    bool binary(Json::binary_t &value) { return put(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string &name)
    {
        Json &object = *stack_.back();
        if (rules_.duplicate_key && object.contains(name)) {
            QStringList path;
            for (const QString &segment : path_)
                path << segment;
            path << to_q(name);
            *rules_.duplicate_key = path.join(QLatin1Char('.')).replace(QStringLiteral(".["), QStringLiteral("["));
            duplicate = true;
            return false;
        }
        if (!charge(member_cost + text_cost(name.size())))
            return false;
        key_ = name;
        element_ = &object[name];
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &)
    {
        errored = true;
        return false;
    }

private:
    Json &root_;
    const JsonReadRules &rules_;
    std::vector<Json *> stack_;
    std::vector<QString> path_; // where each open container sits, for naming a repeated key
    Json *element_ = nullptr;   // the member a key has just made
    std::string key_;
    qint64 spent_ = 0; // reckoned bytes of the document so far

    // What the library's types take on the heap, with room for a vector's growth (up to twice
    // its size) and the allocator's own header: an array slot, an object member (its key and
    // value), a container's own block, a text longer than the short-string buffer.
    static constexpr qint64 slot_cost = 2 * qint64(sizeof(Json));
    static constexpr qint64 member_cost = 2 * qint64(sizeof(std::pair<const std::string, Json>));
    static constexpr qint64 container_cost = 48;
    static qint64 text_cost(size_t size) { return size > 15 ? qint64(size) + 1 + 16 : 0; }

    bool charge(qint64 bytes)
    {
        if (rules_.memory_budget <= 0)
            return true;
        spent_ += bytes;
        if (spent_ <= rules_.memory_budget)
            return true;
        over_budget = true;
        return false;
    }

    // Stores a value where the document is; returns where it went.
    Json *place(Json &&value, QString *segment = nullptr)
    {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json &top = *stack_.back();
        if (top.is_array()) {
            if (segment)
                *segment = QStringLiteral("[%1]").arg(top.size() + 1);
            top.push_back(std::move(value));
            return &top.back();
        }
        if (segment)
            *segment = to_q(key_);
        *element_ = std::move(value);
        return element_;
    }
    bool in_array() const { return !stack_.empty() && stack_.back()->is_array(); }
    bool put(Json &&value)
    {
        if (in_array() && !charge(slot_cost))
            return false;
        place(std::move(value));
        return true;
    }
    bool open(Json &&container)
    {
        if (int(stack_.size()) >= json_max_depth) {
            too_deep = true;
            return false;
        }
        if (!charge(container_cost + (in_array() ? slot_cost : 0)))
            return false;
        QString segment;
        Json *at = place(std::move(container), &segment);
        if (!stack_.empty() && rules_.duplicate_key)
            path_.push_back(segment);
        stack_.push_back(at);
        return true;
    }
    bool close()
    {
        stack_.pop_back();
        if (!path_.empty() && rules_.duplicate_key)
            path_.pop_back();
        return true;
    }
};

// config_form and workspace_form: the library's text, with each number_text in place of the
// marker text that stood in for it.
std::string dump_form(const Json &doc, int indent);

} // namespace

Json number_text(const std::string &digits)
{
    return Json::binary(Json::binary_t::container_type(digits.begin(), digits.end()), number_text_subtype);
}

bool is_number_text(const Json &value)
{
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == number_text_subtype;
}

Json parse_json(const QByteArray &bytes, const QString &failure_message)
{
    return parse_json(bytes, failure_message, JsonReadRules());
}

Json parse_json(const QByteArray &bytes, const QString &failure_message, const JsonReadRules &rules)
{
    const QString message = failure_message.isEmpty() ? QStringLiteral("محتوای فایل JSON معتبر نیست") : failure_message;
    const char *begin = bytes.constData();
    const char *end = begin + bytes.size();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        begin += 3;
    // The library's lexer takes a NUL for the end of the text and would accept whatever follows;
    // JSON text never holds one raw, so it is a damaged or foreign text.
    if (std::find(begin, end, '\0') != end)
        throw ValidationError(message);
    Json doc;
    DocumentBuilder builder(doc, rules);
    bool complete = false;
    try {
        complete = Json::sax_parse(begin, end, &builder);
    } catch (const Json::exception &) {
        throw ValidationError(message);
    }
    if (builder.too_deep)
        throw ValidationError(
            QStringLiteral("%1: عمق تودرتوی آن از %2 سطح بیشتر است").arg(message).arg(json_max_depth));
    if (builder.over_budget)
        throw ValidationError(QStringLiteral("%1: خواندن آن بیش از %2 مگابایت حافظه لازم دارد")
                                  .arg(message, persian_digits(rules.memory_budget / (1024 * 1024))));
    if (builder.duplicate)
        throw ValidationError(
            QStringLiteral("%1: کلید «%2» بیش از یک بار آمده است").arg(message, *rules.duplicate_key));
    if (!complete || builder.errored)
        throw ValidationError(message);
    return doc;
}

Json read_json_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw OperationalError(QStringLiteral("خواندن فایل «%1» ممکن نشد: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw OperationalError(QStringLiteral("خواندن فایل «%1» ممکن نشد: %2").arg(path, file.errorString()));
    return parse_json(bytes, QStringLiteral("محتوای فایل «%1» JSON معتبر نیست").arg(path));
}

namespace {

bool holds_number_text(const Json &value)
{
    if (value.is_structured()) {
        for (const Json &item : value)
            if (holds_number_text(item))
                return true;
        return false;
    }
    return is_number_text(value);
}

void mark_number_texts(Json &value, const std::string &marker, std::vector<std::string> &texts)
{
    if (value.is_structured()) {
        for (Json &item : value)
            mark_number_texts(item, marker, texts);
    } else if (is_number_text(value)) {
        const auto &bytes = value.get_binary();
        texts.emplace_back(bytes.begin(), bytes.end());
        value = marker + std::to_string(texts.size() - 1);
    }
}

std::string dump_form(const Json &doc, int indent)
{
    // error_handler::replace keeps a save from throwing on a stray invalid byte.
    if (!holds_number_text(doc))
        return doc.dump(indent, ' ', false, Json::error_handler_t::replace);
    // A marker no text of the document can hold: it carries 128 random bits.
    const std::string marker = "movra-number-" + QUuid::createUuid().toString(QUuid::Id128).toStdString() + "-";
    Json copy = doc;
    std::vector<std::string> texts;
    mark_number_texts(copy, marker, texts);
    const std::string text = copy.dump(indent, ' ', false, Json::error_handler_t::replace);
    const std::string quoted = "\"" + marker;
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, from)) {
        const size_t digits = at + quoted.size();
        const size_t close = text.find('"', digits);
        out.append(text, from, at - from);
        out.append(texts.at(std::stoul(text.substr(digits, close - digits))));
        from = close + 1;
    }
    out.append(text, from, std::string::npos);
    return out;
}

} // namespace

QByteArray config_form(const Json &doc)
{
    return QByteArray::fromStdString(dump_form(doc, 4));
}

QByteArray workspace_form(const Json &doc)
{
    const std::string text = dump_form(doc, 2);
    QByteArray out;
    out.reserve(static_cast<int>(text.size() + text.size() / 16));
    for (char c : text) {
        if (c == '\n')
            out.append("\r\n");
        else
            out.append(c);
    }
    return out;
}

void write_file_whole(const QString &path, const QByteArray &bytes, FileRights rights)
{
    QSaveFile file(path);
    // Unbuffered: QSaveFile::commit() ignores a failed final flush, so a buffered
    // short write (disk full, size limit) would replace the file with a truncated one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw OperationalError(QStringLiteral("نوشتن فایل «%1» ممکن نشد: %2").arg(path, file.errorString()));
    // The temporary file takes an existing file's rights; these replace them. Where the file system
    // keeps no such rights the call does nothing useful and the file is still written.
    if (rights == FileRights::private_data)
        keep_file_private(file);
    else if (rights == FileRights::owner_only)
        restrict_to_owner(file);
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            const QString why = file.errorString();
            file.cancelWriting();
            throw OperationalError(QStringLiteral("نوشتن فایل «%1» ممکن نشد: %2").arg(path, why));
        }
        done += n;
    }
    if (!file.commit())
        throw OperationalError(QStringLiteral("نوشتن فایل «%1» ممکن نشد: %2").arg(path, file.errorString()));
}

QString json_text(const Json &obj, const char *key, const QString &fallback)
{
    if (!obj.is_object())
        return fallback;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return fallback;
    return to_q(it->get<std::string>());
}

QString value_text(const Json &value)
{
    if (value.is_null())
        return QString();
    if (value.is_string())
        return to_q(value.get<std::string>());
    if (is_number_text(value))
        return QString::fromLatin1(reinterpret_cast<const char *>(value.get_binary().data()),
                                   int(value.get_binary().size()));
    return to_q(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString member_text(const Json &object, const char *key)
{
    if (!object.is_object())
        return QString();
    const auto it = object.find(key);
    return it == object.end() ? QString() : value_text(*it);
}

} // namespace movra
