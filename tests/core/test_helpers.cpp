// Base-URL rule, digit helpers, the configuration hand-over slot and TaskWorker order.
#include "core/config_store.h"
#include "core/errors.h"
#include "core/owner_only.h"
#include "core/persian_digits.h"
#include "core/task_worker.h"
#include "core/wall_clock.h"
#include "tests/support/platform_checks.h"
#include "tests/support/test_main.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <stdexcept>
#include <thread>

using namespace movra;

// Exercises the small core helpers through Qt Test, which runs the private slots in declaration
// order. Where a slot has a partner ending in _data, that one fills a table first and the slot
// then runs once per row, reading its columns with QFETCH. The class has no fields, so slots share
// only the process environment: APPDATA and TZ are changed by one slot each and written back
// there. Refusals arrive as ValidationError, so the refusing slots check the exception's text as
// well as its type. Two slots cross threads, one with a plain writer thread and one with a
// TaskWorker, whose signals need the test's event loop to run.
class HelpersTest : public QObject {
    Q_OBJECT
private slots:
    void data_folder_and_resources();
    void owner_only_file();
    void base_url_rule_data();
    void base_url_rule();
    void plain_http_off_machine_is_told_data();
    void plain_http_off_machine_is_told();
    void digits_data();
    void digits();
    void pending_config_takes_whole_and_newest();
    void value_as_text_data();
    void value_as_text();
    void failure_text_of_any_exception();
    void deep_nesting_is_refused_data();
    void deep_nesting_is_refused();
    void text_after_a_nul_is_refused_data();
    void text_after_a_nul_is_refused();
    void numbers_keep_their_digits_data();
    void numbers_keep_their_digits();
    void repeated_keys_are_named_data();
    void repeated_keys_are_named();
    void memory_budget_stops_tiny_values_data();
    void memory_budget_stops_tiny_values();
    void task_worker_reports_before_finished_data();
    void task_worker_reports_before_finished();
    void wall_clock_keeps_skipped_times_data();
    void wall_clock_keeps_skipped_times();
};

void HelpersTest::data_folder_and_resources()
{
    // APPDATA belongs to the whole process, so the value found here is written back before the
    // slot goes on to the resource paths.
    const QByteArray saved = qgetenv("APPDATA");
    QTemporaryDir dir;
    qputenv("APPDATA", dir.path().toUtf8());
    QCOMPARE(app_data_dir(), QDir(dir.path()).filePath("Movra Manager"));
    QCOMPARE(config_file_path(), QDir(dir.path()).filePath("Movra Manager/movra_config.json"));
    QCOMPARE(journal_file_path(), QDir(dir.path()).filePath("Movra Manager/bridge.sqlite3"));
    // Asking for the paths must not create anything on disk; the folder appears only with
    // ensure_app_data_dir().
    QVERIFY(!QFileInfo::exists(app_data_dir()));
    ensure_app_data_dir();
    QVERIFY(QFileInfo(app_data_dir()).isDir());
    // With APPDATA absent the folder falls back to the home directory. Only the path is compared
    // here, so nothing is created in the real home.
    qunsetenv("APPDATA");
    QCOMPARE(app_data_dir(), QDir(QDir::homePath()).filePath("Movra Manager"));
    qputenv("APPDATA", saved);

    // Beside the program's own file, links resolved.
    const QString exe_dir =
        QFileInfo(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()).absolutePath();
    QCOMPARE(resource_path("Fonts"), QDir(exe_dir).filePath("Fonts"));
    QVERIFY(QFileInfo(resource_path("Fonts")).isAbsolute());
}

void HelpersTest::owner_only_file()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("secret.json");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Opens the file to group and others on purpose, so that the later check proves
    // restrict_to_owner() changed something and did not just find a file that was already private.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                        | QFileDevice::ReadOther);
    QVERIFY(!test_support::only_owner_can_read(path)); // readable by others first
    // Works on the open file while it is still empty, so the contents are written only after the
    // access has been narrowed.
    QVERIFY(restrict_to_owner(file));
    QVERIFY(file.write("{}") == 2);
    // Closing flushes the two buffered bytes; without it the second QFile could read an empty
    // file.
    file.close();
    QVERIFY(test_support::owner_only_or_wine(path));
    QFile again(path);
    QVERIFY(again.open(QIODevice::ReadOnly)); // the owner still reads it
    QCOMPARE(again.readAll(), QByteArray("{}"));
}

