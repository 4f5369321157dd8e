/*
 * Builds an in-memory attendance terminal from a JSON fixture and turns its tables into the byte
 * blocks that a client downloads. Loading sets record sizes and text encoding first, then fills
 * users, templates and punches, because the later steps depend on the earlier ones. Users and
 * templates stay sorted so that inserts can use binary search, while punches keep arrival order
 * and carry their packed time. The attendance block is cached, so code that changes the punches
 * has to drop that cache. Two timers drive the rest: one moves the terminal's settable clock, the
 * other measures the door and disable deadlines.
 */
#include "tools/terminal-simulator/sim_state.h"

#include "core/errors.h"
#include "tools/terminal-simulator/sim_bytes.h"
#include "tools/terminal-simulator/sim_records.h"

#include <algorithm>
#include <limits>

namespace movra::sim {

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Accepts just the exact kTimeFormat layout; an empty or misshapen text gives an invalid QDateTime
// and so a ValidationError, with `what` naming the fixture key in the message.
QDateTime parse_time(const std::string &text, const char *what)
{
    const QDateTime t = QDateTime::fromString(to_q(text), kTimeFormat);
    if (!t.isValid())
        throw ValidationError(QStringLiteral("زمان «%1» در فایل نمونه دستگاه (%2) معتبر نیست")
                                  .arg(to_q(text), QString::fromLatin1(what)));
    return t;
}

// A missing key, or an `obj` that is not an object, gives the fallback, but a key that is present
// must be usable: null, 1.5 or "abc" throws. Booleans count as 0 or 1 and decimal strings such as
// "12" are converted, which lets the callers in load() read flags with `!= 0`.
template <typename T> T number(const Json &obj, const char *key, T fallback)
{
    if (!obj.is_object() || !obj.contains(key))
        return fallback;
    const Json &v = obj[key];
    if (v.is_number_integer())
        return T(v.get<long long>());
    if (v.is_boolean())
        return T(v.get<bool>());
    if (v.is_string()) {
        bool ok = false;
        const long long n = to_q(v.get<std::string>()).toLongLong(&ok);
        if (ok)
            return T(n);
    }
    throw ValidationError(QStringLiteral("مقدار «%1» در فایل نمونه دستگاه عدد نیست").arg(QString::fromLatin1(key)));
}

// More lenient than number(): null, booleans, arrays and objects give the fallback instead of an
// error. Numbers are dumped as text, so a fixture may write user_id as 1005 or "1005" with the
// same result.
QString text(const Json &obj, const char *key, const QString &fallback = QString())
{
    if (!obj.is_object() || !obj.contains(key))
        return fallback;
    const Json &v = obj[key];
    if (v.is_string())
        return to_q(v.get<std::string>());
    if (v.is_number())
        return to_q(v.dump());
    return fallback;
}

// QByteArray::fromHex skips characters that are not hex digits, so a typo would silently shift the
// bytes after it; checking each character first turns that into an error. Characters outside
// Latin-1 become '?' in toLatin1() and are refused as well.
QByteArray from_hex_checked(const QString &hex)
{
    const QByteArray raw = hex.toLatin1();
    for (char c : raw)
        if (!isxdigit(uchar(c)))
            throw ValidationError(QStringLiteral("قالب اثر انگشت در فایل نمونه دستگاه هگز معتبر نیست"));
    return QByteArray::fromHex(raw);
}

} // namespace

TerminalState::TerminalState()
{
    options = {
        {"~SerialNumber", "SIM0001"},
        {"~Platform", "ZMM220_TFT"},
        {"~DeviceName", "MovraSim"},
        {"~ZKFPVersion", "10"},
        {"ZKFaceVersion", "7"},
        {"FaceFunOn", "0"},
        {"~PIN2Width", "9"},
        {"~ExtendFmt", "0"},
        {"~UserExtFmt", "1"},
        {"CompatOldFirmware", "0"},
        {"MAC", "00:17:61:12:34:56"},
        {"IPAddress", "192.168.1.201"},
        {"NetMask", "255.255.255.0"},
        {"GATEIPAddress", "192.168.1.1"},
        {"~OEMVendor", "Movra"},
        {"~ProductTime", "2015-04-28 10:00:00"},
        {"~OS", "1"},
        {"~IsOnlyRFMachine", "0"},
        {"~RFCardOn", "1"},
        {"~IsABCPinEnable", "1"},
        {"~T9FunOn", "1"},
        {"WorkCode", "0"},
        {"Language", "83"},
        {"BiometricType", "1"},
        {"FingerFunOn", "1"},
        {"ExtendOPLog", "1"},
        {"LockOn", "10"},
        {"DeviceID", "1"},
        {"AntiPassbackOn", "0"},
    };
    // The clock starts at the host's time. Both timers must be started here, since elapsed() on a
    // QElapsedTimer that was not started is undefined. Only clock_elapsed is restarted by
    // set_clock(), so moving the terminal's clock does not shift deadlines measured on `mono`.
    clock_base = QDateTime::currentDateTime();
    clock_elapsed.start();
    mono.start();
}

