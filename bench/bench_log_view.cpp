// The activity log view: appending lines, and the count of a repeated warning updated in place,
// against a full view of 2000 lines. Prints milliseconds; the last line is one JSON object with the
// figures.
#include "shell/activity_log_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <cstdio>

using namespace movra;

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ActivityLogView view(2000);
    view.resize(1000, 700);
    view.show();
    const QDateTime start = QDateTime::currentDateTime();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 2000; ++i) {
        const QString line = QStringLiteral("✅ [دستگاه %1] ارسال موفق %2 رکورد").arg(i % 50).arg(i);
        view.add(start.addSecs(i), line, line);
    }
    const qint64 append_ms = clock.elapsed();
    std::printf("append 2000 lines: %lld ms\n", static_cast<long long>(append_ms));

    // 50 unreachable terminals, 20 cycles: the first warning of each is a line, the rest counts.
    clock.restart();
    int updates = 0;
    for (int cycle = 0; cycle < 20; ++cycle)
        for (int t = 0; t < 50; ++t, ++updates) {
            const QString line = QStringLiteral("⚠️ [انبار %1] اتصال برقرار نشد").arg(t);
            view.add(start.addSecs(2000 + cycle * 30), line, line);
        }
    const qint64 ms = clock.elapsed();
    std::printf("%d repeated warnings (50 lines with counts): %lld ms, %.3f ms each\n", updates,
                static_cast<long long>(ms), double(ms) / updates);
    std::printf("view blocks: %d\n", view.text_view()->document()->blockCount());
    std::printf("{\"append_2000_ms\": %lld, \"repeated_warning_ms\": %.3f, \"view_blocks\": %d}\n",
                static_cast<long long>(append_ms), double(ms) / updates, view.text_view()->document()->blockCount());
    return 0;
}