void HelpersTest::base_url_rule_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("base");
    QTest::newRow("https host") << "https://cloud.example.com" << true << "https://cloud.example.com";
    QTest::newRow("upper-case scheme") << "HTTP://cloud.example.com" << true << "HTTP://cloud.example.com";
    QTest::newRow("spaces, path, three slashes")
        << "  https://cloud.example.com/api///  " << true << "https://cloud.example.com/api";
    QTest::newRow("user info and port") << "https://u@cloud.example.com:8443/x" << true
                                        << "https://u@cloud.example.com:8443/x";
    // An empty query or fragment is accepted and its mark is kept in the base form; the refused
    // rows below differ only in having text after the mark.
    QTest::newRow("bare question mark") << "https://cloud.example.com/?" << true << "https://cloud.example.com/?";
    QTest::newRow("bare hash") << "https://cloud.example.com/#" << true << "https://cloud.example.com/#";
    QTest::newRow("ftp") << "ftp://cloud.example.com" << false << "";
    QTest::newRow("no host") << "https:///api" << false << "";
    QTest::newRow("scheme only") << "https://" << false << "";
    QTest::newRow("no scheme") << "cloud.example.com" << false << "";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("query text") << "https://cloud.example.com/?a=1" << false << "";
    QTest::newRow("fragment text") << "https://cloud.example.com/#top" << false << "";
    // The slashes here belong to the query. Taking them off still leaves "?x", so trailing slashes
    // must not hide a query from the rule.
    QTest::newRow("query text after path slashes") << "https://cloud.example.com/api?x///" << false << "";
}

// check_base_url() accepts by returning and refuses by throwing. base_url_form() is therefore
// compared only for accepted rows, and the base column stays empty for the others.
void HelpersTest::base_url_rule()
{
    QFETCH(QString, url);
    QFETCH(bool, accepted);
    QFETCH(QString, base);
    if (accepted) {
        check_base_url(url);
        QCOMPARE(base_url_form(url), base);
        return;
    }
    try {
        check_base_url(url);
        // QFAIL records the failure and leaves the slot, so it is not mistaken for the refusal
        // caught below.
        QFAIL("accepted a URL the rule refuses");
    } catch (const ValidationError &e) {
        // Every refused row must give this one message, whatever part of the URL is wrong.
        QCOMPARE(e.message(), QStringLiteral("آدرس سرور باید یک URL معتبر HTTP/HTTPS باشد"));
    }
}

void HelpersTest::plain_http_off_machine_is_told_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("warned");
    QTest::newRow("http to a name") << "http://cloud.example.com/api" << true;
    QTest::newRow("upper-case scheme") << "  HTTP://cloud.example.com:8080/ " << true;
    QTest::newRow("http to a local network address") << "http://192.168.1.20:8000" << true;
    QTest::newRow("a name that starts like loopback") << "http://127.0.0.1.example.com" << true;
    QTest::newRow("https") << "https://cloud.example.com" << false;
    QTest::newRow("loopback address") << "http://127.0.0.1:5000" << false;
    QTest::newRow("elsewhere in 127/8") << "http://127.10.20.30" << false;
    QTest::newRow("localhost") << "http://LocalHost:5000/api" << false;
    QTest::newRow("IPv6 loopback") << "http://[::1]:5000" << false;
    // The same address as [::1] in its long spelling, so comparing the host's text with "::1"
    // alone would not be enough.
    QTest::newRow("IPv6 loopback written out") << "http://[0:0:0:0:0:0:0:1]:5000" << false;
}

// Plain http is accepted; the operator is told when the token would leave the machine unencrypted.
void HelpersTest::plain_http_off_machine_is_told()
{
    QFETCH(QString, url);
    QFETCH(bool, warned);
    // Must return without throwing for every row, the warned ones included: the warning is
    // separate from the rule that accepts the URL.
    check_base_url(url);
    QCOMPARE(plain_http_off_machine(url), warned);
}

