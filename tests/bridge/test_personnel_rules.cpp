// Personnel record rules without a terminal: conversions, validate_user, device_name, a person from a terminal user.
#include "bridge/free_uid.h"
#include "bridge/personnel.h"
#include "core/errors.h"
#include "tests/support/failures.h"
#include "tests/support/test_main.h"
#include "zk/zk_codec.h"

#include <QtTest>

using namespace movra;

namespace {

QString persian(int count)
{
    return QString(count, QChar(0x0633));
} // "س", Arabic block, 2 bytes in UTF-8

// This record must pass on both packet sizes and in every supported encoding used here, so that a
// refusal can be blamed on the one member a row changes. Its code is a plain number, its group
// lies within 0 to 255 and its password is 2 bytes, which also suits the stricter 28-byte form.
Json base_record()
{
    return Json::parse(R"({"uid": 5, "user_id": "1005", "name": "Ali", "password": "12", "privilege": 0,
                            "group_id": "1", "card": 0})");
}

const QString kUid = QStringLiteral("validation: UID باید بین ۱ و ۶۵۵۳۵ باشد");
const QString kCode = QStringLiteral("validation: کد پرسنلی معتبر الزامی است");
const QString kPriv = QStringLiteral("validation: سطح دسترسی باید کاربر عادی یا مدیر باشد");
const QString kCard = QStringLiteral("validation: شماره کارت خارج از محدوده است");
const QString kNumeric = QStringLiteral("validation: این دستگاه فقط کد پرسنلی عددی ۳۲ بیتی میپذیرد");
const QString kGroup = QStringLiteral("validation: گروه این دستگاه باید عددی بین ۰ و ۲۵۵ باشد");
// Messages name the field as the operator knows it, with Persian digits.
QString limit(const char *key, int n, const char *enc)
{
    const QHash<QString, QString> label = {
        {"name", "نام"}, {"password", "رمز"}, {"group_id", "گروه"}, {"user_id", "کد پرسنلی"}};
    QString digits = QString::number(n);
    for (QChar &c : digits)
        c = QChar(0x06F0 + (c.unicode() - '0'));
    return QStringLiteral("validation: %1: حداکثر %2 بایت با کدگذاری %3").arg(label.value(key), digits, enc);
}

} // namespace

// Qt pairs a test with the slot of the same name plus _data and runs the test once per row. The
// tests without such a partner run once. No test leaves state for another, so they can also be run
// singly.
class PersonnelRulesTest : public QObject {
    Q_OBJECT
private slots:
    void whole_number_conversion_data();
    void whole_number_conversion();
    void validate_user_rules_data();
    void validate_user_rules();
    void validate_user_output_form();
    void validate_user_converter_failures_data();
    void validate_user_converter_failures();
    void validate_user_keeps_password_out_of_messages_data();
    void validate_user_keeps_password_out_of_messages();
    void device_name_cuts_whole_characters_data();
    void device_name_cuts_whole_characters();
    void device_name_refusals();
    void person_from_user_forms();
    void cp1256_stand_ins_data();
    void cp1256_stand_ins();
    void unwritable_character_message_data();
    void unwritable_character_message();
    void lowest_free_uid_data();
    void lowest_free_uid();
};

void PersonnelRulesTest::whole_number_conversion_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("expected"); // a number, or the outcome kind
    QTest::newRow("integer") << "42"
                             << "42";
    QTest::newRow("negative") << "-7"
                              << "-7";
    QTest::newRow("fraction truncates toward zero") << "12.9"
                                                    << "12";
    QTest::newRow("negative fraction") << "-12.9"
                                       << "-12";
    QTest::newRow("text with sign and blanks") << R"("  +17 ")"
                                               << "17";
    QTest::newRow("negative text") << R"("-3")"
                                   << "-3";
    QTest::newRow("persian digits") << R"("۱۲۳")"
                                    << "123";
    QTest::newRow("arabic-indic digits") << R"("٤٥")"
                                         << "45";
    QTest::newRow("huge text saturates") << R"("99999999999999999999999")"
                                         << "9223372036854775807";
    QTest::newRow("empty text") << R"("")"
                                << "validation";
    QTest::newRow("blank text") << R"("   ")"
                                << "validation";
    QTest::newRow("decimal text") << R"("1.5")"
                                  << "validation";
    QTest::newRow("letters") << R"("12a")"
                             << "validation";
    QTest::newRow("sign only") << R"("-")"
                               << "validation";
    QTest::newRow("null") << "null"
                          << "operational";
    QTest::newRow("list") << "[1]"
                          << "operational";
    QTest::newRow("boolean") << "true"
                             << "operational";
}

