// Attendance records sent to the cloud as they stand, against the cloud simulator.
#include "bridge/attendance_upload.h"
#include "core/errors.h"
#include "tests/support/failures.h"
#include "tests/support/test_main.h"
#include "tools/cloud-simulator/cloud_simulator.h"

#include <QtTest>
#include <functional>

using namespace movra;

namespace {

Json punch(const QString &code, const QString &time, const char *serial = "S1")
{
    return Json{{"user_id", to_std(code)}, {"timestamp", to_std(time)}, {"status", 1},       {"punch", 0},
                {"serial_number", serial}, {"device_ip", "127.0.0.1"},  {"device_name", "t"}};
}

} // namespace

class UploadTest : public QObject {
    Q_OBJECT
private:
    // Started once and left running, as in the remote tests: under Wine its stop() takes many
    // seconds.
    static sim::CloudSimulator &shared_cloud()
    {
        // Held through a pointer that is never deleted, so no destructor runs at exit.
        static auto *instance = new sim::CloudSimulator(QStringLiteral("test-token"));
        return *instance;
    }
    sim::CloudSimulator &cloud = shared_cloud();
    Json config;

private slots:
    void initTestCase()
    {
        cloud.start();
        // Built after start(), when the simulator's address can be asked for. The token is the one
        // the simulator was made with, and the added slash also tries a base URL that ends in one.
        config = Json{{"server", {{"url", to_std(cloud.base_url() + "/")}, {"token", "test-token"}}}};
    }
    void init() { cloud.clear_requests(); }
    void send_records_chunks_and_groups();
    void send_records_checks_everything_first_data();
    void send_records_checks_everything_first();
};

void UploadTest::send_records_chunks_and_groups()
{
    const CloudClient client = CloudClient::from_config(config);
    Json records = Json::array();
    // 1001 records make two full posts of 500 and one of a single record. Codes cycle through 0, 1
    // and 2, and the 334 records of code 0 carry it as a number.
    for (int i = 0; i < 1001; ++i) {
        Json r = punch(QString::number(i % 3), QStringLiteral("2024-03-01 08:00:00"));
        if (i % 3 == 0)
            r["user_id"] = 0; // numeric codes are sent as text
        records.push_back(r);
    }
    QCOMPARE(send_records(client, records), QStringLiteral("1001 تردد ارسال شد"));
    const auto posts = cloud.requests("sendBufferedAtt");
    QCOMPARE(posts.size(), 3);
    QList<int> sizes;
    for (const auto &p : posts) {
        int n = 0;
        for (const auto &group : p.body["data"].items())
            for (const auto &rec : group.value()) {
                // Reading the code as a string throws if a number was sent unchanged, and the
                // comparison shows that each record sits under its own code.
                QCOMPARE(QString::fromStdString(rec["user_id"].get<std::string>()),
                         QString::fromStdString(group.key()));
                ++n;
            }
        sizes << n;
    }
    QCOMPARE(sizes, (QList<int>{500, 500, 1}));
    // Groups in order of first appearance: 0, 1, 2 within the first chunk.
    QStringList keys;
    for (const auto &group : posts[0].body["data"].items())
        keys << QString::fromStdString(group.key());
    QCOMPARE(keys, (QStringList{"0", "1", "2"}));
    // The single record of the last chunk is i = 1000, code 1.
    QVERIFY(posts[2].body["data"].contains("1"));

    // An empty list succeeds without a post: the count stays at the 3 from the first call.
    QCOMPARE(send_records(client, Json::array()), QStringLiteral("0 تردد ارسال شد"));
    QCOMPARE(cloud.request_count("sendBufferedAtt"), 3);
}

void UploadTest::send_records_checks_everything_first_data()
{
    QTest::addColumn<QByteArray>("last"); // replaces the last of 600 good records; "list:" a non-list
    QTest::addColumn<QString>("message"); // empty: accepted
    QTest::addColumn<bool>("validation");
    const QString both = "هر تردد باید کد پرسنلی و سریال دستگاه داشته باشد";
    QTest::newRow("not a list") << QByteArray("list:") << "فایل تردد باید آرایه رکورد باشد" << true;
    QTest::newRow("no serial") << QByteArray(R"({"user_id": "7", "timestamp": "2024-03-01 08:00:00"})") << both << true;
    QTest::newRow("empty code") << QByteArray(
        R"({"user_id": "", "serial_number": "S", "timestamp": "2024-03-01 08:00:00"})")
                                << both << true;
    QTest::newRow("not a map") << QByteArray(R"("x")") << both << true;
    QTest::newRow("bad date") << QByteArray(
        R"({"user_id": "7", "serial_number": "S", "timestamp": "2024-02-30 08:00:00"})")
                              << "*" << true;
    QTest::newRow("no timestamp") << QByteArray(R"({"user_id": "7", "serial_number": "S"})") << "*" << false;
    QTest::newRow("single-digit fields") << QByteArray(
        R"({"user_id": 7, "serial_number": "S", "timestamp": "2024-3-1 8:5:9"})")
                                         << QString() << false;
}

void UploadTest::send_records_checks_everything_first()
{
    QFETCH(QByteArray, last);
    QFETCH(QString, message);
    QFETCH(bool, validation);
    const CloudClient client = CloudClient::from_config(config);
    Json records = Json::array();
    // With posts of 500, the replaced record at index 599 falls in the second one. Checking post
    // by post would already have sent the first 500 before finding it.
    for (int i = 0; i < 600; ++i)
        records.push_back(punch("5", "2024-03-01 08:00:00"));
    if (last == "list:")
        records = Json{{"data", records}};
    else
        records.back() = parse_json(last);
    bool kind = false;
    const QString got = failure_of([&] { send_records(client, records); }, &kind);
    if (message.isEmpty()) {
        QCOMPARE(got, QString());
        // 600 records go out as 500 and 100.
        QCOMPARE(cloud.request_count("sendBufferedAtt"), 2);
        return;
    }
    QVERIFY(!got.isEmpty());
    if (message != "*")
        QCOMPARE(got, message);
    QCOMPARE(kind, validation);
    // No post at all may have gone out, even for the 599 good records before the bad one.
    QCOMPARE(cloud.request_count("sendBufferedAtt"), 0);
}

MOVRA_TEST_GUILESS_MAIN(UploadTest)
#include "test_attendance_upload.moc"