void HelpersTest::digits_data()
{
    QTest::addColumn<QString>("ascii");
    QTest::addColumn<QString>("persian");
    QTest::addColumn<QString>("entered");
    // The entered column uses the Arabic-Indic digits, which are different characters from the
    // Persian ones though several look alike; both sets must turn into ASCII.
    QTest::newRow("all digits") << "0123456789"
                                << "۰۱۲۳۴۵۶۷۸۹"
                                << "٠١٢٣٤٥٦٧٨٩";
    // Only digits change; the Persian letters, the hyphen and "ab" stay. The entered text mixes a
    // Persian one with an ASCII two and still gives 12.
    QTest::newRow("mixed text") << "کد 12-ab"
                                << "کد ۱۲-ab"
                                << "کد ۱2-ab";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void HelpersTest::digits()
{
    QFETCH(QString, ascii);
    QFETCH(QString, persian);
    QFETCH(QString, entered);
    QCOMPARE(persian_digits(ascii), persian);
    QCOMPARE(ascii_digits(persian), ascii);
    QCOMPARE(ascii_digits(entered), ascii);
    // The overload for numbers keeps an ASCII minus sign in front and converts just the digits.
    QCOMPARE(persian_digits(-1404LL), QStringLiteral("-۱۴۰۴"));
}

void HelpersTest::pending_config_takes_whole_and_newest()
{
    PendingConfig slot;
    QVERIFY(!slot.take().has_value());

    // A writer replaces whole documents while a reader takes them: every copy
    // taken must be complete (its parts agree), and the last one handed is left.
    constexpr int rounds = 2000;
    // Mismatches are noted in a flag instead of being checked on the spot. A failing QVERIFY
    // returns from the slot, and destroying a std::thread that has not been joined ends the
    // program.
    std::atomic<bool> torn{false};
    std::thread writer([&] {
        for (int i = 1; i <= rounds; ++i) {
            Json doc = {{"n", i}, {"items", Json::array()}};
            // Each document carries its round number 21 times, once in "n" and 20 times in
            // "items", so a mix of two rounds shows up as a disagreement.
            for (int k = 0; k < 20; ++k)
                doc["items"].push_back(i);
            slot.put(doc);
        }
    });
    // The reader may miss rounds, because a newer document replaces one not yet taken. It cannot
    // miss round 2000, since nothing replaces that one, and seeing it is what ends the loop.
    int last_seen = 0;
    while (last_seen < rounds) {
        // Empty whenever nothing has been put since the last take; the loop then just yields and
        // tries again.
        if (auto got = slot.take()) {
            const int n = (*got)["n"].get<int>();
            for (const auto &v : (*got)["items"])
                if (v.get<int>() != n || (*got)["items"].size() != 20)
                    torn = true;
            // A lower number than before would mean an older document was handed out after a newer
            // one.
            if (n < last_seen)
                torn = true;
            last_seen = n;
        } else if (last_seen == rounds) {
            break;
        }
        std::this_thread::yield();
    }
    // The writer uses slot and other locals by reference, so it has to end before any check below
    // can leave the slot.
    writer.join();
    QVERIFY(!torn);
    QCOMPARE(last_seen, rounds);
    QVERIFY(!slot.take().has_value());

    slot.put(Json{{"v", 1}});
    slot.put(Json{{"v", 2}});
    // peek() shows the newest document and leaves it in place, which is why the take() after it
    // still finds 2 and only the following one finds nothing.
    QCOMPARE((*slot.peek())["v"].get<int>(), 2);
    QCOMPARE((*slot.take())["v"].get<int>(), 2);
    QVERIFY(!slot.take().has_value());
}

void HelpersTest::value_as_text_data()
{
    // Each of the two invalid bytes becomes its own replacement character, hence two of them after
    // "ab".
    const QString replaced = QStringLiteral("ab\uFFFD\uFFFD");
    QTest::addColumn<QByteArray>("dump"); // the member's value, built below by row name
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("replaced_text");
    // A text on its own loses its quotes, whereas texts inside an object or list keep them, as the
    // later rows show.
    QTest::newRow("text") << QByteArray("\"12\"") << QStringLiteral("12") << false;
    QTest::newRow("number") << QByteArray("42") << QStringLiteral("42") << false;
    QTest::newRow("boolean") << QByteArray("true") << QStringLiteral("true") << false;
    QTest::newRow("null") << QByteArray("null") << QString() << false;
    QTest::newRow("object") << QByteArray(R"({"a": [1, "x"]})") << QStringLiteral(R"({"a":[1,"x"]})") << false;
    // The empty dump is the sign for value_as_text() to build the value from raw bytes itself
    // instead of parsing it.
    QTest::newRow("invalid UTF-8 text") << QByteArray() << replaced << true;
    QTest::newRow("invalid UTF-8 inside a list")
        << QByteArray("[]") << QStringLiteral("[\"") + replaced + "\"]" << true;
}

// Every reader takes a value as text the same way; text that is not UTF-8 is shown replaced,
// wherever it sits, and never turns the read into a failure.
void HelpersTest::value_as_text()
{
    QFETCH(QByteArray, dump);
    QFETCH(QString, text);
    QFETCH(bool, replaced_text);
    const std::string bad = "ab\xff\xfe"; // not UTF-8: a terminal name or a hand-edited file
    Json value = dump.isEmpty() ? Json(bad) : parse_json(dump);
    // Turns the parsed [] into a list holding the invalid text, so the replacement is also tested
    // one level down.
    if (replaced_text && value.is_array())
        value.push_back(bad);
    QCOMPARE(value_text(value), text);
    const Json object = Json{{"m", value}};
    QCOMPARE(member_text(object, "m"), text);
    QCOMPARE(member_text(object, "absent"), QString());
    // In the "object" row the value is an object, but one without "m", so that row tests a missing
    // member once more.
    QCOMPARE(member_text(value, "m"), QString()); // not an object
}

// The application's own errors give back their message unchanged; a standard exception gives its
// what() text.
void HelpersTest::failure_text_of_any_exception()
{
    QCOMPARE(failure_text(ValidationError(QStringLiteral("پورت"))), QStringLiteral("پورت"));
    QCOMPARE(failure_text(OperationalError(QStringLiteral("قطع"))), QStringLiteral("قطع"));
    QCOMPARE(failure_text(std::runtime_error("disk")), QStringLiteral("disk"));
}

void HelpersTest::deep_nesting_is_refused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("accepted");
    const auto arrays = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
    // Nests through member values: depth 2 gives {"a":{"a":1}}.
    const auto objects = [](int depth) {
        QByteArray text;
        for (int i = 0; i < depth; ++i)
            text += "{\"a\":";
        return text + "1" + QByteArray(depth, '}');
    };
    QTest::newRow("64 arrays") << arrays(64) << true;
    QTest::newRow("64 objects") << objects(64) << true;
    QTest::newRow("65 arrays") << arrays(65) << false;
    QTest::newRow("65 objects") << objects(65) << false;
    QTest::newRow("100000 arrays") << arrays(100000) << false;
    QTest::newRow("100000 objects") << objects(100000) << false;
    // The refusal must name the nesting limit, not the missing closing brackets, so depth has to
    // be noticed on the way in.
    QTest::newRow("100000 openings, never closed") << QByteArray(100000, '[') << false;
    // Depth is the number of levels open at once, not the number of brackets: 1 + 63 = 64 passes,
    // although the text opens 127 lists. A closing bracket has to give its level back.
    QTest::newRow("two siblings of 63, one level below the top") << "[" + arrays(63) + "," + arrays(63) + "]" << true;
    // Brackets within a string are plain characters and must not count towards the depth.
    QTest::newRow("brackets inside a text") << "{\"a\":\"" + QByteArray(100000, '[') + "\"}" << true;
    QTest::newRow("after a byte-order mark") << "\xEF\xBB\xBF" + arrays(65) << false;
}

