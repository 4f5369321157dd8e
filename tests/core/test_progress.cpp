// Progress counts in Persian, the cancel token across threads, and throttled progress.
#include "core/progress.h"
#include "core/relative_time.h"
#include "tests/support/test_main.h"

#include <QThread>
#include <QtTest>
#include <limits>

using namespace movra;

// Checks the text and percentage made from progress counts, the wording of elapsed time,
// cancellation seen by another thread, the rate limit on progress, and delivery through a queued
// signal. Qt Test pairs each slot ending in _data with the test of the same name, so the columns
// added there must match the QFETCH names and types. The throttle and elapsed-time tests supply
// their own time, while the two thread tests wait on real threads with timeouts.
class ProgressTest : public QObject {
    Q_OBJECT
private slots:
    void counts_data();
    void counts();
    void percent_data();
    void percent();
    void cancel_reaches_the_worker();
    void throttle();
    void time_ago_data();
    void time_ago();
    void queued_signal_carries_progress();
};

// Emits progress from a worker thread, as the operations' threads will.
class ProgressEmitter : public QObject {
    Q_OBJECT
signals:
    void progress(const movra::Progress &value);
};

void ProgressTest::counts_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the operator's example") << qint64(1200) << qint64(3000) << "پرسنل"
                                            << "۱٬۲۰۰ از ۳٬۰۰۰ پرسنل";
    QTest::newRow("below a thousand") << qint64(0) << qint64(999) << "تردد"
                                      << "۰ از ۹۹۹ تردد";
    QTest::newRow("exactly a thousand") << qint64(1000) << qint64(20000) << "تردد"
                                        << "۱٬۰۰۰ از ۲۰٬۰۰۰ تردد";
    QTest::newRow("millions") << qint64(1234567) << qint64(10000000) << ""
                              << "۱٬۲۳۴٬۵۶۷ از ۱۰٬۰۰۰٬۰۰۰";
    QTest::newRow("unknown total") << qint64(45) << qint64(0) << "اثر انگشت"
                                   << "۴۵ اثر انگشت";
    QTest::newRow("largest number") << std::numeric_limits<qint64>::max() << qint64(0) << ""
                                    << "۹٬۲۲۳٬۳۷۲٬۰۳۶٬۸۵۴٬۷۷۵٬۸۰۷";
    QTest::newRow("smallest number") << std::numeric_limits<qint64>::min() << qint64(0) << ""
                                     << "-۹٬۲۲۳٬۳۷۲٬۰۳۶٬۸۵۴٬۷۷۵٬۸۰۸";
}

void ProgressTest::counts()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(QString, unit);
    QFETCH(QString, expected);
    QCOMPARE(progress_count_text(done, total, unit), expected);
}

void ProgressTest::percent_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("expected");
    QTest::newRow("unknown") << qint64(5) << qint64(0) << -1;
    QTest::newRow("start") << qint64(0) << qint64(3000) << 0;
    QTest::newRow("rounded down") << qint64(1999) << qint64(2000) << 99;
    QTest::newRow("done") << qint64(3000) << qint64(3000) << 100;
    QTest::newRow("overrun") << qint64(3001) << qint64(3000) << 100;
    // max / 60 * 100 does not fit in qint64, so the percentage must be found without that product;
    // 50/60 is 83.3 percent, cut to 83.
    QTest::newRow("large without overflow")
        << std::numeric_limits<qint64>::max() / 60 << std::numeric_limits<qint64>::max() / 50 << 83;
    // As doubles both numbers round to 2^63 and their ratio would read 100, so this row fails for
    // a floating-point division.
    QTest::newRow("one short of a huge total is not 100")
        << std::numeric_limits<qint64>::max() - 1 << std::numeric_limits<qint64>::max() << 99;
}

void ProgressTest::percent()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(int, expected);
    QCOMPARE(progress_percent(Progress{done, total, QString(), QString()}), expected);
}

void ProgressTest::cancel_reaches_the_worker()
{
    CancelToken token;
    std::atomic_bool stopped_by_cancel{false};
    std::atomic<int> steps{0};
    QThread *worker = QThread::create([copy = token, &stopped_by_cancel, &steps] {
        try {
            for (;;) {
                copy.check();
                ++steps;
                QThread::yieldCurrentThread();
            }
        } catch (const OperationalError &e) {
            stopped_by_cancel = dynamic_cast<const OperationCancelled *>(&e) != nullptr
                                && e.message() == QStringLiteral("عملیات لغو شد");
        }
    });
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(steps.load() > 0, 30000);
    QVERIFY(!token.cancelled());
    token.cancel();
    QVERIFY(worker->wait(5000));
    QVERIFY(stopped_by_cancel);
    delete worker;
}

void ProgressTest::throttle()
{
    qint64 now = 1000;
    QList<qint64> seen;
    // The lambda clock makes the timing exact. The interval runs from the last value let through
    // and includes its end: 1 passes at 1000, 2 is dropped at 1050, and 3 passes at 1100 because
    // 100 have gone by since 1, not 50 since 2.
    ThrottledProgress progress([&](const Progress &p) { seen << p.done; }, 100, [&] { return now; });
    progress({1, 10, "a", ""}); // the first always passes
    now += 50;
    progress({2, 10, "a", ""}); // too soon
    now += 50;
    progress({3, 10, "a", ""}); // interval reached
    now += 1;
    progress({10, 10, "a", ""}); // the last always passes
    QCOMPARE(seen, (QList<qint64>{1, 3, 10}));
    now += 1;
    progress({0, 5, "b", ""}); // a new step always passes
    now += 1;
    progress({1, 5, "b", ""}); // too soon within it
    QCOMPARE(seen, (QList<qint64>{1, 3, 10, 0}));
}

void ProgressTest::time_ago_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("just now") << 59 << "همین حالا";
    QTest::newRow("a clock set back") << -300 << "همین حالا";
    QTest::newRow("one minute") << 60 << "۱ دقیقه پیش";
    QTest::newRow("59 minutes") << 3599 << "۵۹ دقیقه پیش";
    // 14340 seconds is 3.98 hours, cut to 3 and not rounded to 4.
    QTest::newRow("hours") << 3 * 3600 + 59 * 60 << "۳ ساعت پیش";
    QTest::newRow("days") << 12 * 86400 + 5 << "۱۲ روز پیش";
}

void ProgressTest::time_ago()
{
    QFETCH(int, seconds);
    QFETCH(QString, expected);
    const QDateTime now(QDate(2026, 12, 21), QTime(12, 0), Qt::UTC);
    QCOMPARE(time_ago_text(now.addSecs(-seconds), now), expected);
    // The same moment in another zone reads the same.
    QCOMPARE(time_ago_text(now.addSecs(-seconds).toOffsetFromUtc(12600), now), expected);
    QCOMPARE(time_ago_text(QDateTime(), now), QString());
}

void ProgressTest::queued_signal_carries_progress()
{
    register_progress_type();
    ProgressEmitter emitter;
    QList<Progress> received;
    connect(
        &emitter, &ProgressEmitter::progress, this, [&](const Progress &p) { received << p; }, Qt::QueuedConnection);
    QThread *worker = QThread::create([&] { emit emitter.progress(Progress{1200, 3000, "خواندن پرسنل", "پرسنل"}); });
    worker->start();
    QVERIFY(worker->wait(5000));
    delete worker;
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 30000);
    QCOMPARE(received.first().done, qint64(1200));
    QCOMPARE(received.first().step, QStringLiteral("خواندن پرسنل"));
}

MOVRA_TEST_GUILESS_MAIN(ProgressTest)
#include "test_progress.moc"
