// libFuzzer target over the typed records made from outside JSON: persons (validate_user), backup
// documents (check_form, for_restore, for_person), the cloud personnel import's planning, the
// cloud registration body and the checks of an attendance upload. The first input byte picks the
// path, the terminal's encoding and record size; the rest is JSON text, read through the same
// depth-limited parsers as files and cloud answers.
//
// Refusals must be the program's own failure kinds (Failure subclasses); anything else escaping is
// a fault, as is a record that breaks what the rest of the program relies on. No request leaves
// the process: the upload's client has no token, so it refuses before any connection.
#include "bridge/attendance_upload.h"
#include "bridge/backup.h"
#include "bridge/backup_document.h"
#include "bridge/cloud_client.h"
#include "bridge/cloud_registration.h"
#include "bridge/personnel.h"
#include "core/errors.h"
#include "core/persian_digits.h"
#include "zk/zk_codec.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTime>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

using namespace movra;

namespace {

[[noreturn]] void fault(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "FAULT: %s %s\n", what, detail.toStdString().c_str());
    std::abort();
}

void check(bool ok, const char *what, const QString &detail = QString())
{
    if (!ok)
        fault(what, detail);
}

const char *const encodings[] = {"UTF-8", "cp1256", "ASCII"};

// Runs `f`; a Failure is a refusal (false), anything else thrown is a fault.
template <typename F> bool refused_or_done(const char *where, F &&f, QString *message = nullptr)
{
    try {
        f();
        return true;
    } catch (const Failure &e) {
        if (message)
            *message = e.message();
        return false;
    } catch (const std::exception &e) {
        fault(where, QStringLiteral("non-Failure exception: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        fault(where, QStringLiteral("unknown exception"));
    }
}

bool same_person(const Person &a, const Person &b)
{
    return a.uid == b.uid && a.user_id == b.user_id && a.name == b.name && a.password == b.password
           && a.privilege == b.privilege && a.group_id == b.group_id && a.card == b.card;
}

QString describe(const Person &p)
{
    return QString::fromStdString(p.to_written_json().dump(-1, ' ', true, Json::error_handler_t::replace));
}

int bytes_in(const QString &text, const QString &encoding)
{
    return encode_terminal_text(text, encoding).size();
}

// A validated person: within the record's limits, the same again when validated from either of
// its JSON forms, found by the code lookups made before validation, and written and read back by
// the terminal client as the same person.
void check_person(const Person &p, const Json &raw, int size, const QString &enc)
{
    const bool short_record = size == 28;
    check(p.uid >= 1 && p.uid <= 65535, "uid range", describe(p));
    check(p.privilege == 0 || p.privilege == 14, "privilege", describe(p));
    check(p.card >= 0 && p.card <= 4294967295LL, "card range", describe(p));
    for (const QString *t : {&p.user_id, &p.name, &p.password, &p.group_id})
        check(!t->contains(QChar(0)), "NUL kept", describe(p));
    check(!p.user_id.isEmpty(), "empty code", describe(p));
    check(bytes_in(p.name, enc) <= (short_record ? 8 : 24), "name over limit", describe(p));
    check(bytes_in(p.password, enc) <= (short_record ? 5 : 8), "password over limit", describe(p));
    check(bytes_in(p.group_id, enc) <= 7, "group over limit", describe(p));
    if (short_record) {
        check(decimal_digits_only(p.user_id), "short code not digits", describe(p));
        bool ok = false;
        const qulonglong v = ascii_digits(p.user_id).toULongLong(&ok);
        check(ok && v <= 4294967295ULL, "short code range", describe(p));
    } else {
        check(bytes_in(p.user_id, enc) <= 24, "code over limit", describe(p));
    }

    Person again, written;
    check(refused_or_done("revalidate", [&] { again = validate_user(p.to_json(true), size, enc); }),
          "listed form refused", describe(p));
    check(same_person(again, p), "listed form round trip", describe(p) + " -> " + describe(again));
    check(refused_or_done("revalidate", [&] { written = validate_user(p.to_written_json(), size, enc); }),
          "written form refused", describe(p));
    check(same_person(written, p), "written form round trip", describe(p) + " -> " + describe(written));

    // The restore and the cloud import look persons up by code before validating them.
    check(terminal_code(member_text(raw, "user_id"), size, enc) == p.user_id, "terminal_code differs",
          describe(p) + " raw " + member_text(raw, "user_id"));

    // What passed is what the terminal takes, and what it reports back.
    const zkwire::TextCodec codec(enc);
    QByteArray record;
    check(refused_or_done("encode_user", [&] { record = zkwire::encode_user(p.to_user(enc, size), size, codec); }),
          "terminal write refuses a validated person", describe(p));
    check(record.size() == size, "record size");
    const QList<User> back = zkwire::decode_users(record, size, codec);
    check(back.size() == 1, "decode count");
    const Person read = Person::from_user(back.first());
    // Short records hold the group as a number: none is 0.
    Person expected = p;
    if (short_record)
        expected.group_id = p.group_id.isEmpty() ? QStringLiteral("0")
                                                 : QString::number(ascii_digits(p.group_id).toUInt());
    check(same_person(read, expected), "terminal reports another person", describe(expected) + " -> " + describe(read));
}

void validate_all(const Json &raw)
{
    for (const char *e : encodings) {
        for (int size : {28, 72}) {
            const QString enc = QString::fromLatin1(e);
            Person p;
            if (refused_or_done("validate_user", [&] { p = validate_user(raw, size, enc); }))
                check_person(p, raw, size, enc);
        }
    }
}

// The cloud import's planning for one terminal (apply_cloud_users without the terminal): the code
// as the terminal holds it, the name fitted, the record validated.
void cloud_import(const Json &users, int size, const QString &enc)
{
    if (!users.is_array())
        return;
    int next_uid = 1;
    for (const Json &person : users) {
        if (!person.is_object())
            continue;
        QString name;
        if (!refused_or_done("device_name", [&] { name = device_name(member_text(person, "name"), size, enc); }))
            continue;
        check(bytes_in(name, enc) <= (size == 28 ? 8 : 24), "device_name over limit", name);
        QString name_again;
        check(refused_or_done("device_name", [&] { name_again = device_name(name, size, enc); }),
              "fitted name refused when fitted again", name);
        check(name_again == name, "device_name not stable", name + " -> " + name_again);

        const QString code = terminal_code(member_text(person, "user_id"), size, enc);
        Person record;
        record.uid = next_uid++;
        record.user_id = code;
        record.name = name;
        Person plan;
        QString why;
        if (!refused_or_done(
                "validate_user", [&] { plan = validate_user(record.to_json(), size, enc); }, &why)) {
            // A fitted name is never the reason: the preview promised the operator that name.
            const QString prefix = QStringLiteral("نام:");
            check(!why.startsWith(prefix), "fitted name refused by validate_user", name + " / " + why);
            continue;
        }
        check(plan.name == name, "stored name differs from the preview", name + " -> " + plan.name);
        check(plan.user_id == code, "planned code differs from the lookup code", code + " -> " + plan.user_id);
    }
}

int template_count(const Json &doc, qint64 uid)
{
    int n = 0;
    auto it = doc.find("templates");
    if (it == doc.end() || !it->is_array())
        return 0;
    for (const Json &t : *it)
        if (t.is_object() && t.contains("uid") && t["uid"].is_number_integer() && t["uid"].get<long long>() == uid)
            ++n;
    return n;
}

void backup_paths(const Json &doc, int size, const QString &enc)
{
    size_t count = 0;
    if (!refused_or_done("check_form", [&] { count = BackupDocument::check_form(doc); }))
        return;
    const QString target_fp = member_text(doc, "target_fp");
    BackupDocument b;
    if (!refused_or_done("for_restore",
                         [&] { b = BackupDocument::for_restore(doc, size, enc, [&] { return target_fp; }); }))
        return;
    check(b.users.size() == count, "person count");
    QSet<qint64> uids;
    QSet<QString> codes;
    const Json &users = doc["users"];
    for (size_t i = 0; i < b.users.size(); ++i) {
        const Person &p = b.users[i];
        check(!uids.contains(p.uid) && !codes.contains(p.user_id), "duplicate passed", describe(p));
        uids.insert(p.uid);
        codes.insert(p.user_id);
        check_person(p, users[i], size, enc);
    }
    for (const Finger &f : b.templates) {
        check(uids.contains(f.uid) && f.fid >= 0 && f.fid <= 9 && !f.template_data.isEmpty(), "bad template passed");
        check(Finger::json_unpack(f.json_pack()) == f, "template round trip");
    }

    // A copy to another terminal: one person and only their templates.
    for (const Person &p : b.users) {
        BackupDocument cut;
        check(refused_or_done("for_person", [&] { cut = b.for_person(p.uid, p.user_id); }), "for_person refused");
        check(cut.users.size() == 1 && same_person(cut.users.front(), p), "for_person persons");
        check(cut.attendance.empty(), "for_person attendance");
        for (const Finger &f : cut.templates)
            check(f.uid == p.uid, "for_person kept another uid's template");
        check(cut.templates.size() == template_count(doc, p.uid), "for_person lost templates");
    }
    // A person chosen from a stale list.
    const Json pick = doc.contains("pick") ? doc["pick"] : Json();
    if (pick.is_object()) {
        qint64 uid = 0;
        if (refused_or_done("pick", [&] { uid = whole_number(pick.value("uid", Json(0)), QStringLiteral("uid")); })) {
            const QString code = member_text(pick, "user_id");
            BackupDocument cut;
            if (refused_or_done("for_person", [&] { cut = b.for_person(uid, code); })) {
                check(!cut.users.empty(), "for_person none without refusal");
                for (const Person &p : cut.users)
                    check(p.uid == uid && p.user_id == code, "for_person kept another person");
                for (const Finger &f : cut.templates)
                    check(f.uid == uid, "for_person kept another uid's template");
            }
        }
    }

    // The document made from what passed is read back to the same persons and templates.
    b.fp_version = target_fp;
    const Json again = BackupDocument(b).to_json();
    check(again == std::move(BackupDocument(b)).to_json(), "to_json forms differ");
    const QByteArray file = workspace_form(again);
    Json reread;
    check(refused_or_done("reread",
                          [&] { reread = parse_json_within_depth(file, backup_depth_limit, QStringLiteral("x")); }),
          "written backup not readable");
    check(reread == again, "backup file round trip");
    BackupDocument b2;
    check(refused_or_done("for_restore again",
                          [&] { b2 = BackupDocument::for_restore(reread, size, enc, [&] { return target_fp; }); }),
          "restored document refused when restored again");
    check(b2.users.size() == b.users.size() && b2.templates == b.templates, "second restore differs");
    for (size_t i = 0; i < b.users.size(); ++i)
        check(same_person(b.users[i], b2.users[i]), "second restore person differs");
}

// The backup file reader: its size limit and the same result as the parser.
void backup_file(const QByteArray &text, int selector)
{
    static const QString path = QDir::tempPath()
                                + QStringLiteral("/movra-fuzz-records-%1.json").arg(QCoreApplication::applicationPid());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    f.write(text);
    f.close();
    const qint64 limit = text.size() - (selector % 3); // sometimes one or two bytes short
    Json from_file, from_text;
    QString why;
    const bool file_ok = refused_or_done(
        "read_backup_file", [&] { from_file = read_backup_file(path, limit); }, &why);
    const bool text_ok = refused_or_done("parse_json_within_depth", [&] {
        from_text = parse_json_within_depth(text, backup_depth_limit, QStringLiteral("x"));
    });
    if (text.size() > limit)
        check(!file_ok, "file over the limit read");
    else
        check(file_ok == text_ok && (!file_ok || from_file == from_text), "file and text read differently", why);
}

CloudRegistration registration(const Json &doc)
{
    CloudRegistration r;
    r.first_name = member_text(doc, "first_name");
    r.last_name = member_text(doc, "last_name");
    r.username = member_text(doc, "username");
    r.national_id = member_text(doc, "nationalID");
    r.password = member_text(doc, "password");
    r.start_date = member_text(doc, "start_date");
    r.shift = doc.is_object() && doc.contains("shift") ? doc["shift"] : Json();
    return r;
}

void cloud_registration(const Json &doc)
{
    const CloudRegistration r = registration(doc);
    const QString code = member_text(doc, "personnel_code");
    Json body;
    if (!refused_or_done("body", [&] { body = r.body(code); }))
        return;
    static const char *const keys[] = {"first_name", "last_name",      "username", "nationalID",           "password",
                                       "start_date", "personnel_code", "shift_id", "password_confirmation"};
    check(body.size() == 9, "body members");
    int i = 0;
    for (auto it = body.begin(); it != body.end(); ++it, ++i)
        check(it.key() == keys[i], "body member order");
    check(body["password"] == body["password_confirmation"], "confirmation");
    check(r.password.size() >= 8 && !r.username.trimmed().isEmpty(), "short password or blank user accepted");
    check(r.shift.is_object() && body["shift_id"] == r.shift["id"], "shift id not as received");
    const QString id = value_text(body["shift_id"]);
    check(!id.isEmpty() && id != QLatin1String("0"), "no shift accepted");
    check(to_q(body["personnel_code"].get<std::string>()) == code, "code");
}

// A timestamp that parses names exactly the fields it was written with.
void timestamp(const Json &value)
{
    QDateTime t;
    if (!refused_or_done("parse_timestamp", [&] { t = parse_timestamp(value); }))
        return;
    check(value.is_string() && t.isValid(), "invalid timestamp accepted");
    const QString text = to_q(value.get<std::string>());
    const QStringList parts = text.split(QRegularExpression(QStringLiteral("[- :]")));
    check(parts.size() == 6, "timestamp fields", text);
    int v[6];
    for (int i = 0; i < 6; ++i) {
        bool ok = !parts[i].isEmpty();
        for (QChar c : parts[i])
            ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        check(ok, "timestamp with non-ASCII digits accepted", text + " -> " + t.toString(Qt::ISODate));
        v[i] = parts[i].toInt();
    }
    check(t.date() == QDate(v[0], v[1], v[2]) && t.time() == QTime(v[3], v[4], v[5]), "timestamp moved",
          text + " -> " + t.toString(Qt::ISODate));
    QDateTime back;
    check(refused_or_done(
              "parse_timestamp",
              [&] { back = parse_timestamp(Json(to_std(t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))))); }),
          "formatted timestamp refused");
    check(back.date() == t.date() && back.time() == t.time(), "timestamp round trip");
}

