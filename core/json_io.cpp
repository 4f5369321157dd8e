#include "json_io.h"

#include "errors.h"

#include <QFileInfo>
#include <QFile>
#include <QSaveFile>

#include <algorithm>

namespace movra {

namespace {

// The library's document builder, stopped at the first container that would go past the limit.
// The parser itself keeps its state on the heap; it is only what is done with a deep document
// afterwards that recurses.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;
    explicit DepthLimitedBuilder(Json &root) : Base(root, true) {}

    bool too_deep = false;

    bool start_object(std::size_t elements)
    {
        return enter() && Base::start_object(elements);
    }
    bool end_object()
    {
        --depth_;
        return Base::end_object();
    }
    bool start_array(std::size_t elements)
    {
        return enter() && Base::start_array(elements);
    }
    bool end_array()
    {
        --depth_;
        return Base::end_array();
    }

private:
    int depth_ = 0;
    bool enter()
    {
        if (++depth_ > json_max_depth) {
            too_deep = true;
            return false;
        }
        return true;
    }
};

} // namespace

Json parse_json(const QByteArray &bytes, const QString &failure_message)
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
    DepthLimitedBuilder builder(doc);
    bool complete = false;
    try {
        complete = Json::sax_parse(begin, end, &builder);
    } catch (const Json::exception &) {
        throw ValidationError(message);
    }
    if (builder.too_deep)
        throw ValidationError(QStringLiteral("%1: عمق تودرتوی آن از %2 سطح بیشتر است")
                                  .arg(message)
                                  .arg(json_max_depth));
    if (!complete || builder.is_errored())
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

QByteArray config_form(const Json &doc)
{
    // error_handler::replace keeps a save from throwing on a stray invalid byte.
    const std::string text = doc.dump(4, ' ', false, Json::error_handler_t::replace);
    return QByteArray::fromStdString(text);
}

QByteArray workspace_form(const Json &doc)
{
    const std::string text = doc.dump(2, ' ', false, Json::error_handler_t::replace);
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

void write_file_whole(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // Unbuffered: QSaveFile::commit() ignores a failed final flush, so a buffered
    // short write (disk full, size limit) would replace the file with a truncated one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw OperationalError(QStringLiteral("نوشتن فایل «%1» ممکن نشد: %2").arg(path, file.errorString()));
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