void HelpersTest::deep_nesting_is_refused()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, accepted);
    const QString reader = QStringLiteral("پاسخ سرور JSON معتبر نیست");
    try {
        const Json doc = parse_json(text, reader);
        QVERIFY2(accepted, "accepted beyond the nesting limit");
        QVERIFY(doc.is_array() || doc.is_object());
        // What is accepted can be copied, compared and written without trouble.
        const Json copy = doc;
        QVERIFY(copy == doc);
        QVERIFY(!copy.dump().empty());
    } catch (const ValidationError &e) {
        QVERIFY2(!accepted, qPrintable(e.message()));
        // The message is the caller's own text followed by a part naming the limit of 64 levels.
        QVERIFY2(e.message().startsWith(reader) && e.message().contains(QStringLiteral("64 سطح")),
                 qPrintable(e.message()));
    }
    // Text that is merely broken keeps the reader's own message.
    QVERIFY_EXCEPTION_THROWN(parse_json(text + "]", reader), ValidationError);
}

// Each row starts with a complete JSON value, so a reader that stopped at the NUL would wrongly
// accept it.
void HelpersTest::text_after_a_nul_is_refused_data()
{
    // JSON text never holds a raw NUL (inside strings it is written \u0000), so a NUL marks a
    // damaged or foreign file, not the end of the document.
    QTest::addColumn<QByteArray>("text");
    // The length is passed explicitly because QByteArray would otherwise end at the first NUL,
    // leaving just "0", which is valid JSON.
    QTest::newRow("number, then anything") << QByteArray("0\0e1[{", 7);
    QTest::newRow("document, then another") << QByteArray("{}\0{\"a\":1}", 11);
    QTest::newRow("zero-filled tail") << QByteArray("[1]\0\0\0\0", 7);
    QTest::newRow("after a byte-order mark") << QByteArray("\xEF\xBB\xBF\"x\"\0y", 8);
}