// A null fixture keeps the constructor's defaults. Values are assigned as they are read and
// nothing is rolled back, so after a ValidationError the state is partly loaded.
void TerminalState::load(const Json &f)
{
    if (f.is_null())
        return;
    if (!f.is_object())
        throw ValidationError(QStringLiteral("فایل نمونه دستگاه باید یک شیء JSON باشد"));

    label = text(f, "name");
    address = text(f, "address", address);
    fixture_port = number<int>(f, "port", 0);
    const QString tr = text(f, "transport", "both").toLower();
    transport = tr == "tcp" ? Transport::Tcp : tr == "udp" ? Transport::Udp : Transport::Both;
    if (tr != "tcp" && tr != "udp" && tr != "both")
        throw ValidationError(QStringLiteral("نوع ارتباط «%1» در فایل نمونه دستگاه پشتیبانی نمیشود").arg(tr));

    // The user record size comes first because it picks the defaults of the other layouts: 72
    // leads to 40-byte attendance records and 32-byte live events, 28 leads to 8 and 12.
    // put_user() also needs it to know how far to cut a name.
    user_size = number<int>(f, "user_record_size", 72);
    if (user_size != 28 && user_size != 72)
        throw ValidationError(QStringLiteral("اندازه رکورد کاربر باید ۲۸ یا ۷۲ باشد"));
    att_size = number<int>(f, "attendance_record_size", user_size == 72 ? 40 : 8);
    if (att_size != 8 && att_size != 16 && att_size != 40)
        throw ValidationError(QStringLiteral("اندازه رکورد تردد باید ۸، ۱۶ یا ۴۰ باشد"));
    event_size = number<int>(f, "live_event_size", user_size == 72 ? 32 : 12);
    if (event_size != 10 && event_size != 12 && event_size != 14 && event_size != 32 && event_size != 36
        && event_size != 37)
        throw ValidationError(QStringLiteral("اندازه رویداد تردد زنده پشتیبانی نمیشود"));
    // Must be settled before the users are read, because put_user() encodes names with it. An
    // unknown name comes back empty and is refused.
    encoding = records::canonical_encoding(text(f, "encoding", "UTF-8"));
    if (encoding.isEmpty())
        throw ValidationError(QStringLiteral("کدگذاری نام «%1» پشتیبانی نمیشود").arg(text(f, "encoding")));
    key = number<quint32>(f, "comm_key", 0);
    firmware = text(f, "firmware_version", firmware);
    // Adjusts the advertised options to the chosen record sizes. This runs before the fixture's
    // own "options" are applied, so an explicit value there still wins.
    if (user_size == 28) {
        options["~UserExtFmt"] = "0";
        options.remove("~IsABCPinEnable");
    }
    if (att_size == 16)
        options["~ExtendFmt"] = "1";
    if (f.contains("options")) {
        if (!f["options"].is_object())
            throw ValidationError(QStringLiteral("بخش options فایل نمونه دستگاه باید شیء باشد"));
        for (auto it = f["options"].begin(); it != f["options"].end(); ++it) {
            // Null removes an option that the constructor set, so a fixture can play a terminal
            // that lacks it. Strings are taken directly because dump() would keep their JSON
            // quotes; numbers and booleans are stored as their JSON text.
            if (it.value().is_null())
                options.remove(to_q(it.key()));
            else
                options[to_q(it.key())] = it.value().is_string() ? to_q(it.value().get<std::string>())
                                                                 : to_q(it.value().dump());
        }
    }
    if (f.contains("clock"))
        set_clock(parse_time(f["clock"].get<std::string>(), "clock"));
    const Json caps = f.value("capacities", Json::object());
    cap_users = number<int>(caps, "users", cap_users);
    cap_fingers = number<int>(caps, "fingers", cap_fingers);
    cap_records = number<int>(caps, "records", cap_records);
    cap_faces = number<int>(caps, "faces", cap_faces);
    face_count = number<int>(f, "face_count", face_count);
    // The largest qint64 is a deadline that `mono` does not reach in practice, so the door stays
    // open until door_open_until is changed.
    if (f.contains("door_open") && f["door_open"].is_boolean() && f["door_open"].get<bool>())
        door_open_until = std::numeric_limits<qint64>::max();

    for (const Json &j : f.value("users", Json::array())) {
        SimUser u;
        u.uid = number<quint16>(j, "uid", 0);
        // Zero is also what a missing uid yields, and normalize() reads uid 0 as "not known yet",
        // so no user may own it.
        if (u.uid == 0)
            throw ValidationError(QStringLiteral("کاربر بدون uid در فایل نمونه دستگاه"));
        u.user_id = text(j, "user_id", QString::number(u.uid));
        u.name = text(j, "name");
        if (j.contains("name_hex")) // raw bytes as stored, e.g. a name another program cut mid-character
            u.name_bytes = from_hex_checked(text(j, "name_hex"));
        u.privilege = number<quint8>(j, "privilege", 0);
        u.password = text(j, "password");
        u.card = number<quint32>(j, "card", 0);
        u.group_id = text(j, "group_id", user_size == 72 ? QString() : QStringLiteral("1"));
        put_user(u);
    }
    for (const Json &j : f.value("templates", Json::array())) {
        SimTemplate t;
        t.uid = number<quint16>(j, "uid", 0);
        t.fid = number<quint8>(j, "fid", 0);
        t.flag = number<quint8>(j, "valid", 1);
        // Hex wins over base64 when both are given. With neither, the bytes are generated and cut
        // to "size"; the generator makes 512 bytes, so a larger size has no effect.
        if (j.contains("template_hex"))
            t.data = from_hex_checked(text(j, "template_hex"));
        else if (j.contains("template_base64"))
            t.data = QByteArray::fromBase64(text(j, "template_base64").toLatin1());
        else
            t.data = new_template_bytes(t.uid, t.fid).left(number<int>(j, "size", 512));
        // Finger numbers run from 0 to 9. The empty check also catches a "size" of 0 and base64
        // text that decodes to nothing.
        if (t.fid > 9 || t.data.isEmpty())
            throw ValidationError(QStringLiteral("اثر انگشت نامعتبر در فایل نمونه دستگاه"));
        put_template(t);
    }
    // Read after the users, since normalize() looks up the missing half of the uid and user_id
    // pair in the user table.
    for (const Json &j : f.value("attendance", Json::array())) {
        SimPunch p;
        p.uid = number<quint16>(j, "uid", 0);
        p.user_id = text(j, "user_id");
        // A raw value is stored as given, which lets a fixture hold packed times that match no
        // real date; p.time then stays invalid.
        if (j.contains("raw_time"))
            p.raw_time = number<quint32>(j, "raw_time", 0);
        else
            p.time = parse_time(j.value("timestamp", std::string()), "timestamp");
        p.status = number<quint8>(j, "status", 1);
        p.punch = number<quint8>(j, "punch", 0);
        p.workcode = number<quint32>(j, "workcode", 0);
        normalize(p);
        punches.push_back(p);
    }
    // Generated punches are appended after the listed ones and cycle through the users loaded
    // above.
    if (f.contains("generate_attendance")) {
        const Json &g = f["generate_attendance"];
        const QDateTime start = g.contains("start") ? parse_time(g["start"].get<std::string>(), "start")
                                                    : QDateTime(QDate(2024, 3, 1), QTime(8, 0));
        generate(number<int>(g, "count", 0), start, number<int>(g, "step_seconds", 600),
                 number<quint8>(g, "status", 1));
    }

    // Most settings fall back to the value already in `b`, so a fixture names just what it
    // changes.
    const Json bj = f.value("behaviour", Json::object());
    b.strict = number<int>(bj, "strict", b.strict) != 0;
    b.strict_checksum = number<int>(bj, "strict_checksum", b.strict_checksum) != 0;
    b.restart_reply = number<int>(bj, "restart_reply", b.restart_reply) != 0;
    b.inline_threshold = number<int>(bj, "inline_threshold", b.inline_threshold);
    b.tcp_inline_chunks = text(bj, "tcp_chunk_reply", "multi") == "inline";
    b.tcp_data_packet_size = qMax(1, number<int>(bj, "tcp_data_packet_size", b.tcp_data_packet_size));
    b.tcp_data_sequence = number<int>(bj, "tcp_data_sequence", b.tcp_data_sequence) != 0;
    b.tcp_fragment_size = number<int>(bj, "tcp_fragment_size", 0);
    b.reply_delay_ms = number<int>(bj, "reply_delay_ms", 0);
    b.drop_after_bytes = number<qint64>(bj, "drop_after_bytes", -1);
    b.enroll_step_ms = number<int>(bj, "enroll_step_ms", b.enroll_step_ms);
    b.one_request_per_read = number<int>(bj, "one_request_per_read", 0) != 0;
    const Json delays = bj.value("command_delay_ms", Json::object());
    // JSON object keys are strings, so command codes are written as decimal text; toUInt() rejects
    // keys such as "abc" or "-5".
    for (auto it = delays.begin(); it != delays.end(); ++it) {
        bool ok = false;
        const quint16 code = quint16(to_q(it.key()).toUInt(&ok));
        if (!ok || !it.value().is_number_integer())
            throw ValidationError(
                QStringLiteral("تأخیر فرمان «%1» در فایل نمونه دستگاه معتبر نیست").arg(to_q(it.key())));
        b.command_delay_ms[code] = it.value().get<int>();
    }
    for (const Json &c : bj.value("refused_commands", Json::array()))
        b.refused.insert(c.get<quint16>());
    const Json nth = bj.value("refuse_nth", Json::object());
    for (auto it = nth.begin(); it != nth.end(); ++it) {
        bool ok = false;
        const quint16 code = quint16(to_q(it.key()).toUInt(&ok));
        if (!ok || !it.value().is_number_integer() || it.value().get<int>() < 1)
            throw ValidationError(QStringLiteral("ردِ فرمان «%1» در فایل نمونه دستگاه معتبر نیست").arg(to_q(it.key())));
        b.refuse_nth[code] = it.value().get<int>();
    }
    for (const Json &c : bj.value("garbage_commands", Json::array()))
        b.garbage.insert(c.get<quint16>());
    // A missing outcome means success, but an unknown word is an error, so a misspelled fixture
    // cannot pass as a successful enrolment.
    const QString outcome = text(bj, "enroll_outcome", "succeed");
    if (outcome == "succeed")
        b.enroll_outcome = EnrollOutcome::Succeed;
    else if (outcome == "fail")
        b.enroll_outcome = EnrollOutcome::Fail;
    else if (outcome == "fail_store")
        b.enroll_outcome = EnrollOutcome::FailStore;
    else if (outcome == "silent")
        b.enroll_outcome = EnrollOutcome::Silent;
    else
        throw ValidationError(QStringLiteral("نتیجه ثبت اثر انگشت «%1» شناخته نیست").arg(outcome));
}

