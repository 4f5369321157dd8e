#pragma once
// Runs the current test function (and data row) again in a child process of this test
// executable, so that a crash (a stack overflow, an abort) fails that one test with the child's
// output instead of killing the whole test binary.
//
//     void deep_input_fails_cleanly()
//     {
//         MOVRA_IN_CHILD_PROCESS();
//         ... the checks, run in the child only ...
//     }
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>

namespace movra::test {

inline bool in_child_process()
{
    return qEnvironmentVariableIsSet("MOVRA_TEST_CHILD");
}

// True when the child ran the test function and it passed; `output` gets what the child printed.
inline bool run_current_test_in_child(QString *output, int timeout_ms = 120000)
{
    const QString name = QString::fromLatin1(QTest::currentTestFunction());
    QString function = name;
    if (QTest::currentDataTag())
        function += QLatin1Char(':') + QString::fromUtf8(QTest::currentDataTag());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MOVRA_TEST_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {function});
    const bool finished = child.waitForFinished(timeout_ms);
    if (!finished)
        child.kill(), child.waitForFinished();
    *output = QString::fromLocal8Bit(child.readAll());
    if (!finished)
        output->prepend(QStringLiteral("child did not finish in time\n"));
    else if (child.exitStatus() != QProcess::NormalExit)
        output->prepend(QStringLiteral("child crashed\n"));
    return finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
           && output->contains(QStringLiteral("::%1(").arg(name)) && !output->contains(QStringLiteral("SKIP   : "));
}

} // namespace movra::test

#define MOVRA_IN_CHILD_PROCESS() \
    do { \
        if (!movra::test::in_child_process()) { \
            QString child_output_; \
            const bool child_passed_ = movra::test::run_current_test_in_child(&child_output_); \
            QVERIFY2(child_passed_, qPrintable(child_output_)); \
            return; \
        } \
    } while (0)