void HelpersTest::text_after_a_nul_is_refused()
{
    QFETCH(QByteArray, text);
    const QString reader = QStringLiteral("پاسخ سرور JSON معتبر نیست");
    try {
        const Json doc = parse_json(text, reader);
        QFAIL(qPrintable(QStringLiteral("accepted as %1").arg(to_q(doc.dump()))));
    } catch (const ValidationError &e) {
        // Compared whole: unlike the nesting refusal, this one adds nothing to the caller's text.
        QCOMPARE(e.message(), reader);
    }
}

void HelpersTest::numbers_keep_their_digits_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("kept"); // what value_text gives for the first element
    QTest::newRow("24 digits") << QByteArray("[123456789012345678901234]") << "123456789012345678901234";
    QTest::newRow("negative, 23 digits") << QByteArray("[-98765432109876543210987]") << "-98765432109876543210987";
    // The largest unsigned 64-bit value is 18446744073709551615; this is one more, the first that
    // no 64-bit integer can hold.
    QTest::newRow("just past 64 bits") << QByteArray("[18446744073709551616]") << "18446744073709551616";
    QTest::newRow("just below -2^63") << QByteArray("[-9223372036854775809]") << "-9223372036854775809";
    QTest::newRow("64-bit limits stay numbers")
        << QByteArray("[18446744073709551615, -9223372036854775808]") << "18446744073709551615";
    QTest::newRow("fractions stay numbers") << QByteArray("[1.5, 0.25, 4370.0]") << "1.5";
    // Strings shaped like "movra-number-0" sit beside numbers that are too large, and must come
    // back as the same strings.
    QTest::newRow("a text that looks like the stand-in") << QByteArray(
        R"([1234567890123456789012345, "movra-number-0", {"a": [99999999999999999999, "movra-number-"]}])")
                                                         << "1234567890123456789012345";
}