void PersonnelRulesTest::whole_number_conversion()
{
    QFETCH(QString, json);
    QFETCH(QString, expected);
    const Json value = Json::parse(json.toStdString());
    qint64 got = 0;
    // The result is assigned inside the lambda, so after a failure got is still 0; the number is
    // therefore compared only once the outcome is known to be "ok".
    const QString result = outcome([&] { got = whole_number(value, QStringLiteral("card")); });
    if (expected == QLatin1String("validation") || expected == QLatin1String("operational")) {
        QVERIFY2(result.startsWith(expected + ':'), qPrintable(result));
        QVERIFY2(result.contains(QStringLiteral("کارت: ")), "the message names the field in Persian");
    } else {
        QCOMPARE(result, QStringLiteral("ok"));
        QCOMPARE(got, expected.toLongLong());
    }
}

void PersonnelRulesTest::validate_user_rules_data()
{
    QTest::addColumn<QString>("patch"); // JSON members merged over base_record()
    QTest::addColumn<int>("packet_size");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("expected");

    const QString ok = QStringLiteral("ok");
    QTest::newRow("base passes") << "{}" << 72 << "UTF-8" << ok;
    QTest::newRow("uid 0") << R"({"uid": 0})" << 72 << "UTF-8" << kUid;
    QTest::newRow("uid 65536") << R"({"uid": 65536})" << 72 << "UTF-8" << kUid;
    QTest::newRow("uid 1") << R"({"uid": 1})" << 72 << "UTF-8" << ok;
    QTest::newRow("uid 65535") << R"({"uid": 65535})" << 72 << "UTF-8" << ok;
    QTest::newRow("privilege 1") << R"({"privilege": 1})" << 72 << "UTF-8" << kPriv;
    QTest::newRow("privilege 13") << R"({"privilege": 13})" << 72 << "UTF-8" << kPriv;
    QTest::newRow("privilege 14") << R"({"privilege": 14})" << 72 << "UTF-8" << ok;
    QTest::newRow("card -1") << R"({"card": -1})" << 72 << "UTF-8" << kCard;
    QTest::newRow("card 2^32") << R"({"card": 4294967296})" << 72 << "UTF-8" << kCard;
    QTest::newRow("card 2^32-1") << R"({"card": 4294967295})" << 72 << "UTF-8" << ok;
    QTest::newRow("code of blanks") << R"({"user_id": "   "})" << 72 << "UTF-8" << kCode;
    QTest::newRow("code absent") << R"({"user_id": null})" << 72 << "UTF-8" << kCode;
    QTest::newRow("code with NUL") << "{\"user_id\": \"1\\u00002\"}" << 72 << "UTF-8" << kCode;
    QTest::newRow("first failure only") << R"({"uid": 0, "card": -1, "privilege": 3})" << 72 << "UTF-8" << kUid;
    QTest::newRow("name 24 bytes") << QStringLiteral(R"({"name": "%1"})").arg(persian(12)) << 72 << "UTF-8" << ok;
    QTest::newRow("name 25 bytes") << QStringLiteral(R"({"name": "%1x"})").arg(persian(12)) << 72 << "UTF-8"
                                   << limit("name", 24, "UTF-8");
    QTest::newRow("arabic script 2 bytes in UTF-8")
        << QStringLiteral(R"({"name": "%1"})").arg(persian(13)) << 72 << "UTF-8" << limit("name", 24, "UTF-8");
    QTest::newRow("arabic script 1 byte in cp1256")
        << QStringLiteral(R"({"name": "%1"})").arg(persian(24)) << 72 << "cp1256" << ok;
    QTest::newRow("cp1256 over 24") << QStringLiteral(R"({"name": "%1"})").arg(persian(25)) << 72 << "cp1256"
                                    << limit("name", 24, "cp1256");
    // The client's device_text turns control characters (NUL among them) into spaces, so only the
    // password, which is not normalised, can still carry a NUL to the byte check.
    QTest::newRow("NUL in name becomes a space") << "{\"name\": \"a\\u0000b\"}" << 72 << "UTF-8" << ok;
    QTest::newRow("NUL in password") << "{\"password\": \"1\\u00002\"}" << 72 << "UTF-8"
                                     << limit("password", 8, "UTF-8");
    QTest::newRow("password 9 bytes") << R"({"password": "123456789"})" << 72 << "UTF-8"
                                      << limit("password", 8, "UTF-8");
    QTest::newRow("group 8 bytes") << R"({"group_id": "12345678"})" << 72 << "UTF-8" << limit("group_id", 7, "UTF-8");
    QTest::newRow("code 25 bytes") << R"({"user_id": "1234567890123456789012345"})" << 72 << "UTF-8"
                                   << limit("user_id", 24, "UTF-8");
    QTest::newRow("limits checked name first") << R"({"name": "123456789012345678901234567", "password": "123456789"})"
                                               << 72 << "UTF-8" << limit("name", 24, "UTF-8");
    // 28-byte terminals.
    QTest::newRow("28: name 9 bytes") << R"({"name": "123456789"})" << 28 << "UTF-8" << limit("name", 8, "UTF-8");
    QTest::newRow("28: persian name 4 letters")
        << QStringLiteral(R"({"name": "%1"})").arg(persian(4)) << 28 << "UTF-8" << ok;
    QTest::newRow("28: password 6 bytes")
        << R"({"password": "123456"})" << 28 << "UTF-8" << limit("password", 5, "UTF-8");
    QTest::newRow("28: code 2^32-1") << R"({"user_id": "4294967295"})" << 28 << "UTF-8" << ok;
    QTest::newRow("28: code 2^32") << R"({"user_id": "4294967296"})" << 28 << "UTF-8" << kNumeric;
    QTest::newRow("28: code with letter") << R"({"user_id": "12a"})" << 28 << "UTF-8" << kNumeric;
    QTest::newRow("28: code with sign") << R"({"user_id": "-12"})" << 28 << "UTF-8" << kNumeric;
    QTest::newRow("28: persian-digit code") << R"({"user_id": "۱۲۳"})" << 28 << "UTF-8" << ok;
    QTest::newRow("28: empty group") << R"({"group_id": ""})" << 28 << "UTF-8" << ok;
    QTest::newRow("28: group 255") << R"({"group_id": "255"})" << 28 << "UTF-8" << ok;
    QTest::newRow("28: group 256") << R"({"group_id": "256"})" << 28 << "UTF-8" << kGroup;
    QTest::newRow("28: group with letter") << R"({"group_id": "1a"})" << 28 << "UTF-8" << kGroup;
    QTest::newRow("28: limits before digits")
        << R"({"user_id": "abc", "password": "123456"})" << 28 << "UTF-8" << limit("password", 5, "UTF-8");
    QTest::newRow("ASCII terminal, persian name")
        << QStringLiteral(R"({"name": "%1"})").arg(persian(2)) << 72 << "ASCII"
        << "validation";
    // cp1256 lacks the Farsi yeh; it is stored as the Arabic one, one byte like the others.
    QTest::newRow("cp1256 stands in for farsi yeh")
        << QStringLiteral(R"({"name": "%1ی"})").arg(persian(23)) << 72 << "cp1256" << ok;
    QTest::newRow("cp1256 stand-ins count their bytes")
        << QStringLiteral(R"({"name": "%1ی"})").arg(persian(24)) << 72 << "cp1256" << limit("name", 24, "cp1256");
    QTest::newRow("cp1256 refuses what has no form") << QStringLiteral(R"({"name": "علی ψ"})") << 72 << "cp1256"
                                                     << "validation";
    QTest::newRow("cp1256 has keheh and peh") << QStringLiteral(R"({"name": "کاوه پاک"})") << 72 << "cp1256" << ok;
    QTest::newRow("ASCII terminal, latin name") << R"({"name": "Ali Reza"})" << 72 << "ASCII" << ok;
    QTest::newRow("unknown encoding") << "{}" << 72 << "latin-9"
                                      << "operational";
}