// Adds the time elapsed since the last set_clock() to the base: set to 08:00:00, it reads 08:01:30
// ninety seconds later.
QDateTime TerminalState::clock() const
{
    return clock_base.addMSecs(clock_elapsed.elapsed());
}

void TerminalState::set_clock(const QDateTime &t)
{
    clock_base = t;
    clock_elapsed.restart();
}

// A timed disable ends by itself without clearing `disabled`, so callers should ask this method
// and not read the flag. With disabled_until at 5000, the terminal is disabled at 4999 ms and
// enabled at 5000 ms. A negative deadline lasts until the flag is cleared.
bool TerminalState::enabled() const
{
    if (!disabled)
        return true;
    return disabled_until >= 0 && mono.elapsed() >= disabled_until;
}

bool TerminalState::door_open() const
{
    return door_open_until >= 0 && mono.elapsed() < door_open_until;
}

// Fills in what a punch lacks. The uid is looked up first, then an empty user_id is taken from
// that uid's user, or from the uid's digits if there is no such user: uid 5 gives "5". An unknown
// user_id leaves uid at 0. An existing raw_time is kept even if `time` differs.
void TerminalState::normalize(SimPunch &p) const
{
    if (p.uid == 0 && !p.user_id.isEmpty()) {
        if (const SimUser *u = find_user_id(p.user_id))
            p.uid = u->uid;
    }
    if (p.user_id.isEmpty()) {
        const SimUser *u = find_uid(p.uid);
        p.user_id = u ? u->user_id : QString::number(p.uid);
    }
    if (p.raw_time == 0 && p.time.isValid())
        p.raw_time = wire::pack_time(p.time);
}

