#include "bridge/out_of_service.h"

#include "core/config_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace movra {
namespace {

QString mark_path(const TerminalKey &key)
{
    const QByteArray id = (key.ip + QLatin1Char('\n') + QString::number(key.port)).toUtf8();
    return QDir(out_of_service_dir())
        .filePath(QString::fromLatin1(QCryptographicHash::hash(id, QCryptographicHash::Sha256).toHex().left(32))
                  + QStringLiteral(".json"));
}

} // namespace

QString out_of_service_dir()
{
    return QDir(app_data_dir()).filePath(QStringLiteral("out-of-service"));
}

void mark_out_of_service(const TerminalKey &key)
{
    if (!QDir().mkpath(out_of_service_dir()))
        return;
    QSaveFile file(mark_path(key));
    if (!file.open(QIODevice::WriteOnly))
        return;
    const std::string text = Json{{"ip", to_std(key.ip)}, {"port", key.port}}.dump();
    file.write(text.data(), qint64(text.size()));
    file.commit();
}

void clear_out_of_service(const TerminalKey &key)
{
    QFile::remove(mark_path(key));
}

std::vector<TerminalKey> out_of_service_marks()
{
    std::vector<TerminalKey> keys;
    const QDir dir(out_of_service_dir());
    for (const QString &name : dir.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const Json mark = Json::parse(file.readAll().toStdString(), nullptr, false);
        if (!mark.is_object() || !mark.contains("ip") || !mark["ip"].is_string() || !mark.contains("port")
            || !mark["port"].is_number_integer())
            continue;
        keys.push_back(TerminalKey{to_q(mark["ip"].get<std::string>()), mark["port"].get<int>()});
    }
    return keys;
}

} // namespace movra