void PersonnelRulesTest::validate_user_rules()
{
    QFETCH(QString, patch);
    QFETCH(int, packet_size);
    QFETCH(QString, encoding);
    QFETCH(QString, expected);
    Json record = base_record();
    // The merge overwrites members that the patch names and keeps the rest of the base record.
    record.update(Json::parse(patch.toStdString()));
    // A merge can set a member but not remove one, so a null code in the patch is the sign to
    // erase it.
    if (record["user_id"].is_null())
        record.erase("user_id");
    // Copied after the patch is applied and before the call, so that the last check can show
    // whether validation altered the caller's record.
    const Json input = record;
    const QString got = outcome([&] { validate_user(record, packet_size, encoding); });
    // For a bare kind the colon is part of the test, so the kind has to match as a whole word at
    // the start.
    if (expected == QLatin1String("validation") || expected == QLatin1String("operational"))
        QVERIFY2(got.startsWith(expected + ':'), qPrintable(got));
    else
        QCOMPARE(got, expected);
    QCOMPARE(record, input); // the input is never changed
}

void PersonnelRulesTest::validate_user_output_form()
{
    // Texts and numbers of any accepted form become the seven members in set_user's order; other
    // members are dropped, names and groups normalised, the code trimmed but otherwise as written.
    const Json in = Json::parse(R"({"extra": 1, "card": "  42 ", "group_id": 3, "name": "a\tb",
                                    "privilege": "۱۴", "user_id": "  ۰۰۷ ", "uid": 7.8})");
    // Each member tests one conversion: uid 7.8 is cut to 7, the privilege text ۱۴ becomes 14, the
    // numeric group becomes the text "3", the tab becomes a space, and the missing password
    // becomes empty text.
    const Json out = validate_user(in, 72, QStringLiteral("UTF-8")).to_written_json();
    const Json expected = Json::parse(R"({"uid": 7, "user_id": "۰۰۷", "name": "a b", "password": "",
                                          "privilege": 14, "group_id": "3", "card": 42})");
    // Comparing the serialised text makes the order of the members count as well as their values.
    QCOMPARE(QString::fromStdString(out.dump()), QString::fromStdString(expected.dump()));
    // A short record holds the code as a number: the record carries the number the terminal
    // reports, so comparisons with its persons match.
    for (const char *code : {"  ۰۰۷ ", "007", "٧", "7"})
        QCOMPARE(validate_user(Json{{"uid", 1}, {"user_id", code}}, 28).user_id, QStringLiteral("7"));
    // Dropping leading zeros must stop at the last digit: "0" stays "0" and does not become empty.
    QCOMPARE(validate_user(Json{{"uid", 1}, {"user_id", "0"}}, 28).user_id, QStringLiteral("0"));
}