// The clock is used only when the punch has neither a time nor a raw time. Dropping the cache is
// required, or attendance_set() would keep returning the block without this punch.
void TerminalState::store_punch(SimPunch p)
{
    if (!p.time.isValid() && p.raw_time == 0)
        p.time = clock();
    normalize(p);
    punches.push_back(p);
    invalidate_attendance();
}

// Inserts a user or replaces the one with the same uid. Existing name_bytes take precedence over
// `name`, so a caller renaming a copied user must clear them or the old name returns. Inserting
// can move the vector's elements, which invalidates pointers from find_uid() and find_user_id().
void TerminalState::put_user(SimUser u)
{
    if (u.name_bytes.isEmpty())
        u.name_bytes = records::fit(records::encode_text(u.name, encoding), user_size == 72 ? 23 : 8, encoding);
    // The name as the terminal would show it: cut to the field, '?' for what ASCII cannot hold.
    u.name = records::decode_text(u.name_bytes, encoding);
    // The uid is the terminal's storage index, so the table stays in uid order.
    auto at = std::lower_bound(users.begin(), users.end(), u.uid,
                               [](const SimUser &a, quint16 uid) { return a.uid < uid; });
    if (at != users.end() && at->uid == u.uid)
        *at = u;
    else
        users.insert(at, u);
}

