// guard_probe <folder> guard|lock-only
//   guard:     takes the folder like the program does and answers activations
//   lock-only: holds the lock file but never listens, like a copy that hangs
// Prints "ready" once it holds the lock, then runs until killed.
#include "shell/single_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QLockFile>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString mode = QString::fromLatin1(argv[2]);
    if (mode == QLatin1String("guard")) {
        movra::SingleInstance guard(folder);
        if (!guard.start())
            return 3;
        QObject::connect(&guard, &movra::SingleInstance::activation_requested, [] {
            std::puts("activated");
            std::fflush(stdout);
        });
        std::puts("ready");
        std::fflush(stdout);
        return app.exec();
    }
    QDir().mkpath(folder);
    QLockFile lock(QDir(folder).filePath(QStringLiteral("application.lock")));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0))
        return 3;
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}