void PersonnelRulesTest::validate_user_converter_failures_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("kind");
    QTest::newRow("empty card text") << R"({"uid": 1, "user_id": "1", "card": ""})"
                                     << "validation";
    QTest::newRow("uid text") << R"({"uid": "x", "user_id": "1"})"
                              << "validation";
    QTest::newRow("missing uid") << R"({"user_id": "1"})"
                                 << "operational";
    QTest::newRow("null uid") << R"({"uid": null, "user_id": "1"})"
                              << "operational";
    QTest::newRow("not an object") << R"([1, 2])"
                                   << "operational";
}

void PersonnelRulesTest::validate_user_converter_failures()
{
    QFETCH(QString, record);
    QFETCH(QString, kind);
    // Packet size and encoding are left to their defaults, since these failures come from the form
    // of the input and not from the terminal.
    const QString got = outcome([&] { validate_user(Json::parse(record.toStdString())); });
    QVERIFY2(got.startsWith(kind + ':'), qPrintable(got));
}

void PersonnelRulesTest::validate_user_keeps_password_out_of_messages_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("encoding");
    // Characters that the message's own wording does not use.
    QTest::newRow("han on ASCII") << QStringLiteral("密码") << "ASCII";
    // The 7 can be written in cp1256 and is there to show that the rest of the password is not
    // quoted either. The name cp1256 does not contain that digit, so a match could not come from
    // the encoding name.
    QTest::newRow("greek on cp1256") << QStringLiteral("ψ7") << "cp1256";
}