// Read under the configuration's rules, a number too large for 64 bits is written back with its
// digits in both file forms; a text is never taken for one.
void HelpersTest::numbers_keep_their_digits()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, kept);
    JsonReadRules rules;
    rules.keep_number_text = true;
    const Json doc = parse_json(text, QString(), rules);
    QCOMPARE(value_text(doc[0]), kept);
    const Json plain = parse_json(text); // what every other reader does
    // Reading the written form without the rule must equal reading the original that way. This
    // fails if the long digits were written in quotes, since a string never equals a number.
    QVERIFY(parse_json(config_form(doc)) == plain);
    // Written again: the same text, with the digits as they were read.
    const QByteArray written = config_form(doc);
    QCOMPARE(config_form(parse_json(written, QString(), rules)), written);
    // Copies, with the spaces and line ends taken out.
    QByteArray bare_written = written, bare_workspace = workspace_form(doc), bare_text = text;
    bare_text.replace(" ", "");
    QCOMPARE(bare_written.replace(" ", "").replace("\n", ""), bare_text);
    // The workspace form ends its lines with CR LF and the configuration form with LF alone; a
    // lone LF here would survive the replace and fail the comparison.
    QCOMPARE(bare_workspace.replace(" ", "").replace("\r\n", ""), bare_text);
}

void HelpersTest::repeated_keys_are_named_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("key"); // empty: accepted
    QTest::newRow("at the top") << QByteArray(R"({"a": 1, "b": 2, "a": 3})") << "a";
    QTest::newRow("in a section") << QByteArray(R"({"server": {"url": "x", "url": "y"}})") << "server.url";
    // Positions in a list count from 1, so the second entry of "devices" is devices[2].
    QTest::newRow("in the second terminal")
        << QByteArray(R"({"devices": [{"name": "a"}, {"name": "b", "ip": "1", "name": "c"}]})") << "devices[2].name";
    // A list at the top has no name, so the path starts with its position: second item, second
    // item in that, then the members k and x.
    QTest::newRow("in a list in a list") << QByteArray(R"([[], [{}, {"k": {"x": 1, "x": 2}}]])") << "[2][2].k.x";
    // Keys are compared within one object only; the same name in a sibling or a parent is no
    // repeat.
    QTest::newRow("the same key in different objects")
        << QByteArray(R"({"a": {"k": 1}, "b": {"k": 1}, "c": [{"k": 1}, {"k": 2}]})") << "";
}

// The last check reads without the rule. Only the first row has a repeated key and starts with
// {"a", and it must give {"a":3,"b":2}: the later value in the earlier place.
void HelpersTest::repeated_keys_are_named()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, key);
    QString repeated;
    JsonReadRules rules;
    // The reader writes the path of the repeated key through this pointer, so the string has to
    // outlive the parse. It is compared with the expected path after the throw.
    rules.duplicate_key = &repeated;
    try {
        parse_json(text, QStringLiteral("خواندنی نیست"), rules);
        QVERIFY2(key.isEmpty(), "a repeated key was accepted");
    } catch (const ValidationError &e) {
        QVERIFY2(!key.isEmpty(), qPrintable(e.message()));
        QCOMPARE(repeated, key);
        QVERIFY2(e.message().startsWith(QStringLiteral("خواندنی نیست")) && e.message().contains(key),
                 qPrintable(e.message()));
    }
    // Without the rule the last one wins, where the first stood.
    if (!key.isEmpty() && text.startsWith("{\"a\""))
        QCOMPARE(parse_json(text).dump(), std::string(R"({"a":3,"b":2})"));
}

void HelpersTest::memory_budget_stops_tiny_values_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<bool>("accepted");
    // Builds a list of equal values: many("0", 3) gives [0,0,0].
    const auto many = [](const QByteArray &value, int count) {
        QByteArray text = "[";
        for (int i = 0; i < count; ++i)
            text += (i ? "," : "") + value;
        return text + "]";
    };
    constexpr qint64 mb = 1024 * 1024;
    // 300 kB of empty objects take megabytes once read.
    QTest::newRow("100000 empty objects, 4 MB") << many("{}", 100000) << 4 * mb << false;
    // The same 300 kB text passes here and fails at 4 MB, so each empty object must be counted at
    // more than about 41 bytes and at most about 167.
    QTest::newRow("100000 empty objects, 16 MB") << many("{}", 100000) << 16 * mb << true;
    QTest::newRow("100000 zeros, 4 MB") << many("0", 100000) << 4 * mb << true;
    // Zeros are counted as smaller than empty objects: 100000 of them fit in 4 MB but not in 2 MB,
    // which puts each between about 21 and 41 bytes.
    QTest::newRow("100000 zeros, 2 MB") << many("0", 100000) << 2 * mb << false;
    QTest::newRow("records, 4 MB") << many(R"({"uid": 7, "user_id": "100007", "timestamp": "2024-01-01T08:00:00"})",
                                           5000)
                                   << 4 * mb << true;
    // The text is only about 340 kB, yet it must exceed 1 MB once read, so values below a member
    // count as well.
    QTest::newRow("records in a member, 1 MB")
        << "{\"attendance\": " + many(R"({"uid": 7, "user_id": "100007", "timestamp": "2024-01-01T08:00:00"})", 5000)
               + "}"
        << 1 * mb << false;
    QTest::newRow("one long text, 4 MB") << "[\"" + QByteArray(3 * mb, 'A') + "\"]" << 4 * mb << true;
    // A single value can break the budget too: the 3 MB of characters count, not just the number
    // of values.
    QTest::newRow("one long text, 2 MB") << "[\"" + QByteArray(3 * mb, 'A') + "\"]" << 2 * mb << false;
    // Zero means no limit; the same text is refused at 4 MB above.
    QTest::newRow("no budget") << many("{}", 100000) << qint64(0) << true;
}

