#include "shell/autostart.h"

#include "core/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

namespace movra {

namespace {

#ifdef Q_OS_WIN
// The installer writes the same value, so either one finds and removes the other's entry.
const char *const run_value = "Movra Manager";
#else
// A quoted argument of a desktop entry's Exec line: the quoting rule escapes ", `, $ and \,
// and the value rule then doubles every backslash once more; % is a field code unless doubled.
QString exec_argument(const QString &text)
{
    QString quoted;
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}
#endif

QString &run_key_in_use()
{
    static QString key = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    return key;
}

QString write_failed(const QString &where)
{
    return QStringLiteral("اجرای خودکار برنامه ثبت نشد: %1").arg(QChar(0x2066) + where + QChar(0x2069));
}

} // namespace

QString autostart_command(const QString &program)
{
    return QLatin1Char('"') + QDir::toNativeSeparators(program) + QStringLiteral("\" ") + tray_option();
}

QString autostart_run_key()
{
    return run_key_in_use();
}

void set_autostart_run_key(const QString &key)
{
    run_key_in_use() = key;
}

QString autostart_desktop_file()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The XDG rule: a relative value is invalid and is ignored.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::home().filePath(QStringLiteral(".config"));
    return QDir(base).filePath(QStringLiteral("autostart/movra-manager.desktop"));
}

bool autostart_enabled()
{
#ifdef Q_OS_WIN
    const QSettings run(autostart_run_key(), QSettings::NativeFormat);
    return run.contains(QString::fromLatin1(run_value));
#else
    return QFileInfo::exists(autostart_desktop_file());
#endif
}

void set_autostart(bool enabled, const QString &program)
{
#ifdef Q_OS_WIN
    QSettings run(autostart_run_key(), QSettings::NativeFormat);
    if (enabled)
        run.setValue(QString::fromLatin1(run_value), autostart_command(program));
    else
        run.remove(QString::fromLatin1(run_value));
    run.sync();
    if (run.status() != QSettings::NoError)
        throw OperationalError(write_failed(autostart_run_key()));
#else
    const QString file = autostart_desktop_file();
    if (!enabled) {
        if (QFileInfo::exists(file) && !QFile::remove(file))
            throw OperationalError(write_failed(file));
        return;
    }
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        throw OperationalError(write_failed(file));
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=Movra Manager\nExec=")
                          + exec_argument(QFileInfo(program).absoluteFilePath()) + QLatin1Char(' ') + tray_option()
                          + QStringLiteral("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    out.write(entry.toUtf8());
    if (!out.commit())
        throw OperationalError(write_failed(file));
#endif
}

} // namespace movra