void PersonnelRulesTest::validate_user_keeps_password_out_of_messages()
{
    // A password the encoding cannot hold is refused without quoting any of it.
    QFETCH(QString, password);
    QFETCH(QString, encoding);
    Json record = base_record();
    record["password"] = password.toStdString();
    const QString got = outcome([&] { validate_user(record, 72, encoding); });
    QVERIFY2(got.startsWith(QStringLiteral("validation: رمز: ")), qPrintable(got));
    QVERIFY2(got.contains(encoding), qPrintable(got));
    for (QChar c : password)
        QVERIFY2(!got.contains(c), qPrintable(got));
    // The code point must not leak in hex either: for ψ the search is for "3c8", which would also
    // be found inside "U+03C8". Ignoring case covers both ways of writing it.
    QVERIFY2(!got.contains(QString::number(password.at(0).unicode(), 16), Qt::CaseInsensitive), qPrintable(got));
}

void PersonnelRulesTest::device_name_cuts_whole_characters_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("packet_size");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("expected");
    const QString s = QStringLiteral("سیبزم");
    QTest::newRow("2-byte letters on 28") << s << 28 << "UTF-8" << s.left(4);
    QTest::newRow("three letters, space, more")
        << QStringLiteral("علی رضایی") << 28 << "UTF-8" << QStringLiteral("علی ");
    QTest::newRow("fits whole") << QStringLiteral("Ali") << 28 << "UTF-8" << QStringLiteral("Ali");
    QTest::newRow("cp1256 one byte each") << persian(10) << 28 << "cp1256" << persian(8);
    QTest::newRow("72 keeps 24 bytes") << persian(20) << 72 << "UTF-8" << persian(12);
    QTest::newRow("no later shorter character")
        << QStringLiteral("abcdefg\U0001F600h") << 28 << "UTF-8" << QStringLiteral("abcdefg");
    QTest::newRow("4-byte character kept whole")
        << QStringLiteral("ab\U0001F600") << 28 << "UTF-8" << QStringLiteral("ab\U0001F600");
    QTest::newRow("trailing spaces stay") << QStringLiteral("ab  ") << 28 << "UTF-8" << QStringLiteral("ab  ");
    QTest::newRow("control characters normalised") << QStringLiteral("a\nb") << 28 << "UTF-8" << QStringLiteral("a b");
    QTest::newRow("empty") << QString() << 72 << "UTF-8" << QString();
}

void PersonnelRulesTest::device_name_cuts_whole_characters()
{
    QFETCH(QString, name);
    QFETCH(int, packet_size);
    QFETCH(QString, encoding);
    QFETCH(QString, expected);
    const QString got = device_name(name, packet_size, encoding);
    QCOMPARE(got, expected);
    // What comes out always passes validation on that terminal.
    Json record = base_record();
    // The fitted name goes into the base record, whose other members pass on both packet sizes, so
    // a refusal below would be due to the name.
    record["name"] = got.toStdString();
    QCOMPARE(outcome([&] { validate_user(record, packet_size, encoding); }), QStringLiteral("ok"));
}

void PersonnelRulesTest::device_name_refusals()
{
    // device_text already turns a NUL into a space; the name is never cut at it.
    QCOMPARE(device_name(QString::fromUtf16(u"ab\u0000c", 4)), QStringLiteral("ab c"));
    const QString ascii = outcome([] { device_name(QStringLiteral("علی"), 72, QStringLiteral("ASCII")); });
    QVERIFY2(ascii.startsWith(QLatin1String("validation: ")) && ascii.contains(QLatin1String("ASCII")),
             qPrintable(ascii));
    QVERIFY(outcome([] { device_name(QStringLiteral("x"), 72, QStringLiteral("koi8")); }).startsWith("operational: "));
}