// A budget refuses text made of values that are small on disk and large in memory, and lets an
// ordinary document through.
void HelpersTest::memory_budget_stops_tiny_values()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, budget);
    QFETCH(bool, accepted);
    JsonReadRules rules;
    rules.memory_budget = budget;
    try {
        const Json doc = parse_json(text, QStringLiteral("خواندنی نیست"), rules);
        QVERIFY2(accepted, "read past the budget");
        // A budget only decides whether the text is read; what is accepted equals an ordinary
        // read.
        QCOMPARE(doc, parse_json(text));
    } catch (const ValidationError &e) {
        QVERIFY2(!accepted, qPrintable(e.message()));
        QVERIFY2(e.message().startsWith(QStringLiteral("خواندنی نیست"))
                     && e.message().contains(QStringLiteral("مگابایت")),
                 qPrintable(e.message()));
    }
}

void HelpersTest::task_worker_reports_before_finished_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("value") << 0 << "r:42";
    QTest::newRow("empty value") << 1 << "r:";
    QTest::newRow("validation failure") << 2 << "e:کد پرسنلی نامعتبر است";
    QTest::newRow("operational failure") << 3 << "e:دستگاه پاسخ نداد";
    // Only the prefix is given because the slot does not fix the wording for other exceptions,
    // just that there is some.
    QTest::newRow("other exception") << 4 << "e:";
}

