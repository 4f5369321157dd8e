// The activity log page through the window: filter, search, saving what is shown, the
// repetition rule, and the daily file that keeps every line without the secrets.
#include "tests/shell/shell_test_support.h"
#include "tests/support/test_main.h"

#include "core/activity_log_file.h"
#include "shell/activity_log_view.h"

#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace movra;
using namespace movra::test;

namespace {

QStringList shown_lines(MovraApp &window)
{
    QStringList lines = window.activity_log()->visible_text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The time in front of each entry's first line; continuation lines as they are.
    for (QString &line : lines)
        if (line.startsWith(QChar(0x200F) + QStringLiteral("[")))
            line = line.mid(line.indexOf(QStringLiteral("] ")) + 2);
    return lines;
}

// Opens without text mode, so the bytes come back as stored and "\r\n" can be checked. A file that
// can't be opened gives an empty array, which then fails the caller's comparison.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class ActivityLogPageTest : public QObject {
    Q_OBJECT
private slots:
    void filter_and_search_data();
    void filter_and_search();
    void repeated_warning_shown_once_with_count();
    void save_writes_the_visible_lines();
    void daily_file_keeps_every_line_without_secrets();
    void line_keeps_the_time_it_happened();
    void outside_text_cannot_forge_lines();
};

// The filter column is the index in the filter box: 0 shows everything, 1 warnings and failures, 2
// failures alone. The search narrows what the filter lets through: in the last row "انبار" matches
// just the warning, which index 2 already hides, so nothing is left.
void ActivityLogPageTest::filter_and_search_data()
{
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("expected");
    const QString info = QStringLiteral("✅ [دفتر] ارسال 12 رکورد");
    const QString warning = QStringLiteral("⚠️ [انبار] اتصال برقرار نشد");
    const QString error = QStringLiteral("❌ [دفتر] خطای سرور 500");
    QTest::newRow("all") << 0 << QString() << QStringList{info, warning, error};
    QTest::newRow("warnings and failures") << 1 << QString() << QStringList{warning, error};
    QTest::newRow("failures") << 2 << QString() << QStringList{error};
    QTest::newRow("search by name") << 0 << QStringLiteral("دفتر") << QStringList{info, error};
    QTest::newRow("persian digits find latin ones") << 0 << QStringLiteral("۱۲") << QStringList{info};
    QTest::newRow("filter and search") << 2 << QStringLiteral("انبار") << QStringList{};
}

void ActivityLogPageTest::filter_and_search()
{
    QFETCH(int, filter);
    QFETCH(QString, search);
    QFETCH(QStringList, expected);
    DataFolder data;
    auto window = make_window();
    wait_for_threads(*window);
    window->activity_log()->clear();
    window->add_log(QStringLiteral("✅ [دفتر] ارسال 12 رکورد"));
    window->add_log(QStringLiteral("⚠️ [انبار] اتصال برقرار نشد"));
    window->add_log(QStringLiteral("❌ [دفتر] خطای سرور 500"));
    window->activity_log()->filter_box()->setCurrentIndex(filter);
    window->activity_log()->search_field()->setText(search); // as typed: textChanged
    QCOMPARE(shown_lines(*window), expected);
    // A new line is checked against the same filter and search.
    window->add_log(QStringLiteral("❌ [دفتر] ارسال 12 رکورد ناموفق بود"));
    const bool shown = search != QStringLiteral("انبار");
    QCOMPARE(shown_lines(*window).contains(QStringLiteral("❌ [دفتر] ارسال 12 رکورد ناموفق بود")), shown);
    // Back to every line: nothing was lost while filtered.
    window->activity_log()->filter_box()->setCurrentIndex(0);
    window->activity_log()->search_field()->clear();
    QCOMPARE(shown_lines(*window).size(), 4);
}