void PersonnelRulesTest::person_from_user_forms()
{
    User u(9, QStringLiteral("42"), QStringLiteral("مریم"), 14, QStringLiteral("2"), 77, QStringLiteral("99"));
    // With false the password is left out and the other six members keep their order.
    const Json open = Person::from_user(u).to_json(false);
    QCOMPARE(QString::fromStdString(open.dump()),
             QStringLiteral(R"({"uid":9,"user_id":"42","name":"مریم","privilege":14,"group_id":"2","card":77})"));
    // By default the password is included, and it comes last, after the six members of the open
    // form.
    const Json full = Person::from_user(u).to_json();
    QCOMPARE(full.size(), size_t(7));
    QCOMPARE(QString::fromStdString(full.back().get<std::string>()), QStringLiteral("99"));
    QCOMPARE(QString::fromStdString((--full.end()).key()), QStringLiteral("password"));
}

void PersonnelRulesTest::cp1256_stand_ins_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes"); // hex, as a cp1256 terminal stores the text
    QTest::addColumn<QString>("held");     // what the terminal then holds and reports
    QTest::newRow("persian yeh as arabic yeh") << QStringLiteral("ی") << QByteArray("ed") << QStringLiteral("ي");
    QTest::newRow("heh with yeh above as heh") << QStringLiteral("ۀ") << QByteArray("e5") << QStringLiteral("ه");
    QTest::newRow("persian digits") << QStringLiteral("۰۱۲۳۴۵۶۷۸۹") << QByteArray("30313233343536373839")
                                    << QStringLiteral("0123456789");
    QTest::newRow("arabic-indic digits") << QStringLiteral("٠٤٩") << QByteArray("303439") << QStringLiteral("049");
    QTest::newRow("keheh is in the code page") << QStringLiteral("ک") << QByteArray("98") << QStringLiteral("ک");
    QTest::newRow("peh tcheh zheh gaf") << QStringLiteral("پچژگ") << QByteArray("818d8e90") << QStringLiteral("پچژگ");
    QTest::newRow("zero-width non-joiner")
        << QStringLiteral("می‌روم") << QByteArray("e3ed9dd1e6e3") << QStringLiteral("مي‌روم");
    QTest::newRow("arabic yeh unchanged") << QStringLiteral("ي") << QByteArray("ed") << QStringLiteral("ي");
    QTest::newRow("a persian name") << QStringLiteral("علی کریمی") << QByteArray("dae1ed2098d1ede3ed")
                                    << QStringLiteral("علي کريمي");
}

void PersonnelRulesTest::cp1256_stand_ins()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, held);
    const QString cp1256 = QStringLiteral("cp1256");
    // The record rules and the terminal client encode through separate calls, and both must give
    // the same bytes. If they differed, a name could pass validation and then be written in
    // another form.
    QCOMPARE(encode_terminal_text(text, cp1256).toHex(), bytes);
    // The terminal client writes the same bytes and reads back what the terminal holds.
    const zkwire::TextCodec codec(cp1256);
    const auto wire = codec.encode(text);
    // Encoding can yield no value, so this is checked before the result is dereferenced.
    QVERIFY(wire.has_value());
    QCOMPARE(wire->toHex(), bytes);
    QCOMPARE(codec.decode_field(wire->constData(), wire->size()), held);
    // Records and fitted names carry the held form, so they compare with what the terminal reports.
    Json record = base_record();
    record["name"] = text.toStdString();
    QCOMPARE(validate_user(record, 72, cp1256).name, held);
    QCOMPARE(device_name(text, 72, cp1256), held);
    // Other encodings keep the text as it is.
    QCOMPARE(device_name(text, 72, QStringLiteral("UTF-8")), text);
}

