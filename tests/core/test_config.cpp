// The configuration store against a real file and the real Secret Service
// (run under scripts/with-keyring.sh; keyring cases skip without it).
#include "core/config_store.h"
#include "core/errors.h"
#include "core/token_store.h"
#include "tests/support/test_main.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>
#ifndef Q_OS_WIN
#include <csignal>
#include <sys/resource.h>
#endif

namespace movra {

// The document as an editor changes it by hand: members the program never writes.
struct ConfigStoreTestAccess {
    // Returns a reference to the store's own document, so what a test changes here is what the
    // next save_config() works on.
    static Json &document(ConfigStore &store) { return store.config_; }
};

} // namespace movra

using namespace movra;

namespace {

// For changes that have no setter in the store; tests that only look use document().
Json &edited(ConfigStore &store)
{
    return ConfigStoreTestAccess::document(store);
}

// A file that cannot be opened reads as empty, so callers that compare two files must also check
// that the expected one is not empty.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Creates the folder first, because a test may write the file before any store has run. QVERIFY
// returns without a value, so the helper has to be void; a failure here ends the helper and not
// the test that called it.
void write_all(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Keeps one copy for each time the store hands out its configuration. Tests use the number of
// copies to tell whether a save was announced, and the copies to see what the receiver was given.
struct RecordingReceiver : ConfigReceiver {
    QList<Json> copies;
    void set_pending_config(const Json &config) override { copies << config; }
};

// Child mode: the protected storage is unreachable (no D-Bus session).
int run_unavailable_child()
{
    // Runs in a second process started by unavailable_storage_fails_save_and_writes_no_token,
    // which supplies the service name and the data folder through the environment. Each way to end
    // has its own exit code, and only 0, a save refused with the right message, passes.
    const QString service = qEnvironmentVariable("MOVRA_CHILD_SERVICE");
    ConfigStore store(std::make_shared<KeychainTokenStore>(service, QStringLiteral("server.token"), 5000));
    try {
        store.setup();
    } catch (const Failure &f) {
        fprintf(stdout, "setup failed: %s\n", qPrintable(f.message()));
        return 2;
    }
    // Without a warning the storage was reachable after all, and the rest would test nothing.
    if (store.token_warning().isEmpty()) {
        fprintf(stdout, "the keyring was readable\n");
        return 3;
    }
    // The token from the file stays in use even though the protected storage could not be read.
    if (store.token() != QLatin1String("file-token-1")) {
        fprintf(stdout, "file token not kept\n");
        return 4;
    }
    // A token found nowhere else, so the parent can search its folder for it after the save has
    // failed.
    store.set_server({QStringLiteral("never-in-clear-7f3a")});
    // Makes the document differ from the file, so that a file written by mistake would show.
    edited(store)["note"] = "changed";
    try {
        store.save_config();
    } catch (const OperationalError &e) {
        fprintf(stdout, "%s\n", e.message().toUtf8().constData());
        // The message has to name the protected storage; a failure for another reason gives 5.
        return e.message().contains(QStringLiteral("فضای امن")) ? 0 : 5;
    }
    fprintf(stdout, "save succeeded\n");
    return 6;
}

} // namespace

// Most tests write a file, build a ConfigStore over it, call setup(), change something, call
// save_config() and then read the file and the protected storage back. init() gives each row its
// own data folder and service name, so rows share neither files nor tokens. A second ConfigStore
// over the same two plays the part of a later start.
class ConfigTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString service_;
    // Asked for anew on each call, since the path depends on the APPDATA that init() sets for the
    // current row.
    QString file() const { return config_file_path(); }
    // Each call makes a new object over the same service and entry name. What one store saved can
    // thus be read through another, as after a restart.
    std::shared_ptr<KeychainTokenStore> keychain() const
    {
        return std::make_shared<KeychainTokenStore>(service_, QStringLiteral("server.token"), 10000);
    }
    // Windows always has its credential store; Linux needs the Secret Service of with-keyring.sh.
    bool keyring() const
    {
#ifdef Q_OS_WIN
        return true;
#else
        return qEnvironmentVariableIsSet("MOVRA_KEYRING_READY");
#endif
    }

private slots:
    void init();
    void cleanup();
    void fixed_server_url_from_file_data();
    void fixed_server_url_from_file();
    void wrong_shape_stops_the_start_data();
    void wrong_shape_stops_the_start();
    void unusable_entry_is_reported_and_kept_data();
    void unusable_entry_is_reported_and_kept();
    void entry_view_rules_data();
    void entry_view_rules();
    void sync_settings_defaults_and_clamps_data();
    void sync_settings_defaults_and_clamps();
    void missing_sections_are_saved_data();
    void missing_sections_are_saved();
    void first_start_without_file();
    void file_token_moves_to_protected_storage();
    void golden_form_keeps_order_and_unknown_members();
    void failed_file_write_keeps_old_file();
    void unavailable_storage_fails_save_and_writes_no_token();
    void oversized_file_stops_the_start_data();
    void oversized_file_stops_the_start();
    void unknown_members_keep_their_digits();
    void folder_and_file_are_the_users_only();
};

