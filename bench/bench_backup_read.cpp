// Peak resident memory of reading a backup file near the size limit, for three shapes of content:
// punches (many small records), templates (long texts) and a hostile file of the smallest values
// JSON allows. Each read runs in its own process so its peak is its own. Prints one line per shape
// and, as its last line, the figures as one JSON object. `--mb N` sets the file size (default: the
// limit); `--shape S --file F` is the child's form.
#include "bench/bench_support.h"
#include "bridge/backup.h"
#include "core/errors.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace movra;
using bench::status_mb;

namespace {

// Writes a backup-like file of about `bytes` bytes in the given shape, without holding it.
bool write_shape(const QString &path, const QString &shape, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(R"({"format": "movra-bridge-backup", "version": 1, "created_at": "2024-03-01T10:00:00", )"
            R"("serial": "ABC123", "fp_version": "10", "users": [], )");
    const QByteArray tail = "]}";
    QByteArray chunk;
    if (shape == QLatin1String("punches")) {
        f.write(R"("templates": [], "attendance": [)");
        for (int i = 0; i < 1000; ++i)
            chunk += QByteArray(R"({"uid": )") + QByteArray::number(i % 3000 + 1) + R"(, "user_id": ")"
                     + QByteArray::number(100000 + i % 3000) + R"(", "timestamp": "2024-01-01T08:)"
                     + QByteArray::number(10 + i % 50) + R"(:00", "status": 1, "punch": 0}, )";
    } else if (shape == QLatin1String("templates")) {
        f.write(R"("attendance": [], "templates": [)");
        for (int i = 0; i < 100; ++i)
            chunk += QByteArray(R"({"uid": )") + QByteArray::number(i + 1) + R"(, "fid": 0, "valid": 1, "template": ")"
                     + QByteArray(1600, 'A') + R"("}, )";
    } else {
        f.write(R"("templates": [], "attendance": [)");
        for (int i = 0; i < 4096; ++i)
            chunk += "{},";
    }
    qint64 written = f.pos();
    while (written + chunk.size() + 16 < bytes)
        written += f.write(chunk);
    f.write(shape == QLatin1String("hostile") ? QByteArray("{}") : QByteArray("{}"));
    f.write(tail);
    return f.error() == QFileDevice::NoError;
}

int child(const QString &file)
{
    const double before = status_mb("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    QString outcome = QStringLiteral("read");
    try {
        const Json doc = read_backup_file(file);
        outcome = QStringLiteral("read %1 values").arg(doc.size());
    } catch (const Failure &f) {
        outcome = QStringLiteral("refused: ") + f.message().left(120);
    }
    std::printf("%.0f %.0f %.2f %s\n", before, status_mb("VmHWM:"), timer.nsecsElapsed() / 1e9,
                outcome.toUtf8().constData());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("--file")))
        return child(args.value(args.indexOf(QStringLiteral("--file")) + 1));
    const int mb_at = args.indexOf(QStringLiteral("--mb"));
    const qint64 bytes = mb_at > 0 ? args.value(mb_at + 1).toLongLong() * 1024 * 1024 : backup_file_limit;

    QTemporaryDir dir;
    QString json = QStringLiteral("{\"file_mb\": %1").arg(bytes / (1024.0 * 1024.0), 0, 'f', 0);
    for (const QString &shape : {QStringLiteral("punches"), QStringLiteral("templates"), QStringLiteral("hostile")}) {
        const QString path = dir.filePath(shape + QStringLiteral(".json"));
        if (!write_shape(path, shape, bytes)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            return 1;
        }
        QProcess p;
        p.start(app.applicationFilePath(), {QStringLiteral("--file"), path});
        p.waitForFinished(-1);
        const QStringList parts = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
        const double peak = parts.value(1).toDouble() - parts.value(0).toDouble();
        std::printf("%-9s file %.0f MB: read peak %.0f MB above the start, %s s, %s\n", qPrintable(shape),
                    QFile(path).size() / (1024.0 * 1024.0), peak, qPrintable(parts.value(2)),
                    qPrintable(parts.mid(3).join(QLatin1Char(' '))));
        json += QStringLiteral(", \"%1_peak_mb\": %2").arg(shape).arg(peak, 0, 'f', 0);
        QFile::remove(path);
    }
    std::printf("%s}\n", qPrintable(json));
    return 0;
}