// Keeps one template per finger, ordered by uid and then fid: (3,1), (3,2), (4,0).
// std::lower_bound relies on that order, so anything else that adds templates must preserve it.
void TerminalState::put_template(SimTemplate t)
{
    auto before = [](const SimTemplate &x, const SimTemplate &y) {
        return x.uid != y.uid ? x.uid < y.uid : x.fid < y.fid;
    };
    auto at = std::lower_bound(templates.begin(), templates.end(), t, before);
    if (at != templates.end() && at->uid == t.uid && at->fid == t.fid)
        *at = t;
    else
        templates.insert(at, t);
}

// Also removes the user's templates, so none is left without an owner. Punches stay, as they carry
// their own user_id. An unknown uid changes nothing.
void TerminalState::remove_user(quint16 uid)
{
    users.erase(std::remove_if(users.begin(), users.end(), [&](const SimUser &u) { return u.uid == uid; }),
                users.end());
    templates.erase(
        std::remove_if(templates.begin(), templates.end(), [&](const SimTemplate &t) { return t.uid == uid; }),
        templates.end());
}

// The table is unique by uid but not by user_id; with duplicates, the lowest uid wins. The pointer
// is valid until `users` changes.
const SimUser *TerminalState::find_user_id(const QString &user_id) const
{
    for (const SimUser &u : users)
        if (u.user_id == user_id)
            return &u;
    return nullptr;
}

const SimUser *TerminalState::find_uid(quint16 uid) const
{
    for (const SimUser &u : users)
        if (u.uid == uid)
            return &u;
    return nullptr;
}

QByteArray TerminalState::new_template_bytes(quint16 uid, quint8 fid)
{
    // Deterministic but different for every enrolment, so a client can tell a new template
    // from the one it saw before.
    QByteArray out(512, '\0');
    // Seeds a xorshift generator from the user, the finger and a counter raised on each call, so
    // enrolling the same finger again gives other bytes while a repeated run gives the same
    // sequence.
    quint32 x = 0x9E3779B9u ^ (quint32(uid) << 8) ^ fid ^ (quint32(++template_serial) << 20);
    for (int i = 0; i < out.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x);
    }
    out[0] = 'S';
    out[1] = 'S';
    return out;
}

