#include "json_io.h"

#include "errors.h"

#include <QFileInfo>
#include <QFile>
#include <QSaveFile>

namespace movra {

Json parse_json(const QByteArray &bytes, const QString &failure_message)
{
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    try {
        return Json::parse(data.constBegin(), data.constEnd());
    } catch (const Json::exception &) {
        throw ValidationError(failure_message.isEmpty() ? QStringLiteral("محتوای فایل JSON معتبر نیست")
                                                        : failure_message);
    }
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

} // namespace movra