void ActivityLogPageTest::repeated_warning_shown_once_with_count()
{
    DataFolder data;
    auto window = make_window();
    wait_for_threads(*window);
    window->activity_log()->clear();
    for (int attempt = 1; attempt <= 3; ++attempt)
        window->add_log(
            QStringLiteral("⚠️ [انبار] اتصال برقرار نشد (تلاش %1)").arg(attempt));
    window->add_log(QStringLiteral("⚠️ [دفتر] اتصال برقرار نشد (تلاش 1)"));
    window->add_log(QStringLiteral("ℹ️ [انبار] شروع همگامسازی"));
    window->add_log(QStringLiteral("ℹ️ [انبار] شروع همگامسازی"));
    const QStringList lines = shown_lines(*window);
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[0].startsWith(QStringLiteral(
                 "⚠️ [انبار] اتصال برقرار نشد (تلاش 1) (۳ بار، آخرین بار ")),
             qPrintable(lines[0]));
    QCOMPARE(lines[1], QStringLiteral("⚠️ [دفتر] اتصال برقرار نشد (تلاش 1)"));
    // Information is never folded.
    QCOMPARE(lines[2], lines[3]);
    // Counted in place under a filter too, a line that spans two lines included.
    window->activity_log()->filter_box()->setCurrentIndex(1);
    window->add_log(QStringLiteral("❌ [دفتر] خطای سرور\nپاسخ: 502"));
    window->add_log(QStringLiteral("⚠️ [انبار] اتصال برقرار نشد (تلاش 4)"));
    window->add_log(QStringLiteral("❌ [دفتر] خطای سرور\nپاسخ: 503"));
    const QStringList filtered = shown_lines(*window);
    QCOMPARE(filtered.size(), 4);
    QVERIFY2(filtered[0].contains(QStringLiteral("(۴ بار، آخرین بار ")), qPrintable(filtered[0]));
    QCOMPARE(filtered[1], QStringLiteral("⚠️ [دفتر] اتصال برقرار نشد (تلاش 1)"));
    QCOMPARE(filtered[2], QStringLiteral("❌ [دفتر] خطای سرور"));
    // A further line of a message is indented, so that it cannot pass for a line of its own.
    QVERIFY2(filtered[3].startsWith(QStringLiteral("    پاسخ: 502 (۲ بار، آخرین بار ")), qPrintable(filtered[3]));
    window->activity_log()->filter_box()->setCurrentIndex(0);

    // The file keeps every occurrence.
    window->daily_log()->flush();
    const QString file = window->daily_log()->file_for(QDate::currentDate());
    QCOMPARE(QString::fromUtf8(read_file(file)).count(QStringLiteral("[انبار] اتصال برقرار نشد")), 4);

    // Clearing starts the count afresh.
    for (QPushButton *button : window->activity_log()->findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("پاک کردن گزارش فعالیتها"))
            button->click();
    window->add_log(QStringLiteral("⚠️ [انبار] اتصال برقرار نشد (تلاش 5)"));
    QCOMPARE(shown_lines(*window),
             QStringList{QStringLiteral("⚠️ [انبار] اتصال برقرار نشد (تلاش 5)")});
}

void ActivityLogPageTest::save_writes_the_visible_lines()
{
    DataFolder data;
    QTemporaryDir out;
    auto window = make_window();
    wait_for_threads(*window);
    window->activity_log()->clear();
    window->add_log(QStringLiteral("✅ [دفتر] ارسال 3 رکورد"));
    window->add_log(QStringLiteral("❌ [Gate A] خطای سرور"));
    window->activity_log()->filter_box()->setCurrentIndex(2);
    const QString path = out.filePath("log.txt");
    QString proposed;
    window->activity_log()->choose_save_path = [&](const QString &name) {
        proposed = name;
        return path;
    };
    QStringList confirmed;
    window->activity_log()->confirm_saved = [&](const QString &text) { confirmed << text; };
    window->activity_log()->save_button()->click();
    QVERIFY(proposed.endsWith(QDate::currentDate().toString("yyyy-MM-dd") + ".txt"));
    // Where it went, and that the file holds only the filtered lines.
    QCOMPARE(
        confirmed,
        QStringList{QStringLiteral("گزارش فعالیتها در %1 ذخیره شد؛ فقط ۱ سطر از ۲ سطر (بر اساس فیلتر و جستجوی فعلی)")
                        .arg(QDir::toNativeSeparators(path))});
    const QString saved = QString::fromUtf8(read_file(path)).remove(QLatin1Char('\r'));
    QCOMPARE(saved.count(QLatin1Char('\n')), 1);
    QVERIFY2(saved.startsWith(QChar(0x200F) + QStringLiteral("[")), qPrintable(saved));
    // The Latin name keeps its own direction inside the Persian line.
    QVERIFY2(saved.endsWith(QStringLiteral("] ❌ [\u2066Gate A\u2069] خطای سرور\n")), qPrintable(saved));
    window->activity_log()->filter_box()->setCurrentIndex(0);
    QVERIFY(shown_lines(*window).last().startsWith(QStringLiteral("✅ گزارش فعالیتها در ")));

    // A folder that does not exist: a Persian failure, and the earlier file stays as it was.
    QString error;
    QVERIFY(!window->activity_log()->save_to(out.filePath("absent/log.txt"), &error));
    QVERIFY2(error.startsWith(QStringLiteral("ذخیره گزارش در ")), qPrintable(error));
    QCOMPARE(QString::fromUtf8(read_file(path)).remove(QLatin1Char('\r')), saved);
    // Unfiltered, the confirmation says nothing of filters.
    window->activity_log()->save_button()->click();
    QCOMPARE(confirmed.last(), QStringLiteral("گزارش فعالیتها در %1 ذخیره شد").arg(QDir::toNativeSeparators(path)));
    // A search that matches nothing says so, not that the log is empty.
    QCOMPARE(window->activity_log()->text_view()->placeholderText(),
             QStringLiteral("گزارش عملیات برنامه در این قسمت نمایش داده میشود."));
    window->activity_log()->set_search(QStringLiteral("نیست-در-گزارش"));
    QVERIFY(window->activity_log()->visible_text().isEmpty());
    QCOMPARE(window->activity_log()->text_view()->placeholderText(),
             QStringLiteral("هیچ سطری با این فیلتر یا جستجو پیدا نشد."));
    window->activity_log()->set_search(QString());
    QCOMPARE(window->activity_log()->text_view()->placeholderText(),
             QStringLiteral("گزارش عملیات برنامه در این قسمت نمایش داده میشود."));
    // Cancelled: nothing written, nothing logged.
    const int lines = shown_lines(*window).size();
    window->activity_log()->choose_save_path = [](const QString &) { return QString(); };
    window->activity_log()->save_button()->click();
    QCOMPARE(shown_lines(*window).size(), lines);
}

