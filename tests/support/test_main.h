#pragma once
// The test programs' main(), as QTEST_MAIN / QTEST_GUILESS_MAIN, except that on Windows the
// process ends as soon as the results are written. Under Wine a process torn down the ordinary
// way now and then never completes its exit (it is left waiting on the Wine server after its
// last thread), and the test run then waits for it until its time-out. By then the results are
// complete and flushed; nothing the teardown does can change them.
#include <QtTest>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <windows.h>

namespace movra::test {
[[noreturn]] inline void end_test_process(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), UINT(code));
    std::_Exit(code);
}
} // namespace movra::test
#define MOVRA_TEST_FINISH(code) movra::test::end_test_process(code)
#else
#define MOVRA_TEST_FINISH(code) static_cast<void>(code)
#endif

#define MOVRA_TEST_MAIN_WITH(App, Setup, TestObject) \
    int main(int argc, char *argv[]) \
    { \
        App app(argc, argv); \
        Setup; \
        TestObject tc; \
        QTEST_SET_MAIN_SOURCE_PATH \
        const int code = QTest::qExec(&tc, argc, argv); \
        MOVRA_TEST_FINISH(code); \
        return code; \
    }

#define MOVRA_TEST_MAIN(TestObject) \
    MOVRA_TEST_MAIN_WITH(QApplication, app.setAttribute(Qt::AA_Use96Dpi, true), TestObject)
#define MOVRA_TEST_GUILESS_MAIN(TestObject) MOVRA_TEST_MAIN_WITH(QCoreApplication, static_cast<void>(0), TestObject)