void HelpersTest::task_worker_reports_before_finished()
{
    QFETCH(int, kind);
    QFETCH(QString, expected);
    QStringList events;
    // A typed value, no value (a void producer), and failures of each kind.
    TaskWorker *worker = nullptr;
    // The producer's return type decides what then() passes on: an int here, no argument in the
    // void branch. Hence two typed pointers, both kept as the base pointer for the shared steps
    // below.
    if (kind == 0) {
        auto *typed = TaskWorker::create([] { return 42; });
        typed->then(this, [&](int v) { events << QStringLiteral("r:") + QString::number(v); });
        worker = typed;
    } else {
        // kind is captured by value, so the producer does not depend on a local of the test's
        // thread.
        auto *typed = TaskWorker::create([kind] {
            switch (kind) {
            case 1:
                return;
            case 2:
                throw ValidationError(QStringLiteral("کد پرسنلی نامعتبر است"));
            case 3:
                throw OperationalError(QStringLiteral("دستگاه پاسخ نداد"));
            default:
                throw std::runtime_error("boom");
            }
        });
        typed->then(this, [&] { events << QStringLiteral("r:"); });
        worker = typed;
    }
    // QPointer becomes null when the object is destroyed, which lets the end of the slot see that
    // deletion really happened.
    QPointer<TaskWorker> alive(worker);
    // All connections are made before start(), otherwise a quick producer could finish unheard.
    // With this as context, the handlers run in the test's thread, also for signals sent from
    // another one.
    connect(worker, &TaskWorker::error, this, [&](const QString &m) { events << QStringLiteral("e:") + m; });
    connect(worker, &QThread::finished, this, [&] { events << QStringLiteral("finished"); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    // Waits while running the event loop, which delivers the queued signals. Exactly two events
    // are expected: one result or error, then "finished".
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 2, 30000);
    QCOMPARE(events.last(), QStringLiteral("finished"));
    if (kind == 4) {
        QVERIFY(events.first().startsWith("e:"));
        QVERIFY(events.first().size() > 2);
    } else {
        QCOMPARE(events.first(), expected);
    }
    // deleteLater() also needs the event loop, so deletion is waited for. The count is then
    // checked again to catch a second report that came late.
    QTRY_VERIFY_WITH_TIMEOUT(!alive, 30000);
    QCOMPARE(events.size(), 2);
}

// The readings are held as UTC because UTC has no skipped hours; a local QDateTime could not
// reliably carry 02:30 on the day of the change.
void HelpersTest::wall_clock_keeps_skipped_times_data()
{
    // Berlin: 2024-03-31 02:00 → 03:00 (skipped hour), 2024-10-27 03:00 → 02:00 (repeated hour).
    QTest::addColumn<QDateTime>("reading"); // date and time as UTC fields
    QTest::addColumn<bool>("skipped");
    QTest::newRow("winter time") << QDateTime(QDate(2024, 1, 15), QTime(8, 30), Qt::UTC) << false;
    QTest::newRow("last second before the change") << QDateTime(QDate(2024, 3, 31), QTime(1, 59, 59), Qt::UTC) << false;
    QTest::newRow("inside the skipped hour") << QDateTime(QDate(2024, 3, 31), QTime(2, 30), Qt::UTC) << true;
    // The skipped range is 02:00 up to but not including 03:00, so 03:00:00 is an ordinary local
    // time.
    QTest::newRow("first second after it") << QDateTime(QDate(2024, 3, 31), QTime(3, 0), Qt::UTC) << false;
    // 02:30 happens twice on this day but does exist, so it stays a local time.
    QTest::newRow("the repeated hour") << QDateTime(QDate(2024, 10, 27), QTime(2, 30), Qt::UTC) << false;
}

void HelpersTest::wall_clock_keeps_skipped_times()
{
    QFETCH(QDateTime, reading);
    QFETCH(bool, skipped);
    const QByteArray saved = qgetenv("TZ");
    // qgetenv() gives an empty result both for an unset and for an empty variable, so this flag
    // decides whether TZ is put back or removed.
    const bool had = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library read TZ again; changing the variable alone may leave the old zone in
    // use.
    tzset();
    // A probe for the zone: 02:30 does not exist in Berlin on this day, so QDateTime must report
    // it invalid or move it. If it stays valid at 02:30, the new zone is not in force and the slot
    // is skipped.
    const QDateTime gap(QDate(2024, 3, 31), QTime(2, 30));
    const bool zone_honoured = !gap.isValid() || gap.time() != QTime(2, 30);
    // Both values are worked out while Berlin is set, but checked only after TZ is restored,
    // because a failing check returns at once and would leave the zone changed for the rest of the
    // process.
    const QDateTime got = local_wall_clock(reading.date(), reading.time());
    const QDateTime local(reading.date(), reading.time());
    if (had)
        qputenv("TZ", saved);
    else
        qunsetenv("TZ");
    tzset();
    if (!zone_honoured)
        QSKIP("the C library here does not take zone names from TZ");

    QVERIFY(got.isValid());
    QCOMPARE(got.date(), reading.date());
    QCOMPARE(got.time(), reading.time());
    // A skipped time comes back marked as UTC, which keeps its 02:30 as read; every other time is
    // a normal local one.
    QCOMPARE(got.timeSpec(), skipped ? Qt::UTC : Qt::LocalTime);
    // For times that exist, the helper must mean the same moment as a plain local QDateTime, also
    // in the repeated hour, where two moments are possible.
    if (!skipped)
        QCOMPARE(got.toMSecsSinceEpoch(), local.toMSecsSinceEpoch());
}

// The class with Q_OBJECT is declared in a .cpp, so moc's output is included below, after the full
// declaration.
MOVRA_TEST_GUILESS_MAIN(HelpersTest)
#include "test_helpers.moc"