// Appends `count` punches spaced step_seconds apart. It packs each time arithmetically and fills
// in both ids, so normalize() is not needed and p.time stays invalid. The pointers in `cycle` hold
// because the user table is not touched here.
void TerminalState::generate(int count, const QDateTime &start, int step_seconds, quint8 status)
{
    if (count <= 0)
        return;
    punches.reserve(punches.size() + size_t(count));
    const QDate day0 = start.date();
    const qint64 sod = QTime(0, 0).secsTo(start.time());
    std::vector<const SimUser *> cycle;
    for (const SimUser &u : users)
        cycle.push_back(&u);
    for (int i = 0; i < count; ++i) {
        // Counted in seconds from midnight of the first day, in 64 bits so large counts do not
        // overflow. Starting at 08:00 with 600-second steps, punch 100 gives 28800 + 60000 =
        // 88800, which is 00:40 on the next day.
        const qint64 s = sod + qint64(i) * step_seconds;
        const QDate d = day0.addDays(s / 86400);
        const qint64 tod = s % 86400;
        SimPunch p;
        if (!cycle.empty()) {
            const SimUser *u = cycle[size_t(i) % cycle.size()];
            p.uid = u->uid;
            p.user_id = u->user_id;
        } else {
            // Without users, the uids run from 1 to 500 and start over.
            p.uid = quint16(i % 500 + 1);
            p.user_id = QString::number(p.uid);
        }
        // Each month takes 31 day slots and each year 372. For 2024-03-01 08:00 that is (24 * 372
        // + 2 * 31 + 0) * 86400 + 28800 = 776764800. The largest result, for year 99, still fits
        // in 32 bits.
        p.raw_time = quint32((d.year() % 100) * 372 + (d.month() - 1) * 31 + (d.day() - 1)) * 86400u + quint32(tod);
        p.status = status;
        p.punch = quint8((s / 3600) % 2); // alternate in and out by the hour
        punches.push_back(p);
    }
    invalidate_attendance();
}

namespace {
// The length excludes the prefix itself, so an empty table becomes four zero bytes, not an empty
// array.
QByteArray with_prefix(const QByteArray &records)
{
    QByteArray out(4, '\0');
    put32(out.data(), quint32(records.size()));
    return out + records;
}
} // namespace

QByteArray TerminalState::users_set() const
{
    QByteArray recs;
    recs.reserve(int(users.size()) * user_size);
    for (const SimUser &u : users)
        recs += records::encode_user(u, user_size, encoding);
    return with_prefix(recs);
}

QByteArray TerminalState::templates_set() const
{
    QByteArray recs;
    for (const SimTemplate &t : templates)
        recs += records::template_entry(t);
    return with_prefix(recs);
}

QByteArray TerminalState::attendance_set()
{
    const int size = attendance_record_size();
    // A built block holds at least its prefix, so an empty cache means it was invalidated. The
    // size is compared too, because changing the ~Platform option can switch
    // attendance_record_size() to 22.
    if (att_cache.isEmpty() || att_cache_size != size) {
        QByteArray out(4, '\0');
        out.reserve(4 + int(punches.size()) * size);
        for (const SimPunch &p : punches)
            records::append_punch(out, p, p.raw_time, size, encoding);
        // Written last, once the total is known; the four bytes were reserved at the start.
        put32(out.data(), quint32(out.size() - 4));
        att_cache = out;
        att_cache_size = size;
    }
    return att_cache;
}

QByteArray TerminalState::free_sizes() const
{
    QByteArray out(92, '\0');
    // Negative values become 0: a capacity of 3000 with 3005 users reports no free places, not a
    // huge unsigned number. Offsets not written below stay zero.
    auto put = [&](int off, qint64 v) { put32(out.data() + off, quint32(qMax<qint64>(0, v))); };
    int cards = 0, admins = 0, passwords = 0;
    for (const SimUser &u : users) {
        cards += u.card != 0;
        admins += (u.privilege & 0x0E) != 0;
        passwords += !u.password.isEmpty();
    }
    Q_UNUSED(admins);
    const qint64 nusers = qint64(users.size()), nfingers = qint64(templates.size()), nrecords = qint64(punches.size());
    put(16, nusers);
    put(24, nfingers);
    put(32, nrecords);
    put(40, 0);
    put(48, cards); // card count at 48, as the widely used clients read it
    put(52, passwords);
    put(56, cap_fingers);
    put(60, cap_users);
    put(64, cap_records);
    put(68, cap_fingers - nfingers);
    put(72, cap_users - nusers);
    put(76, cap_records - nrecords);
    put(80, face_count);
    put(88, cap_faces);
    return out;
}

void TerminalState::anomaly(const QString &what)
{
    // The first 1000 entries are kept and later ones dropped. Outside strict mode nothing is
    // noted.
    if (b.strict && anomalies.size() < 1000)
        anomalies.append(what);
}

void TerminalState::record(const ReceivedCommand &c)
{
    // The counter covers all commands recorded, while the log keeps the latest 10000, so the two
    // can differ in a long run.
    ++counts[c.command];
    log.push_back(c);
    while (log.size() > 10000)
        log.pop_front();
}

} // namespace movra::sim