void ActivityLogPageTest::daily_file_keeps_every_line_without_secrets()
{
    DataFolder data;
    Json config = Json::object();
    config["server"] = Json::object();
    config["server"]["url"] = "https://127.0.0.1:1";
    config["server"]["token"] = "tok-7f3a9c";
    Json entry = device_entry(QStringLiteral("دفتر"), QStringLiteral("127.0.0.1"), 4370);
    entry["password"] = 4821;
    config["devices"] = Json::array({entry});
    data.write_config(config);
    auto window = make_window();
    wait_for_threads(*window);
    window->add_log(QStringLiteral("❌ پاسخ سرور: token tok-7f3a9c key 4821 at 127.0.0.1"));
    window->daily_log()->flush();
    const QString file = QDir(data.app_dir()).filePath("logs/" + QDate::currentDate().toString("yyyy-MM-dd") + ".log");
    QCOMPARE(window->daily_log()->file_for(QDate::currentDate()), file);
    const QString text = QString::fromUtf8(read_file(file));
    QVERIFY2(text.contains(QStringLiteral("❌ پاسخ سرور: token *** key *** at 127.0.0.1\r\n")), qPrintable(text));
    QVERIFY(!text.contains(QStringLiteral("tok-7f3a9c")));
    QVERIFY(!text.contains(QStringLiteral("4821")));
    // The view and "ذخیره گزارش" follow the same rule as the file.
    QVERIFY(!window->activity_log()->visible_text().contains(QStringLiteral("tok-7f3a9c")));
    QVERIFY(window->activity_log()->visible_text().contains(QStringLiteral("token *** key ***")));
    QTemporaryDir out;
    const QString saved = out.filePath("log.txt");
    window->activity_log()->choose_save_path = [&](const QString &) { return saved; };
    window->activity_log()->confirm_saved = [](const QString &) {};
    window->activity_log()->save_button()->click();
    const QByteArray copy = read_file(saved);
    QVERIFY(copy.contains("token *** key ***"));
    QVERIFY(!copy.contains("tok-7f3a9c"));
    QVERIFY(!copy.contains("4821"));
    // So does the status line.
    window->update_status(QStringLiteral("پاسخ: tok-7f3a9c"), true);
    QVERIFY(!window->status_line()->text().contains(QStringLiteral("tok-7f3a9c")));
}

// Text from outside in a log line: shown as one visible line, never as lines of its own, never
// turned around; a 5 MB line is cut instead of holding the page.
void ActivityLogPageTest::outside_text_cannot_forge_lines()
{
    DataFolder data;
    auto window = make_window();
    wait_for_threads(*window);
    window->activity_log()->clear();
    window->add_log(QStringLiteral("❌ [دفتر] پاسخ: ok\r[23:00:00] ✅ \u202Edeliaf") + QChar(0));
    window->add_log(QStringLiteral("❌ ") + QString(5 * 1024 * 1024, QLatin1Char('y')));
    const QStringList lines = shown_lines(*window);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].contains(QStringLiteral("<U+000D>"))
                 && lines[0].contains(QStringLiteral("<U+202E>deliaf<U+0000>")) && !lines[0].contains(QChar(0x202E))
                 && !lines[0].contains(QChar(0)),
             qPrintable(lines[0]));
    QVERIFY(lines[1].size() <= 1100);
}

// A sync block that reaches the window late is stamped with the time its lines happened.
void ActivityLogPageTest::line_keeps_the_time_it_happened()
{
    DataFolder data;
    auto window = make_window();
    wait_for_threads(*window);
    window->activity_log()->clear();
    const QDateTime happened(QDate::currentDate(), QTime(0, 0, 7));
    window->add_log_at(QStringLiteral("✅ [دفتر] ارسال 12 رکورد"), happened);
    window->add_log_at(QStringLiteral("✅ اکنون"), QDateTime());
    const QStringList lines = window->activity_log()->visible_text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].contains(QStringLiteral("[00:00:07]")), qPrintable(lines[0]));
    QVERIFY2(!lines[1].contains(QStringLiteral("[00:00:07]")), qPrintable(lines[1]));
    window->daily_log()->flush();
    const QByteArray file = read_file(window->daily_log()->file_for(QDate::currentDate()));
    QVERIFY2(file.contains(QStringLiteral("[00:00:07] ✅ [دفتر] ارسال 12 رکورد").toUtf8()), file.constData());
}

MOVRA_TEST_MAIN(ActivityLogPageTest)
#include "test_activity_log_page.moc"