// Qt Test calls this before each test function and each of its rows.
void ConfigTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // Moves the program's data folder into the temporary one, on Linux as well, so no test touches
    // the user's own configuration.
    qputenv("APPDATA", dir_->path().toUtf8());
    // A random name keeps the test's token apart from a real one and from those of other runs.
    service_ = QStringLiteral("movra-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Runs after failed and skipped rows as well, so a token left by a broken test does not stay in
// the keyring.
void ConfigTest::cleanup()
{
    if (keyring()) {
        try {
            // Writing an empty token removes the entry. A failure is swallowed, because it says
            // nothing about the test that just ran.
            KeychainTokenStore(service_).write_token(QString());
        } catch (const Failure &) {
        }
    }
    dir_.reset();
}

// Null and empty differ here: a null content means no file is written, a null expected text means
// the call must fail. url_message tells the complaint about the address itself from those that
// name the file.
void ConfigTest::fixed_server_url_from_file_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<QString>("expected");   // null: fails
    QTest::addColumn<bool>("url_message");
    QTest::newRow("no file") << QByteArray() << "https://default.example.com" << false;
    // Outer spaces and all the slashes at the end are removed, while the path "/base" stays.
    QTest::newRow("spaces and three slashes")
        << QByteArray(R"({"server": {"url": "  https://c.example.com/base///  "}})") << "https://c.example.com/base"
        << false;
    // A question mark with nothing after it is kept as written; the row "query text" shows that
    // one followed by text is refused.
    QTest::newRow("bare ? passes") << QByteArray(R"({"server": {"url": "http://c.example.com?"}})")
                                   << "http://c.example.com?" << false;
    QTest::newRow("ftp") << QByteArray(R"({"server": {"url": "ftp://c.example.com"}})") << QString() << true;
    QTest::newRow("no host") << QByteArray(R"({"server": {"url": "https://"}})") << QString() << true;
    QTest::newRow("query text") << QByteArray(R"({"server": {"url": "https://c.example.com/?k=v"}})") << QString()
                                << true;
    QTest::newRow("fragment text") << QByteArray(R"({"server": {"url": "https://c.example.com/#x"}})") << QString()
                                   << true;
    QTest::newRow("no server.url") << QByteArray(R"({"server": {}, "devices": []})") << QString() << false;
    QTest::newRow("not JSON") << QByteArray("{\"server\": ") << QString() << false;
    QTest::newRow("not an object") << QByteArray("[]") << QString() << false;
    // A parser that goes one call deeper for each bracket could run out of stack here. The row
    // asks for an ordinary failure that names the file.
    QTest::newRow("devices nested 100000 deep")
        << QByteArray(R"({"server": {"url": "https://c.example.com"}, "devices": )") + QByteArray(100000, '[')
               + QByteArray(100000, ']') + "}"
        << QString() << false;
}

void ConfigTest::fixed_server_url_from_file()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    QFETCH(bool, url_message);
    // For a null content the file stays absent, which is the one case where the default address is
    // returned.
    if (!content.isNull())
        write_all(file(), content);
    try {
        const QString url = fixed_server_url(file(), QStringLiteral("https://default.example.com"));
        // Reaching this line in a row that must fail is an error, and the address that came back
        // is shown.
        QVERIFY2(!expected.isNull(), qPrintable(url));
        QCOMPARE(url, expected);
    } catch (const Failure &f) {
        QVERIFY2(expected.isNull(), qPrintable(f.message()));
        // A bad address has one fixed message. The other failures must name the file, with either
        // kind of path separator.
        if (url_message)
            QCOMPARE(f.message(), QStringLiteral("آدرس سرور باید یک URL معتبر HTTP/HTTPS باشد"));
        else
            QVERIFY2(f.message().contains(file()) || f.message().contains(QDir::toNativeSeparators(file())),
                     qPrintable(f.message()));
        QVERIFY(!f.message().isEmpty());
    }
    // Determining the URL never writes the file, but it does create the folder.
    QCOMPARE(QFileInfo::exists(file()), !content.isNull());
    QVERIFY(QFileInfo(app_data_dir()).isDir());
}

// Each row is put together as text, because a member written twice would be lost if the document
// were built as an object.
void ConfigTest::wrong_shape_stops_the_start_data()
{
    QTest::addColumn<QByteArray>("devices");  // the text of the devices member
    // Starts with a comma, since it is joined directly to the end of the devices value.
    QTest::addColumn<QByteArray>("sections"); // further members of the root
    QTest::addColumn<QStringList>("named");   // what the message must name; empty: accepted
    QTest::newRow("devices an object") << QByteArray(R"({"a": {"name": "x", "ip": "1.2.3.4", "port": 4370}})")
                                       << QByteArray() << QStringList{"devices"};
    QTest::newRow("devices a text") << QByteArray(R"("none")") << QByteArray() << QStringList{"devices"};
    QTest::newRow("server a text") << QByteArray("[]") << QByteArray(R"(, "server": "https://c.example.com")")
                                   << QStringList{"server"};
    QTest::newRow("sync a list") << QByteArray("[]") << QByteArray(R"(, "sync": [true])") << QStringList{"sync"};
    // Terminals are counted from 1 in messages, so the bare text in second place is number 2.
    QTest::newRow("an entry that is not an object")
        << QByteArray(R"([{"name": "a", "ip": "10.0.0.5", "port": 4370}, "10.0.0.6"])") << QByteArray()
        << QStringList{"دستگاه شماره 2"};
    // Which of two values the operator meant cannot be known.
    QTest::newRow("server.url twice") << QByteArray(
        "[]") << QByteArray(R"(, "server": {"url": "https://c.example.com", "url": "https://d.example.com"})")
                                      << QStringList{"\u2066server.url\u2069»"};
    // The path also counts from 1. U+2066 and U+2069 are direction marks that keep the path
    // reading left to right inside the Persian sentence, and they are part of what the message
    // must contain.
    QTest::newRow("a member twice in a terminal")
        << QByteArray(R"([{"name": "a", "ip": "10.0.0.5"}, {"name": "b", "ip": "10.0.0.6", "name": "c"}])")
        << QByteArray() << QStringList{"\u2066devices[2].name\u2069»"};
    QTest::newRow("a section twice") << QByteArray("[]") << QByteArray(R"(, "sync": {}, "sync": {"enabled": true})")
                                     << QStringList{"\u2066sync\u2069»"};
    // The counterpart to the rows above: an empty list of names means that setup() must accept the
    // file.
    QTest::newRow("entries of the right shape") << QByteArray(R"([{"name": "a", "ip": "10.0.0.5", "port": 4370}])")
                                                << QByteArray(R"(, "sync": {})") << QStringList();
}

// A file whose sections have the wrong type stops the start with a message naming the file,
// and is left exactly as it was.
void ConfigTest::wrong_shape_stops_the_start()
{
    QFETCH(QByteArray, devices);
    QFETCH(QByteArray, sections);
    QFETCH(QStringList, named);
    QByteArray content = R"({"devices": )" + devices + sections;
    // A file without server.url is refused for that reason alone, so one is added unless the row
    // brings its own server section. The first row becomes an object with the members devices and
    // server.
    if (!sections.contains("\"server\""))
        content += R"(, "server": {"url": "https://c.example.com"})";
    content += "}";
    write_all(file(), content);

    ConfigStore store(keychain());
    try {
        store.setup();
        // setup() returned without an error, which is right only for the row that names nothing.
        QVERIFY2(named.isEmpty(), "a file of the wrong shape was accepted");
    } catch (const ValidationError &e) {
        QVERIFY2(!named.isEmpty(), qPrintable(e.message()));
        QVERIFY2(e.message().contains(QDir::toNativeSeparators(file())), qPrintable(e.message()));
        for (const QString &part : named)
            QVERIFY2(e.message().contains(part), qPrintable(part + " / " + e.message()));
    }
    // Checked for accepted files too: setup() alone does not rewrite the file.
    QCOMPARE(read_all(file()), content);
}

void ConfigTest::unusable_entry_is_reported_and_kept_data()
{
    QTest::addColumn<QByteArray>("devices");
    QTest::addColumn<QStringList>("named"); // what the report must name; empty: nothing to report
    // The usual entry with `members` (an object's members, as text) in place of its own; a key
    // written twice is refused at start.
    const auto entry = [](const char *members) {
        // Lays the given members over a usable entry, so each row differs from it in just the
        // member under test. Assigning by key replaces the old value instead of adding a second
        // one: port 0 gives the usual entry with 0 in place of 4370.
        Json e = parse_json(R"({"name": "ورودی", "ip": "10.0.0.5", "port": 4370, "password": 0, "encoding": "UTF-8"})");
        const Json given = parse_json(QByteArray("{") + members + "}");
        for (const auto &m : given.items())
            e[m.key()] = m.value();
        return QByteArray::fromStdString(e.dump());
    };
    // Besides the member, the report has to give the terminal's name, by which the user knows it.
    QTest::newRow("port a word") << "[" + entry(R"("port": "abc")") + "]" << QStringList{"port", "«ورودی»"};
    QTest::newRow("port 0") << "[" + entry(R"("port": 0)") + "]" << QStringList{"port"};
    QTest::newRow("port 70000") << "[" + entry(R"("port": 70000)") + "]" << QStringList{"port"};
    QTest::newRow("port with a fraction") << "[" + entry(R"("port": 4370.5)") + "]" << QStringList{"port"};
    QTest::newRow("port a list") << "[" + entry(R"("port": [4370])") + "]" << QStringList{"port"};
    // The value is a recognizable text, so the test can check that neither the warning nor the
    // error repeats it.
    QTest::newRow("password a word") << "[" + entry(R"("password": "s3cret-key")") + "]" << QStringList{"password"};
    QTest::newRow("password negative") << "[" + entry(R"("password": -1)") + "]" << QStringList{"password"};
    QTest::newRow("encoding unknown") << "[" + entry(R"("encoding": "latin9")") + "]" << QStringList{"encoding"};
    QTest::newRow("encoding a number") << "[" + entry(R"("encoding": 5)") + "]" << QStringList{"encoding"};
    // One report must cover both terminals, each with its number and name. The second entry has no
    // port or encoding, so only its password is at fault.
    QTest::newRow("two terminals") << "[" + entry(R"("port": "x")")
                                          + R"(, {"name": "دوم", "ip": "10.0.0.7", "password": true}])"
                                   << QStringList{"port", "دستگاه شماره 1 («ورودی»)", "password",
                                                  "دستگاه شماره 2 («دوم»)"};
    // What the terminal readers take is fine.
    QTest::newRow("port and key as digit texts")
        << "[" + entry(R"("port": " 4370", "password": "123")") + "]" << QStringList();
    // A number with a fraction of zero counts as whole; 4370.5 above does not.
    QTest::newRow("port as a whole float") << "[" + entry(R"("port": 4370.0)") + "]" << QStringList();
    QTest::newRow("absent and null members") << QByteArray(
        R"([{"name": "a", "ip": "10.0.0.8"}, {"name": "b", "ip": "10.0.0.9", "port": null, "password": null, "encoding": null}])")
                                             << QStringList();
    // Spelling, case and outer spaces may vary, and an empty encoding is as good as none.
    QTest::newRow("other encoding spellings")
        << "[" + entry(R"("encoding": "cp1256")") + ", " + entry(R"("encoding": " utf8 ")") + ", "
               + entry(R"("encoding": "ASCII")") + ", " + entry(R"("encoding": "")") + "]"
        << QStringList();
}

// A terminal entry whose port, key or encoding cannot be used is reported at start naming the
// file and the terminal; no save writes the file until the entry is mended, and then one does.
void ConfigTest::unusable_entry_is_reported_and_kept()
{
    QFETCH(QByteArray, devices);
    QFETCH(QStringList, named);
    const QByteArray content = R"({"devices": )" + devices + R"(, "server": {"url": "https://c.example.com"}})";
    write_all(file(), content);

    ConfigStore store(keychain());
    // Unlike a section of the wrong type, a bad terminal entry does not stop the start; it is told
    // through config_warning().
    store.setup();
    const QString warning = store.config_warning();
    QCOMPARE(warning.isEmpty(), named.isEmpty());
    if (named.isEmpty())
        return;
    QVERIFY2(warning.contains(QDir::toNativeSeparators(file())), qPrintable(warning));
    for (const QString &part : named)
        QVERIFY2(warning.contains(part), qPrintable(part + " / " + warning));
    QVERIFY(!warning.contains("s3cret-key"));
    // Compared as parsed documents, so spacing does not matter, but a value that had been
    // corrected or dropped would show.
    QCOMPARE(store.document()["devices"].dump(), parse_json(devices).dump()); // held as written

    RecordingReceiver receiver;
    store.add_receiver(&receiver);
    // Gives the save something to write, and a value to look for once the entry is mended.
    store.set_serial(0, QStringLiteral("ABC123")); // a serial update, say
    try {
        store.save_config();
        QFAIL("saved over an unusable entry");
    } catch (const ValidationError &e) {
        // The refused save repeats the details of the warning, since the user may meet it long
        // after the start.
        QVERIFY2(e.message().contains(QDir::toNativeSeparators(file())), qPrintable(e.message()));
        for (const QString &part : named)
            QVERIFY2(e.message().contains(part), qPrintable(part + " / " + e.message()));
        QVERIFY(!e.message().contains("s3cret-key"));
    }
    // The refusal comes before anything leaves the store: the file is byte for byte the same, and
    // the receiver has been given nothing.
    QCOMPARE(read_all(file()), content);
    QVERIFY(receiver.copies.isEmpty());

    // The checks so far work without a keyring; a save that succeeds does not.
    if (!keyring())
        return;
    // The edit dialog writes every member in a usable form; after that the file is written.
    for (Json &entry : edited(store)["devices"]) {
        // The loop variable is a reference into the live document, and the second terminal needs
        // mending as well before a save can pass.
        entry["port"] = 4370;
        entry["password"] = 0;
        entry["encoding"] = "UTF-8";
    }
    store.save_config();
    // The serial set before the refused save was kept in memory and now reaches the file.
    QCOMPARE(parse_json(read_all(file()))["devices"][0]["serial"].get<std::string>(), std::string("ABC123"));
    QVERIFY(store.config_warning().isEmpty());
    // One copy for two calls of save_config(): only the one that succeeded was passed on.
    QCOMPARE(receiver.copies.size(), 1);
}

// Answers are texts so that one column can hold numbers, switches and names. For the port and the
// key, -1 stands for a value that is present but not usable, while an absent one gives the
// default, 4370 or 0.
void ConfigTest::entry_view_rules_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("answer");
    QTest::newRow("port absent") << QByteArray("{}") << "port"
                                 << "4370";
    QTest::newRow("port null") << QByteArray(R"({"port": null})") << "port"
                               << "4370";
    // Digits in quotes are taken, with spaces around them, but the row with "+4370" shows that a
    // sign is not.
    QTest::newRow("port digits text") << QByteArray(R"({"port": " 4371 "})") << "port"
                                      << "4371";
    QTest::newRow("port whole float") << QByteArray(R"({"port": 4372.0})") << "port"
                                      << "4372";
    QTest::newRow("port fraction") << QByteArray(R"({"port": 4370.5})") << "port"
                                   << "-1";
    QTest::newRow("port signed text") << QByteArray(R"({"port": "+4370"})") << "port"
                                      << "-1";
    QTest::newRow("port 0") << QByteArray(R"({"port": 0})") << "port"
                            << "-1";
    QTest::newRow("key absent") << QByteArray("{}") << "key"
                                << "0";
    QTest::newRow("key digits text") << QByteArray(R"({"password": "123456"})") << "key"
                                     << "123456";
    QTest::newRow("key negative") << QByteArray(R"({"password": -1})") << "key"
                                  << "-1";
    QTest::newRow("key word") << QByteArray(R"({"password": "abc"})") << "key"
                              << "-1";
    QTest::newRow("udp true") << QByteArray(R"({"force_udp": true})") << "force_udp"
                              << "true";
    // Only a real true switches this on; the number 1 does not.
    QTest::newRow("udp 1") << QByteArray(R"({"force_udp": 1})") << "force_udp"
                           << "false";
    QTest::newRow("udp absent") << QByteArray("{}") << "force_udp"
                                << "false";
    QTest::newRow("encoding absent") << QByteArray("{}") << "encoding"
                                     << "UTF-8";
    QTest::newRow("encoding empty") << QByteArray(R"({"encoding": ""})") << "encoding"
                                    << "UTF-8";
    // The view returns the spelling from the file and does not turn it into a standard name.
    QTest::newRow("encoding as stored") << QByteArray(R"({"encoding": "cp1256"})") << "encoding"
                                        << "cp1256";
    QTest::newRow("enabled absent") << QByteArray("{}") << "syncs"
                                    << "true";
    QTest::newRow("enabled no") << QByteArray(R"({"enabled": "no"})") << "syncs"
                                << "false";
    // Null is not treated like an absent member here: without enabled the terminal takes part,
    // with null it does not. For the port the two mean the same.
    QTest::newRow("enabled null") << QByteArray(R"({"enabled": null})") << "syncs"
                                  << "false";
    // The remote side follows the same switch, so a terminal turned off in this way is not polled
    // from there either.
    QTest::newRow("enabled no, remote") << QByteArray(R"({"enabled": "no"})") << "polled_by_remote"
                                        << "false";
    QTest::newRow("serial") << QByteArray(R"({"serial": "ABC"})") << "serial"
                            << "ABC";
    // The leading space stays, because the view reports the address as stored.
    QTest::newRow("address as stored") << QByteArray(R"({"ip": " 10.0.0.1"})") << "address"
                                       << " 10.0.0.1";
}

// Each question about a terminal entry has one answer, whatever form the file stores it in.
void ConfigTest::entry_view_rules()
{
    QFETCH(QByteArray, entry);
    QFETCH(QString, question);
    QFETCH(QString, answer);
    const Json stored = parse_json(entry);
    const DeviceEntry view(stored);
    const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    // Stays empty for a question that matches no branch, so a mistyped row fails the comparison
    // instead of passing.
    QString got;
    if (question == "port")
        got = QString::number(view.port());
    else if (question == "key")
        got = QString::number(view.key());
    else if (question == "force_udp")
        got = flag(view.force_udp());
    else if (question == "encoding")
        got = view.encoding();
    else if (question == "syncs")
        got = flag(view.syncs());
    else if (question == "polled_by_remote")
        got = flag(view.polled_by_remote());
    else if (question == "serial")
        got = view.serial();
    else if (question == "address")
        got = view.address();
    QCOMPARE(got, answer);
    QCOMPARE(view.json().dump(), stored.dump()); // a view changes nothing
}

// Ten minutes is both the default and the shortest interval, so an absent, too short, negative or
// unreadable value gives 600 seconds in each case.
void ConfigTest::sync_settings_defaults_and_clamps_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<int>("interval_seconds");
    QTest::addColumn<bool>("sync_enabled");
    QTest::addColumn<bool>("set_time");
    QTest::addColumn<bool>("cloud_commands");
    QTest::newRow("no sync section") << QByteArray("{}") << 600 << false << true << true;
    // 5 minutes would be 300 seconds and is raised to 600.
    QTest::newRow("5 minutes") << QByteArray(R"({"sync": {"interval_minutes": 5}})") << 600 << false << true << true;
    QTest::newRow("30 minutes") << QByteArray(R"({"sync": {"interval_minutes": 30, "enabled": true}})") << 1800 << true
                                << true << true;
    // 30.9 becomes 30 before it is multiplied, giving 1800 and not 1854.
    QTest::newRow("fraction dropped") << QByteArray(R"({"sync": {"interval_minutes": 30.9}})") << 1800 << false << true
                                      << true;
    QTest::newRow("text of digits") << QByteArray(R"({"sync": {"interval_minutes": " 30 "}})") << 1800 << false << true
                                    << true;
    // "30m" is not read as 30, and the text "yes" does not switch the synchronization on.
    QTest::newRow("not a number") << QByteArray(R"({"sync": {"interval_minutes": "30m", "enabled": "yes"}})") << 600
                                  << false << true << true;
    QTest::newRow("negative text") << QByteArray(R"({"sync": {"interval_minutes": "-30"}})") << 600 << false << true
                                   << true;
    // The upper bound is 1,000,000 minutes, or 60,000,000 seconds, which still fits an int.
    // Without it 1e300 could not be converted.
    QTest::newRow("huge") << QByteArray(R"({"sync": {"interval_minutes": 1e300}})") << 60000000 << false << true
                          << true;
    QTest::newRow("switches off") << QByteArray(R"({"sync": {"set_time": false, "cloud_commands": false}})") << 600
                                  << false << false << false;
    // The view falls back to its defaults on its own, although setup() refuses a file with such a
    // section.
    QTest::newRow("sync not an object") << QByteArray(R"({"sync": 5})") << 600 << false << true << true;
}

void ConfigTest::sync_settings_defaults_and_clamps()
{
    QFETCH(QByteArray, doc);
    QFETCH(int, interval_seconds);
    QFETCH(bool, sync_enabled);
    QFETCH(bool, set_time);
    QFETCH(bool, cloud_commands);
    const Json stored = parse_json(doc);
    const AppConfig view(stored);
    QCOMPARE(view.interval_seconds(), interval_seconds);
    QCOMPARE(view.sync_enabled(), sync_enabled);
    QCOMPARE(view.set_time(), set_time);
    QCOMPARE(view.cloud_commands(), cloud_commands);
}

// The saved texts have no spaces because they are compared with dump(), but the order of their
// members counts.
void ConfigTest::missing_sections_are_saved_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("no devices")
        << QByteArray(
               R"({"server": {"url": "https://c.example.com"}, "sync": {"enabled": true, "interval_minutes": 30}})")
        << QByteArray(
               R"({"server":{"url":"https://c.example.com"},"sync":{"enabled":true,"interval_minutes":30},"devices":[]})");
    // The new section goes after "note", a member the program does not know, so what the user
    // wrote keeps its place.
    QTest::newRow("no sync")
        << QByteArray(R"({"devices": [], "server": {"url": "https://c.example.com"}, "note": "x"})")
        << QByteArray(
               R"({"devices":[],"server":{"url":"https://c.example.com"},"note":"x","sync":{"enabled":false,"interval_minutes":10}})");
    QTest::newRow("neither")
        << QByteArray(R"({"server": {"url": "https://c.example.com"}})")
        << QByteArray(
               R"({"server":{"url":"https://c.example.com"},"devices":[],"sync":{"enabled":false,"interval_minutes":10}})");
}

// A document saved from a file that lacked a section has all three; the added ones go last.
void ConfigTest::missing_sections_are_saved()
{
    // save_config() also goes through the protected storage, so the test cannot get to the file
    // without it.
    if (!keyring())
        QSKIP("needs the Secret Service (scripts/with-keyring.sh)");
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, saved);
    write_all(file(), content);
    ConfigStore store(keychain());
    store.setup();
    // The missing section is already there after setup(), so code that reads the document need not
    // wait for a save.
    QVERIFY(store.document()["devices"].is_array());
    store.save_config();
    // Parsing and dumping again removes the line breaks and indents of the file and leaves the
    // order of members to compare.
    QCOMPARE(QByteArray::fromStdString(parse_json(read_all(file())).dump()), saved);
}

void ConfigTest::first_start_without_file()
{
    if (!keyring())
        QSKIP("needs the Secret Service (scripts/with-keyring.sh)");
    ConfigStore store(keychain());
    store.setup();
    QCOMPARE(store.config_file(), QDir(dir_->path()).filePath("Movra Manager/movra_config.json"));
    // Without a file the address comes from the built-in default.
    QCOMPARE(store.fixed_server_url(), default_server_url());
    QVERIFY(store.document()["devices"].is_array() && store.document()["devices"].empty());
    QCOMPARE(store.token(), QString());
    QCOMPARE(store.document()["sync"]["enabled"].get<bool>(), false);
    QCOMPARE(store.document()["sync"]["interval_minutes"].get<int>(), 10);
    // setup() fills the document in memory only; the file first appears with save_config().
    QVERIFY(!QFileInfo::exists(store.config_file()));

    RecordingReceiver receiver;
    store.add_receiver(&receiver);
    store.save_config();
    const Json saved = parse_json(read_all(store.config_file()));
    // The order of the members is part of the expectation, and server has just the url: the token
    // is not written to the file.
    const Json expected = {{"devices", Json::array()},
                           {"server", {{"url", to_std(default_server_url())}}},
                           {"sync", {{"enabled", false}, {"interval_minutes", 10}}}};
    QCOMPARE(QByteArray::fromStdString(saved.dump()), QByteArray::fromStdString(expected.dump()));
    // The worker's copy is complete, token included, and independent of the live document.
    QCOMPARE(receiver.copies.size(), 1);
    // The copy given to the receiver does have a token member, unlike the file.
    QVERIFY(receiver.copies[0]["server"].contains("token"));
    DeviceSettings added;
    added.name = QStringLiteral("x");
    store.add_device(added);
    // The terminal added after the save must not show up in the copy handed out before.
    QVERIFY(receiver.copies[0]["devices"].empty());
}

void ConfigTest::file_token_moves_to_protected_storage()
{
    if (!keyring())
        QSKIP("needs the Secret Service (scripts/with-keyring.sh)");
    // The form that is to be moved: the token stands in clear in the file.
    write_all(file(), R"({"devices": [], "server": {"token": "file-token-1", "url": "https://c.example.com"}})");
    {
        ConfigStore store(keychain());
        store.setup();
        // The file's token is used at once, before any save has moved it.
        QCOMPARE(store.token(), QStringLiteral("file-token-1"));
        store.save_config();
    }
    const QByteArray bytes = read_all(file());
    QVERIFY2(!bytes.contains("file-token-1"), bytes.constData());
    const Json saved = parse_json(bytes);
    // The member itself is gone, not just emptied; the url is all that is left.
    QCOMPARE(saved["server"].size(), size_t(1));
    QCOMPARE(saved["server"]["url"].get<std::string>(), std::string("https://c.example.com"));
    // Read through a new object, so the token must really have reached the storage.
    QCOMPARE(keychain()->read_token(), QStringLiteral("file-token-1"));

    // A later start reads it back from protected storage; the stored token wins
    // over one an editor put back into the file.
    write_all(file(), R"({"server": {"url": "https://c.example.com", "token": "stale"}})");
    // The file now holds a different token from the storage, which tells the two sources apart.
    ConfigStore again(keychain());
    again.setup();
    QCOMPARE(again.token(), QStringLiteral("file-token-1"));

    // Clearing the token removes it from protected storage.
    again.set_server({QString()});
    // The entry is removed by the save, not by set_server() alone.
    again.save_config();
    QCOMPARE(keychain()->read_token(), QString());
}

void ConfigTest::golden_form_keeps_order_and_unknown_members()
{
    if (!keyring())
        QSKIP("needs the Secret Service (scripts/with-keyring.sh)");
    const QString fixtures = QStringLiteral(MOVRA_TEST_SOURCE_DIR "/fixtures/config/");
    // Works on a copy in the temporary folder, so the saves below do not change the fixture.
    write_all(file(), read_all(fixtures + "with_bom_and_token.json"));
    ConfigStore store(keychain());
    store.setup();
    QCOMPARE(store.fixed_server_url(), QStringLiteral("https://cloud.example.com/api"));
    // The token is read from the copied file, as the storage under this row's service name is
    // still empty.
    QCOMPARE(store.token(), QStringLiteral("golden-secret-token"));
    QCOMPARE(json_text(store.document()["devices"][0], "name"), QStringLiteral("ورودی اصلی"));

    store.set_serial(0, QStringLiteral("ABC123")); // a serial update keeps the entry's own members
    store.save_config();
    const QByteArray golden = read_all(fixtures + "saved_golden.json");
    // read_all() gives an empty result for a missing fixture, which must not pass for a golden
    // form.
    QVERIFY(!golden.isEmpty());
    // Compared byte for byte, so indentation, line ends and the order of members are fixed as
    // well.
    QCOMPARE(read_all(file()), golden);
    store.save_config();
    // A second save without a change must give the same bytes, or the file would drift with each
    // one.
    QCOMPARE(read_all(file()), golden);
    QCOMPARE(keychain()->read_token(), QStringLiteral("golden-secret-token"));

    // Keys the program adds go after the existing ones.
    edited(store)["sync"]["set_time"] = true;
    edited(store)["sync"]["cloud_commands"] = false;
    store.save_config();
    // The order is checked on the text itself, by the position where each name first occurs.
    const QString text = QString::fromUtf8(read_all(file()));
    QVERIFY(text.indexOf("\"comment\"") < text.indexOf("\"set_time\""));
    QVERIFY(text.indexOf("\"set_time\"") < text.indexOf("\"cloud_commands\""));
}

void ConfigTest::failed_file_write_keeps_old_file()
{
    if (!keyring())
        QSKIP("needs the Secret Service (scripts/with-keyring.sh)");
    const QByteArray old = R"({"server": {"url": "https://c.example.com"}, "devices": []})";
    write_all(file(), old);
    ConfigStore store(keychain());
    store.setup();
    RecordingReceiver receiver;
    store.add_receiver(&receiver);
    store.set_server({QStringLiteral("tok-2")});
    // Makes the new file larger than the 512 bytes allowed further down; a shorter document might
    // fit and the save would succeed.
    edited(store)["note"] = std::string(4096, 'x');

    bool failed = false;
    const auto save = [&] {
        try {
            store.save_config();
        } catch (const OperationalError &e) {
            // Counts only as the expected failure when it also brings a message for the user.
            failed = !e.message().isEmpty();
        }
    };
#ifdef Q_OS_WIN
    // Another program holding the file open (a virus scanner, an editor) keeps Windows from
    // replacing it; the old file must stay whole.
    {
        // Has to stay open during save(), which is why the block reaches past that call.
        QFile holder(file());
        QVERIFY(holder.open(QIODevice::ReadOnly));
        save();
    }
#else
    // A file-size limit makes the write fail even for root; the old file must stay whole.
    struct rlimit saved_limit;
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved_limit) == 0);
    struct rlimit small = saved_limit;
    // Only the soft limit goes down. The hard one stays as it was, so the process may raise the
    // soft limit again afterwards.
    small.rlim_cur = 512;
    // By default this signal ends the process; ignored, it leaves the write to fail with an error
    // the store can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    save();
    // Restored directly after the save, with no check in between: a failing check would return
    // early and leave the limit on all later tests, their output files included.
    setrlimit(RLIMIT_FSIZE, &saved_limit);
    std::signal(SIGXFSZ, previous);
#endif

    QVERIFY(failed);
    QCOMPARE(read_all(file()), old);
    // The receiver must not work with settings that are not on disk.
    QVERIFY(receiver.copies.isEmpty());
    // The edit stays in memory, so the user can try to save again.
    QCOMPARE(store.document()["note"].get<std::string>().size(), size_t(4096));
    // The token written first is not lost: a new start finds it.
    ConfigStore again(keychain());
    // save_config() writes the token to the protected storage before it touches the file, so only
    // the file is left behind.
    again.setup();
    QCOMPARE(again.token(), QStringLiteral("tok-2"));
}

void ConfigTest::unavailable_storage_fails_save_and_writes_no_token()
{
#ifdef Q_OS_WIN
    // Windows gives every logon session its credential store, so it cannot be taken away from
    // one process; what the store can do is refuse a credential, here one beyond its size limit.
    // The save must fail the same way and leave the token nowhere else.
    const QByteArray old = R"({"server": {"url": "https://c.example.com"}, "devices": []})";
    write_all(file(), old);
    ConfigStore store(keychain());
    store.setup();
    // The 3000 letters make the token too long for the store, and the ending is what the search
    // below looks for.
    store.set_server({QString(3000, QLatin1Char('k')) + QStringLiteral("never-in-clear-7f3a")});
    edited(store)["note"] = "changed";
    QString message;
    try {
        store.save_config();
    } catch (const OperationalError &e) {
        message = e.message();
    }
    // The message must blame the protected storage, as in the Linux case.
    QVERIFY2(message.contains(QStringLiteral("فضای امن")), qPrintable(message));
    QCOMPARE(read_all(file()), old);
    // Searches every file under the data folder, hidden ones too, so a temporary file left behind
    // with the token would also be found.
    QDirIterator it(dir_->path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QVERIFY2(!read_all(path).contains("never-in-clear-7f3a"), qPrintable(path));
    }
#else
    const QByteArray old = R"({"server": {"url": "https://c.example.com", "token": "file-token-1"}, "devices": []})";
    write_all(file(), old);
    // The child's home lies inside the temporary folder, so the search at the end covers what it
    // writes there too.
    const QString home = dir_->filePath("home");
    QDir().mkpath(home);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // main() looks for this variable and runs the child mode instead of the tests.
    env.insert("MOVRA_CONFIG_CHILD", "unavailable");
    env.insert("MOVRA_CHILD_SERVICE", service_);
    env.insert("APPDATA", dir_->path());
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    // No bus listens at this path, so the child cannot reach the Secret Service even while the
    // parent can.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_->filePath("no-bus"));
    // Without a display, D-Bus cannot find or start a session bus by way of X11.
    env.remove("DISPLAY");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Starts this same test program again, without the arguments of the current run.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    // The exit code means something only after a normal exit, so a crash is ruled out first. The
    // child's output is shown when it fails.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));

    // The older token is still in the file: a failed save does not remove the one copy there is.
    QCOMPARE(read_all(file()), old);
    QDirIterator it(dir_->path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QVERIFY2(!read_all(path).contains("never-in-clear-7f3a"), qPrintable(path));
    }
#endif
}

void ConfigTest::oversized_file_stops_the_start_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("accepted");
    // The two rows sit on either side of the limit, so a comparison that is off by one fails one
    // of them.
    QTest::newRow("at the limit") << config_file_limit << true;
    QTest::newRow("one byte more") << config_file_limit + 1 << false;
}

// A file beyond the limit is refused before it is read, with the file and the limit named, and
// nothing is written; one at the limit opens.
void ConfigTest::oversized_file_stops_the_start()
{
    QFETCH(qint64, size);
    QFETCH(bool, accepted);
    QByteArray content = R"({"server": {"url": "https://c.example.com"}, "note": ")";
    // Fills the note so that the whole file has exactly the wanted size; the 2 is for the closing
    // quote and brace.
    content += QByteArray(int(size) - content.size() - 2, 'x') + "\"}";
    QCOMPARE(qint64(content.size()), size);
    write_all(file(), content);
    // Together with the size this shows whether the file was written again, without reading it
    // once more.
    const QDateTime written = QFileInfo(file()).lastModified();
    ConfigStore store(keychain());
    try {
        store.setup();
        QVERIFY2(accepted, "a file beyond the limit was read");
        // 54 bytes come before the note's text and 2 after it, so 56 fewer characters than the
        // file has bytes.
        QCOMPARE(json_text(store.document(), "note").size(), content.size() - 56);
    } catch (const ValidationError &e) {
        QVERIFY2(!accepted, qPrintable(e.message()));
        // The limit appears in the message as 16 megabytes, in Persian digits.
        QVERIFY2(e.message().contains(QDir::toNativeSeparators(file()))
                     && e.message().contains(QStringLiteral("۱۶ مگابایت")),
                 qPrintable(e.message()));
    }
    QCOMPARE(QFileInfo(file()).size(), size);
    QCOMPARE(QFileInfo(file()).lastModified(), written);
    // The configuration is the only file in the folder, so no temporary file or second copy was
    // left there.
    QCOMPARE(QDir(app_data_dir()).entryList(QDir::Files), QStringList{"movra_config.json"});
}

// Members the program does not know are written back as they were read, a 24-digit integer too.
void ConfigTest::unknown_members_keep_their_digits()
{
    if (!keyring())
        QSKIP("needs the Secret Service (scripts/with-keyring.sh)");
    // Written in the very form the store saves, so the result can be compared byte for byte.
    // 18446744073709551616 is 2 to the power 64, one more than an unsigned 64-bit integer holds;
    // as a floating-point number it and its neighbours would lose digits.
    const QByteArray content = R"({
    "devices": [
        {
            "name": "a",
            "ip": "10.0.0.5",
            "port": 4370,
            "badge": 123456789012345678901234,
            "site": {
                "codes": [
                    -98765432109876543210987,
                    18446744073709551616,
                    1.5
                ]
            }
        }
    ],
    "server": {
        "url": "https://c.example.com"
    },
    "sync": {
        "enabled": false,
        "interval_minutes": 10
    },
    "account": 99999999999999999999999999999999999999
})";
    write_all(file(), content);
    ConfigStore store(keychain());
    store.setup();
    // The digits can be read as text from the document as well, not only written back.
    QCOMPARE(member_text(store.document()["devices"][0], "badge"), QStringLiteral("123456789012345678901234"));
    store.save_config();
    QCOMPARE(read_all(file()), content);
    store.set_serial(0, QStringLiteral("ABC123"));
    // Changing one member of an entry must not disturb the long number beside it.
    store.save_config();
    QVERIFY(read_all(file()).contains("\"badge\": 123456789012345678901234,"));
    QVERIFY(read_all(file()).contains("\"serial\": \"ABC123\""));
    // Reads what the store itself wrote, so the numbers must survive a second round of reading and
    // saving.
    ConfigStore again(keychain());
    again.setup();
    again.save_config();
    QVERIFY(read_all(file()).contains("-98765432109876543210987,\n                    18446744073709551616,"));
    QVERIFY(read_all(file()).contains("\"account\": 99999999999999999999999999999999999999\n"));
}

// The data folder and the configuration (it holds the terminals' keys) are the user's only, on a
// new start and over a folder and file that others could read.
void ConfigTest::folder_and_file_are_the_users_only()
{
    if (!keyring())
        QSKIP("needs the Secret Service (scripts/with-keyring.sh)");
#ifdef Q_OS_WIN
    QSKIP("the user's application data folder is already private on Windows; nothing is changed there");
#else
    // Owner, group and others (not the bits Qt adds for the user who asks).
    const auto mode = [](const QString &path) { return int(QFileInfo(path).permissions() & 0x7077); };
    // What the file must end up with: reading and writing for its owner, nothing for group and
    // others.
    const QFileDevice::Permissions owner_rw = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // The second round relies on the folder and the file that the first one created, and opens
    // them up before the store starts.
    for (const bool existing : {false, true}) {
        if (existing) {
            QVERIFY(QFile::setPermissions(app_data_dir(), owner_rw | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                                              | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                              | QFileDevice::ExeOther));
            QVERIFY(QFile::setPermissions(file(), owner_rw | QFileDevice::ReadGroup | QFileDevice::ReadOther));
            // Makes sure the wider rights took hold; otherwise the round would pass without
            // testing anything.
            QVERIFY(mode(file()) != int(owner_rw));
        }
        ConfigStore store(keychain());
        store.setup();
        // The folder is closed off by setup() already, before anything is saved. It also needs the
        // execute bit, without which its owner could not enter it.
        QCOMPARE(mode(app_data_dir()), int(owner_rw | QFileDevice::ExeOwner));
        // Gives the save a terminal with a key, the kind of content these rights are there to
        // protect.
        edited(store)["devices"] = Json::array({Json{{"name", "a"}, {"ip", "10.0.0.5"}, {"password", 1234}}});
        store.save_config();
        // Checked after the save, which has to narrow the rights of an existing file too.
        QCOMPARE(mode(file()), int(owner_rw));
    }
#endif
}

// The test has its own main because the same program also serves as the child process.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Decided before Qt Test starts; otherwise the child would run all the tests, among them the
    // one that started it.
    if (qEnvironmentVariable("MOVRA_CONFIG_CHILD") == QLatin1String("unavailable"))
        return run_unavailable_child();
    ConfigTest test;
    const int code = QTest::qExec(&test, argc, argv);
    MOVRA_TEST_FINISH(code);
    return code;
}

#include "test_config.moc"