void upload_checks(const Json &records)
{
    static const CloudClient client(Json{{"url", "http://127.0.0.1:9"}}, 1, 1); // no token: refuses before sending
    QString why;
    if (refused_or_done(
            "send_records", [&] { send_records(client, records); }, &why)) {
        check(records.is_array() && records.empty(), "records sent without a token");
        return;
    }
    if (why != QStringLiteral("توکن سرور تنظیم نشده است"))
        return;
    // Every check passed: each record is an object with a code, a serial and a readable time.
    check(records.is_array() && !records.empty(), "non-list passed the checks");
    for (const Json &r : records) {
        check(r.is_object() && !member_text(r, "serial_number").isEmpty() && !member_text(r, "user_id").isEmpty(),
              "record without code or serial passed");
        timestamp(r["timestamp"]);
    }
}

void run(int selector, const QByteArray &text)
{
    Json doc;
    Json plain;
    const bool within = refused_or_done("parse_json_within_depth", [&] {
        doc = parse_json_within_depth(text, backup_depth_limit, QStringLiteral("x"));
    });
    const bool parsed = refused_or_done("parse_json", [&] { plain = parse_json(text); });
    // The backup reader's depth scan and the parser's own limit agree.
    check(within == parsed && (!within || doc == plain), "depth-limited parsers disagree");
    if (!within)
        return;

    const QString enc = QString::fromLatin1(encodings[(selector / 8) % 3]);
    const int size = (selector / 24) % 2 == 0 ? 72 : 28;
    switch (selector % 8) {
    case 0:
        validate_all(doc);
        break;
    case 1: // a list of records, as a restore or a selection gives them
        if (doc.is_array())
            for (const Json &r : doc)
                validate_all(r);
        break;
    case 2:
    case 3:
        backup_paths(doc, size, enc);
        break;
    case 4:
        cloud_import(doc.is_object() && doc.contains("users") ? doc["users"] : doc, size, enc);
        break;
    case 5:
        cloud_registration(doc);
        break;
    case 6:
        upload_checks(doc);
        if (doc.is_array())
            for (const Json &r : doc)
                if (r.is_object() && r.contains("timestamp"))
                    timestamp(r["timestamp"]);
        if (doc.is_object() && doc.contains("time"))
            timestamp(doc["time"]); // the cloud's time for a clock step
        break;
    case 7:
        backup_file(text, selector);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv); // the text codecs need it
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    run(data[0], QByteArray(reinterpret_cast<const char *>(data) + 1, int(size - 1)));
    return 0;
}