void PersonnelRulesTest::unwritable_character_message_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("expected");
    QTest::newRow("name on cp1256") << "name" << QStringLiteral("علی ψ") << "cp1256"
                                    << QStringLiteral(
                                           "validation: نام: نویسه ۵ با کدگذاری cp1256 روی دستگاه نوشته نمیشود");
    QTest::newRow("name on ASCII") << "name" << QStringLiteral("Ali یار") << "ASCII"
                                   << QStringLiteral(
                                          "validation: نام: نویسه ۵ با کدگذاری ASCII روی دستگاه نوشته نمیشود");
    QTest::newRow("group on ASCII") << "group_id" << QStringLiteral("گ") << "ASCII"
                                    << QStringLiteral(
                                           "validation: گروه: نویسه ۱ با کدگذاری ASCII روی دستگاه نوشته نمیشود");
    QTest::newRow("code on ASCII") << "user_id" << QStringLiteral("A۴") << "ASCII"
                                   << QStringLiteral(
                                          "validation: کد پرسنلی: نویسه ۲ با کدگذاری ASCII روی دستگاه نوشته نمیشود");
}

void PersonnelRulesTest::unwritable_character_message()
{
    // The field is named in Persian; the character itself and its code point are not quoted.
    QFETCH(QString, member);
    QFETCH(QString, value);
    QFETCH(QString, encoding);
    QFETCH(QString, expected);
    Json record = base_record();
    record[member.toStdString()] = value.toStdString();
    const QString got = outcome([&] { validate_user(record, 72, encoding); });
    QCOMPARE(got, expected);
    QVERIFY(!got.contains(QLatin1String("U+")));
}

// Each row: uids held before (`held`, plus every uid from 1 to `held_through`), the uids that
// successive new persons get, and whether one more is then refused.
void PersonnelRulesTest::lowest_free_uid_data()
{
    QTest::addColumn<QList<int>>("held");
    QTest::addColumn<int>("held_through");
    QTest::addColumn<QList<int>>("given");
    QTest::addColumn<bool>("then_refused");

    QTest::newRow("empty terminal") << QList<int>{} << 0 << QList<int>{1, 2, 3} << false;
    // With 1, 2, 4 and 7 held, the gaps give 3, 5 and 6 before the count moves past the top to 8.
    QTest::newRow("gaps filled lowest first") << QList<int>{1, 2, 4, 7} << 0 << QList<int>{3, 5, 6, 8} << false;
    QTest::newRow("uid 0 and out of range hold nothing")
        << QList<int>{0, -1, 65536, 70000} << 0 << QList<int>{1, 2} << false;
    QTest::newRow("last uid is 65535") << QList<int>{} << 65534 << QList<int>{65535} << true;
    // Everything but 65534 is held, so the search must not start above the highest held uid; it
    // has to find the gap below it.
    QTest::newRow("one gap below a held top") << QList<int>{65535} << 65533 << QList<int>{65534} << true;
    // Nothing is left to give, so the loop makes no call and the very first request is the refused
    // one.
    QTest::newRow("every uid held") << QList<int>{} << 65535 << QList<int>{} << true;
}

void PersonnelRulesTest::lowest_free_uid()
{
    QFETCH(QList<int>, held);
    QFETCH(int, held_through);
    QFETCH(QList<int>, given);
    QFETCH(bool, then_refused);

    FreeUids uids;
    // Held uids are registered before the first request, since next() can only avoid those it has
    // been told about.
    for (int uid : held)
        uids.take(uid);
    for (int uid = 1; uid <= held_through; ++uid)
        uids.take(uid);
    QList<int> got;
    // next() must also reserve what it returns, or the same lowest uid would come back on every
    // pass.
    for (int i = 0; i < given.size(); ++i)
        got.append(uids.next());
    QCOMPARE(got, given);
    // One request beyond the list shows whether the range is used up; running out is a validation
    // failure and not a special return value.
    QCOMPARE(outcome([&] { uids.next(); }),
             then_refused ? QStringLiteral("validation: UID آزاد وجود ندارد") : QStringLiteral("ok"));
}

MOVRA_TEST_GUILESS_MAIN(PersonnelRulesTest)
#include "test_personnel_rules.moc"
