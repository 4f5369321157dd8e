// The buffered attendance reader of AK3750-platform terminals: the chunk plan and its failures
// against a scripted source, the 22-byte record decoding, and the whole read against the
// terminal simulator in its AK3750 mode.
#include "bridge/buffered_attendance.h"
#include "core/errors.h"
#include "core/persian_digits.h"
#include "core/progress.h"
#include "tests/support/test_main.h"
#include "tests/terminal-simulator/strict_check.h"
#include "tools/terminal-simulator/terminal_simulator.h"
#include "zk/zk.h"

#include <QtEndian>
#include <QtTest>
#include <cstring>
#include <ctime>

using namespace movra;

namespace {

// The packing written out independently of the code under test.
quint32 pack(int y, int mo, int d, int h, int mi, int s)
{
    // Every month counts as 31 days, so dates that do not exist still have a value of their own.
    // For 31 April 2024 the day number is (24 * 12 + 3) * 31 + 30 = 9051, and 1 May is 9052. The
    // tests use this to build impossible dates.
    return quint32(((((((y - 2000) * 12 + (mo - 1)) * 31 + (d - 1)) * 24 + h) * 60 + mi) * 60) + s);
}

// Builds one 22-byte record, little-endian: uid at 0, personnel code at 2 to 5, punch at 12,
// packed time at 13 to 16 and status at 17. The time starts at an odd offset, so it is written
// through the endian helper and not through a cast pointer.
QByteArray record(quint16 uid, const QByteArray &code, quint8 punch, quint32 packed, quint8 status)
{
    QByteArray r(22, '\0');
    qToLittleEndian<quint16>(uid, r.data());
    // A code shorter than four bytes stays padded with NUL, and a longer one is cut to fit its
    // field.
    std::memcpy(r.data() + 2, code.constData(), size_t(std::min<int>(4, code.size())));
    // Fields the reader must not read: filled with noise.
    std::memset(r.data() + 6, 0x5A, 6);
    r[12] = char(punch);
    qToLittleEndian<quint32>(packed, r.data() + 13);
    r[17] = char(status);
    std::memset(r.data() + 18, 0xEE, 4);
    return r;
}

// Puts the 4-byte length in front, which counts the record bytes without itself: three records
// give a prefix of 66 and a buffer of 70 bytes.
QByteArray buffer_of(const QList<QByteArray> &records)
{
    QByteArray b(4, '\0');
    qToLittleEndian<quint32>(quint32(records.size() * 22), b.data());
    for (const auto &r : records)
        b.append(r);
    return b;
}

// A terminal whose prepare reply and chunk answers are scripted.
class ScriptedSource : public BufferedLogSource {
public:
    // Used only when the buffer is not handed over inline; a test makes the terminal refuse by
    // replacing it.
    CommandReply reply{true, ZKConnection::CMD_ACK_OK};
    QByteArray staged;         // the terminal's buffer
    qint64 announced = -1;     // size in the announcement; staged.size() when negative
    bool inline_reply = false; // answer the prepare request with the whole buffer
    QSet<int> failing_reads;   // 1-based read_chunk calls that throw
    QSet<int> empty_reads;     // 1-based read_chunk calls that return nothing
    QSet<int> cancelled_reads; // 1-based read_chunk calls the operator's cancel stops
    bool cancel_send = false;
    bool fail_send = false;
    bool fail_free = false;
    // Start and size of each chunk call, logged before a scripted fault is applied, so failed
    // calls are listed too.
    QList<QPair<int, int>> reads;
    QList<QByteArray> requests;
    int frees = 0;

    // Plays the terminal's side of the prepare request. The request is recorded before any fault,
    // and the reply data is left in data_ for last_data(), as the reader fetches it separately
    // from the reply.
    CommandReply send_command(int command, const QByteArray &request, int reply_size) override
    {
        requests.append(request);
        if (fail_send)
            throw OperationalError(QStringLiteral("پاسخی از دستگاه نرسید"));
        if (cancel_send)
            throw OperationCancelled();
        // Any other command or reply size is an error, so a reader that changed its request would
        // fail the tests instead of getting a plausible answer.
        if (command != ZKConnection::CMD_PREPARE_BUFFER || reply_size != 1024)
            throw OperationalError(QStringLiteral("unexpected command"));
        // CMD_DATA tells the reader that last_data() already holds the whole buffer, so no chunk
        // calls and no free may follow.
        if (inline_reply) {
            data_ = staged;
            return {true, ZKConnection::CMD_DATA};
        }
        // The announcement is 13 bytes with the buffer size as a little-endian number at offset 1.
        // The size may be scripted apart from the real buffer, to test a terminal that announces
        // too much.
        data_ = QByteArray(13, '\0');
        qToLittleEndian<quint32>(quint32(announced < 0 ? staged.size() : announced), data_.data() + 1);
        return reply;
    }
    QByteArray last_data() const override { return data_; }
    QByteArray read_chunk(int start, int size) override
    {
        reads.append({start, size});
        // The call is already in the list, so the first call has number 1, matching the numbers in
        // the fault sets.
        const int n = reads.size();
        if (failing_reads.contains(n))
            throw OperationalError(QStringLiteral("قطع ارتباط"));
        if (cancelled_reads.contains(n))
            throw OperationCancelled();
        if (empty_reads.contains(n))
            return {};
        // mid() returns fewer bytes when the range passes the end of the buffer, and does not
        // fail.
        return staged.mid(start, size);
    }
    void free_data() override
    {
        // Counted before the throw, so a free that fails still counts as sent.
        ++frees;
        if (fail_free)
            throw OperationalError(QStringLiteral("آزادسازی بافر رد شد"));
    }

private:
    QByteArray data_;
};

// The scripted terminal taking requests ahead: answers are the scripted ones, given in request
// order when taken, so `reads` lists the answers the reader took. Requests it gave up are in
// `sent` only.
class PipelinedSource : public ScriptedSource {
public:
    // The largest number of requests the reader may have unanswered; a test sets 1 to get the
    // one-at-a-time read.
    int window = 8;
    QList<QPair<int, int>> sent;
    int most_in_flight = 0;
    int discards = 0;

    int chunk_window() const override { return window; }
    // Only queues the request. The answer is made in take_chunk(), so a scripted fault appears
    // when the reader takes the answer and not when it asks.
    void request_chunk(int start, int size) override
    {
        sent.append({start, size});
        owed_.push_back({start, size});
        most_in_flight = std::max(most_in_flight, owed_.size());
    }
    // The request leaves the queue before read_chunk() runs, so one whose answer throws is no
    // longer owed. Fault numbers therefore count answers taken, which makes them mean the same as
    // in the one-at-a-time source.
    QByteArray take_chunk() override
    {
        if (owed_.isEmpty())
            throw OperationalError(QStringLiteral("nothing owed"));
        const auto [start, size] = owed_.takeFirst();
        return read_chunk(start, size);
    }
    // Forgets the owed requests without calling read_chunk(), so abandoned ones never reach
    // `reads` and do not advance the fault numbering.
    void discard_chunks() override
    {
        ++discards;
        owed_.clear();
    }

private:
    QList<QPair<int, int>> owed_;
};

// Everything a caller can observe of one read, gathered so that two reads can be compared field by
// field.
struct Read {
    QList<Attendance> records;
    QStringList lines;
    bool failed = false;
};

// Uses the fixed terminal name T, which is why the expected lines contain [T].
Read read(BufferedLogSource &source)
{
    Read r;
    r.records = read_ak3750_attendance(
        source, QStringLiteral("T"), [&](const QString &l) { r.lines << l; }, &r.failed);
    return r;
}

using Plan = QList<QPair<int, int>>;

} // namespace

// Slots ending in _data supply the rows for the test of the same name. Log lines are mostly
// compared as literal text, so a change of wording in the reader has to be made here too.
class BufferedAttendanceTest : public QObject {
    Q_OBJECT
private slots:
    // The bytes are written out here because the other tests compare requests with
    // ak3750_prepare_request() itself and would not notice a change in it.
    void prepare_request_bytes() { QCOMPARE(ak3750_prepare_request(), QByteArray::fromHex("010d000000000000000000")); }

    void decodes_times_data()
    {
        QTest::addColumn<quint32>("packed");
        QTest::addColumn<QString>("expected"); // empty: skipped
        // Both ends of the accepted range, the first second of 2020 and the last of 2030, belong
        // to it.
        QTest::newRow("lower bound kept") << pack(2020, 1, 1, 0, 0, 0) << "2020-01-01 00:00:00";
        QTest::newRow("upper bound kept") << pack(2030, 12, 31, 23, 59, 59) << "2030-12-31 23:59:59";
        QTest::newRow("leap day kept") << pack(2024, 2, 29, 8, 30, 5) << "2024-02-29 08:30:05";
        // One second below the lower bound; the next row is the first second above the upper one.
        QTest::newRow("2019-12-31 23:59:59 skipped") << pack(2019, 12, 31, 23, 59, 59) << "";
        QTest::newRow("2031-01-01 skipped") << pack(2031, 1, 1, 0, 0, 0) << "";
        // The packing can hold this date, so the decoder has to reject it and not roll it over to
        // 1 May.
        QTest::newRow("31 April skipped") << pack(2024, 4, 31, 10, 0, 0) << "";
        QTest::newRow("29 February 2023 skipped") << pack(2023, 2, 29, 10, 0, 0) << "";
        // All bits set unpacks to a year far past 2030: 4294967295 seconds are 49710 whole days,
        // and at 372 days a year that is 133 years after 2000.
        QTest::newRow("largest value skipped") << 0xFFFFFFFFu << "";
    }
    void decodes_times()
    {
        QFETCH(quint32, packed);
        QFETCH(QString, expected);
        const Ak3750Decoded d = decode_ak3750_buffer(buffer_of({record(5, "42", 1, packed, 15)}));
        // The count covers every record in the buffer, so it stays 1 when the record is skipped.
        QCOMPARE(d.count, 1);
        if (expected.isEmpty()) {
            QCOMPARE(d.skipped, 1);
            QVERIFY(d.records.isEmpty());
            return;
        }
        QCOMPARE(d.skipped, 0);
        QCOMPARE(d.records.size(), 1);
        const Attendance &a = d.records.first();
        QCOMPARE(a.timestamp.toString("yyyy-MM-dd HH:mm:ss"), expected);
        QCOMPARE(a.user_id, QStringLiteral("42"));
        QCOMPARE(a.uid, 5);
        QCOMPARE(a.punch, 1);
        QCOMPARE(a.status, 15);
        // Packing the decoded time must give the original value back, which checks the two
        // directions against each other.
        QCOMPARE(ak3750_pack_time(a.timestamp), packed);
    }

    void keeps_times_a_clock_change_skips()
    {
        // 02:30 on 2024-03-31 does not exist in Berlin local time; the terminal's clock wrote it.
        const QByteArray saved = qgetenv("TZ");
        // qgetenv() gives an empty result both for an unset and for an empty variable, so whether
        // it was set is kept separately for the restore.
        const bool had = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", "Europe/Berlin");
        // The C library rereads TZ here, and again after the restore below.
        tzset();
        const Ak3750Decoded d = decode_ak3750_buffer(buffer_of({record(5, "42", 1, pack(2024, 3, 31, 2, 30, 0), 15),
                                                                record(6, "43", 0, pack(2024, 3, 31, 3, 30, 0), 15)}));
        // The zone is restored before the first check, because a failing QCOMPARE returns from the
        // function at once and would leave Berlin time to the tests that follow.
        if (had)
            qputenv("TZ", saved);
        else
            qunsetenv("TZ");
        tzset();
        QCOMPARE(d.skipped, 0);
        QCOMPARE(d.records.size(), 2);
        // A timestamp held as Berlin local time would have been invalid or moved by an hour,
        // making both punches read 03:30 or similar.
        QCOMPARE(d.records[0].timestamp.toString("yyyy-MM-dd HH:mm:ss"), QStringLiteral("2024-03-31 02:30:00"));
        QCOMPARE(d.records[1].timestamp.toString("yyyy-MM-dd HH:mm:ss"), QStringLiteral("2024-03-31 03:30:00"));
        QCOMPARE(ak3750_pack_time(d.records[0].timestamp), pack(2024, 3, 31, 2, 30, 0));
    }

    void decodes_personnel_codes_data()
    {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<int>("uid");
        QTest::addColumn<QString>("expected");
        QTest::newRow("four NUL bytes give the uid") << QByteArray(4, '\0') << 17 << "17";
        // The length is passed explicitly because the literal contains a NUL, at which QByteArray
        // would otherwise stop and lose the 9 this row is about.
        QTest::newRow("bytes after the first NUL ignored") << QByteArray("12\0"
                                                                         "9",
                                                                         4)
                                                           << 3 << "12";
        QTest::newRow("four characters") << QByteArray("A7B9") << 3 << "A7B9";
        QTest::newRow("white space trimmed") << QByteArray(" 7 \0", 4) << 3 << "7";
        // The literal is split because a hex escape takes in all hex digits after it and would
        // swallow the 45.
        QTest::newRow("bytes above 127 dropped") << QByteArray("\xC3"
                                                               "45\0",
                                                               4)
                                                 << 3 << "45";
        // Trimming comes before the test for an empty code, so blanks fall back to the uid. 65535
        // is the largest 16-bit uid and would show as -1 if it were read as signed.
        QTest::newRow("only blanks give the uid") << QByteArray("  \0\0", 4) << 65535 << "65535";
    }
    void decodes_personnel_codes()
    {
        QFETCH(QByteArray, code);
        QFETCH(int, uid);
        QFETCH(QString, expected);
        const Ak3750Decoded d = decode_ak3750_buffer(
            buffer_of({record(quint16(uid), code, 0, pack(2024, 5, 1, 9, 0, 0), 1)}));
        QCOMPARE(d.records.size(), 1);
        QCOMPARE(d.records.first().user_id, expected);
        QCOMPARE(d.records.first().uid, uid);
    }

    void personnel_codes_of_many_records()
    {
        // Codes are worked out once per distinct field: an empty field still names each punch's own uid.
        const quint32 t = pack(2024, 5, 1, 9, 0, 0);
        // Empty and filled fields alternate, and uid 17 occurs with both. A result remembered for
        // the empty field would give 18 the name 17, and one remembered per uid would mix up 17
        // and 42.
        const Ak3750Decoded d = decode_ak3750_buffer(
            buffer_of({record(17, QByteArray(4, '\0'), 0, t, 1), record(18, QByteArray(4, '\0'), 0, t, 1),
                       record(17, "42", 0, t, 1), record(17, QByteArray(4, '\0'), 0, t, 1), record(9, "42", 0, t, 1)}));
        QStringList codes;
        for (const Attendance &a : d.records)
            codes << a.user_id;
        QCOMPARE(codes, (QStringList{"17", "18", "42", "17", "42"}));
    }

    // Whole buffers as the terminal hands them over inline, with every log line.
    void buffer_sizes_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<int>("kept");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("failed");
        const QString start = QStringLiteral("📡 [T] در حال خواندن داده...");
        const QByteArray good = record(1, "1", 0, pack(2024, 1, 1, 8, 0, 0), 1);
        // One second before the accepted range, so the record is well formed and only its time is
        // rejected.
        const QByteArray bad = record(2, "2", 0, pack(2019, 12, 31, 23, 59, 59), 1);
        QTest::newRow("three records") << buffer_of({good, good, good}) << 3
                                       << QStringList{start, "📊 [T] ۳ رکورد", "📊 [T] دریافت ۳ رکورد"} << false;
        // The first count is what the buffer holds and the last is what was kept: 3 - 1 = 2.
        // Skipped records only bring a warning; the read still succeeds.
        QTest::newRow("three records, one skipped")
            << buffer_of({good, bad, good}) << 2
            << QStringList{start, "📊 [T] ۳ رکورد", "⚠️ [T] ۱ رکورد نامعتبر", "📊 [T] دریافت ۲ رکورد"}
            << false;
        // 23 bytes after the prefix are not a multiple of 22, so the whole buffer is refused and
        // no partial decoding is tried.
        QTest::newRow("4 + 23 bytes") << QByteArray(27, '\0') << 0
                                      << QStringList{start, "❌ [T] خطا: اندازه داده تردد AK3750 معتبر نیست"} << true;
        // A buffer with no bytes beyond the 4-byte prefix means an empty log, which is a success
        // with zero records.
        for (int n : {1, 4})
            QTest::newRow(qPrintable(QStringLiteral("%1 bytes").arg(n)))
                << QByteArray(n, '\0') << 0 << QStringList{start, "📊 [T] ۰ رکورد", "📊 [T] دریافت ۰ رکورد"} << false;
        // No data at all gives a warning in place of the counts, yet it is not reported as a
        // failure.
        QTest::newRow("nothing") << QByteArray() << 0
                                 << QStringList{start, "⚠️ [T] دادهای دریافت نشد"} << false;
    }
    void buffer_sizes()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(int, kept);
        QFETCH(QStringList, lines);
        QFETCH(bool, failed);
        ScriptedSource src;
        src.inline_reply = true;
        src.staged = buffer;
        const Read r = read(src);
        QCOMPARE(r.lines, lines);
        QCOMPARE(r.records.size(), kept);
        QCOMPARE(r.failed, failed);
        // An inline reply already holds everything, so asking for chunks would be an error.
        QVERIFY(src.reads.isEmpty());
        QCOMPARE(src.frees, 0); // no free after an inline reply
        QCOMPARE(src.requests, QList<QByteArray>{ak3750_prepare_request()});
    }

    void chunk_plan_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<Plan>("plan");
        // Two full chunks of 4096 cover 8192 bytes, and the remainder is 10000 - 8192 = 1808.
        QTest::newRow("10000 bytes") << 10000 << Plan{{0, 4096}, {4096, 4096}, {8192, 1808}};
        QTest::newRow("8192 bytes, no remainder call") << 8192 << Plan{{0, 4096}, {4096, 4096}};
        // 70 bytes are the prefix and three records of zeros. Their packed time 0 is 1 January
        // 2000, outside the accepted range, so nothing is kept.
        QTest::newRow("below one chunk") << 70 << Plan{{0, 70}};
        QTest::newRow("empty buffer") << 0 << Plan{};
    }
    void chunk_plan()
    {
        QFETCH(int, total);
        QFETCH(Plan, plan);
        ScriptedSource src;
        src.staged = QByteArray(total, '\0');
        const Read r = read(src);
        QCOMPARE(src.reads, plan);
        // The free follows every announced buffer, even the empty one for which no chunk is read.
        QCOMPARE(src.frees, 1);
        QVERIFY(r.records.isEmpty());
    }

    void chunked_read_decodes_in_order()
    {
        QList<QByteArray> recs;
        // The remainder test hits i = 7 and i = 107, giving those two records a time in 2031, so
        // 200 - 2 = 198 are kept. The others are one second apart.
        for (int i = 0; i < 200; ++i)
            recs << record(quint16(i + 1), QByteArray::number(i + 1), quint8(i % 2),
                           i % 100 == 7 ? pack(2031, 1, 1, 0, 0, 0) : pack(2024, 3, 1, 8, 0, 0) + quint32(i), 1);
        ScriptedSource src;
        src.staged = buffer_of(recs); // 4404 bytes: one chunk and a remainder of 308
        const Read r = read(src);
        // The cut at 4096 falls inside a record, since (4096 - 4) / 22 = 186 exactly would be the
        // only clean case and 4092 divides as 186 * 22, so order and contents also depend on the
        // chunks being joined without a gap.
        QCOMPARE(src.reads, (Plan{{0, 4096}, {4096, 308}}));
        QCOMPARE(r.lines, (QStringList{"📡 [T] در حال خواندن داده...", "📊 [T] ۲۰۰ رکورد",
                                       "⚠️ [T] ۲ رکورد نامعتبر", "📊 [T] دریافت ۱۹۸ رکورد"}));
        QCOMPARE(r.records.size(), 198);
        QCOMPARE(r.records.first().user_id, QStringLiteral("1"));
        QCOMPARE(r.records.at(7).user_id, QStringLiteral("9")); // record 8 was skipped
        QCOMPARE(r.records.last().user_id, QStringLiteral("200"));
        QVERIFY(!r.failed);
    }

    void chunk_failures_data()
    {
        QTest::addColumn<QList<int>>("failing");
        QTest::addColumn<QList<int>>("empty");
        QTest::addColumn<Plan>("plan");
        QTest::addColumn<QStringList>("lines");
        const QString start = QStringLiteral("📡 [T] در حال خواندن داده...");
        // Both full chunks arrive and only the third call fails, so 8192 bytes are reported.
        QTest::newRow("remainder fails: 8192 of 10000")
            << QList<int>{3} << QList<int>{} << Plan{{0, 4096}, {4096, 4096}, {8192, 1808}}
            << QStringList{start, "⚠️ chunk آخر خطا: قطع ارتباط",
                           "❌ [T] خطا: دریافت ناقص تردد: 8192 از 10000 بایت"};
        // A failed full chunk ends the loop, so the second one is never asked for. The remainder
        // call still runs at the position reached, here 0, and brings 1808 bytes.
        QTest::newRow("first chunk fails, remainder still read")
            << QList<int>{1} << QList<int>{} << Plan{{0, 4096}, {0, 1808}}
            << QStringList{start, "⚠️ chunk 1 خطا: قطع ارتباط",
                           "❌ [T] خطا: دریافت ناقص تردد: 1808 از 10000 بایت"};
        // An empty answer uses up one of the two loop turns without moving the position or logging
        // a warning. The second turn fetches 4096 bytes from 0 and the remainder follows at 4096,
        // so 4096 + 1808 = 5904 bytes arrive.
        QTest::newRow("empty chunk asks the same position again")
            << QList<int>{} << QList<int>{1} << Plan{{0, 4096}, {0, 4096}, {4096, 1808}}
            << QStringList{start, "❌ [T] خطا: دریافت ناقص تردد: 5904 از 10000 بایت"};
    }
    void chunk_failures()
    {
        QFETCH(QList<int>, failing);
        QFETCH(QList<int>, empty);
        QFETCH(Plan, plan);
        QFETCH(QStringList, lines);
        ScriptedSource src;
        src.staged = QByteArray(10000, '\0');
        for (int n : failing)
            src.failing_reads.insert(n);
        for (int n : empty)
            src.empty_reads.insert(n);
        const Read r = read(src);
        QCOMPARE(src.reads, plan);
        // The terminal's buffer is freed exactly once even when chunks were lost.
        QCOMPARE(src.frees, 1);
        QCOMPARE(r.lines, lines);
        // An incomplete buffer is never decoded in part, so the caller cannot mistake half a log
        // for a whole one.
        QVERIFY(r.records.isEmpty());
        QVERIFY(r.failed);
    }

    void terminal_failures_data()
    {
        // The fault is a word that the test turns into settings of the scripted source.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("last_line");
        QTest::newRow("prepare refused") << "refused"
                                         << "❌ [T] خطا در آمادهسازی بافر";
        QTest::newRow("send fails") << "send"
                                    << "❌ [T] خطا: پاسخی از دستگاه نرسید";
        // All chunks were read by then, but a refused free still fails the read and its valid
        // record is not returned.
        QTest::newRow("free fails: whole buffer discarded") << "free"
                                                            << "❌ [T] خطا: آزادسازی بافر رد شد";
        // No exact text is given for this row; the test then checks only how the failure line
        // begins.
        QTest::newRow("announcement too large") << "huge"
                                                << "";
    }
    void terminal_failures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, last_line);
        ScriptedSource src;
        src.staged = buffer_of({record(1, "1", 0, pack(2024, 1, 1, 8, 0, 0), 1)});
        if (fault == "refused")
            src.reply = {false, ZKConnection::CMD_ACK_ERROR};
        src.fail_send = fault == "send";
        src.fail_free = fault == "free";
        // 4294967280 bytes, just under 4 GiB and beyond a signed 32-bit size; the reader has to
        // refuse it from the announcement alone.
        if (fault == "huge")
            src.announced = 0xFFFFFFF0u;
        const Read r = read(src);
        QVERIFY(r.records.isEmpty());
        QVERIFY(r.failed);
        // The start line and one failure line, so no failure is reported twice.
        QCOMPARE(r.lines.size(), 2);
        if (!last_line.isEmpty())
            QCOMPARE(r.lines.last(), last_line);
        else
            QVERIFY(r.lines.last().startsWith(QStringLiteral("❌ [T] خطا: ")));
        if (fault == "huge")
            QVERIFY(src.reads.isEmpty()); // no attempt to fetch gigabytes
    }

    // The operator's cancel (thrown by the connection's read observer) is not a failed read: it
    // reaches the caller as the cancellation, with no failure line, wherever the read was.
    void cancel_passes_through_data()
    {
        QTest::addColumn<int>("window");
        QTest::addColumn<QString>("where");
        // The number of the chunk call that is cancelled, and also the number of calls expected in
        // all. 0 stands for a cancel during the prepare request, before any chunk.
        QTest::addColumn<int>("read");
        QTest::newRow("prepare") << 1 << "send" << 0;
        QTest::newRow("first chunk") << 1 << "chunk" << 1;
        // With a window of 8, both full chunks of the 10000 bytes can be requested before the
        // first answer is taken.
        QTest::newRow("chunk with requests in flight") << 8 << "chunk" << 2;
        QTest::newRow("remainder") << 8 << "chunk" << 3;
    }
    void cancel_passes_through()
    {
        QFETCH(int, window);
        QFETCH(QString, where);
        QFETCH(int, read);
        PipelinedSource src;
        src.window = window;
        src.staged = QByteArray(10000, '\0');
        src.cancel_send = where == "send";
        if (read > 0)
            src.cancelled_reads.insert(read);
        QStringList lines;
        bool failed = false;
        bool cancelled = false;
        try {
            // The cancellation has to come out of this call as an exception; were it treated like
            // a failed chunk, a warning line and a remainder call would follow.
            read_ak3750_log(
                src, QStringLiteral("T"), [&](const QString &l) { lines << l; }, &failed);
        } catch (const OperationCancelled &) {
            cancelled = true;
        }
        QVERIFY(cancelled);
        QCOMPARE(lines, QStringList{"📡 [T] در حال خواندن داده..."});
        // Nothing more is read after the cancelled call, not even the remainder.
        QCOMPARE(src.reads.size(), read);
    }

    // The same over a real connection: the read observer cancels part-way through the chunks;
    // the connection is then still usable.
    void observer_cancel_over_tcp()
    {
        Json fixture = {{"options", {{"~Platform", "ZEM560_AK3750"}, {"~SerialNumber", "AK001"}}},
                        {"users", Json::array({{{"uid", 1}, {"user_id", "7"}, {"name", "علی"}}})},
                        {"attendance", Json::array()}};
        sim::TerminalSimulator sim(fixture);
        QVERIFY(sim.start());
        // 2000 punches make a log of 4 + 2000 * 22 = 44004 bytes, so the cancel at 8192 comes well
        // before the end.
        sim.generate_attendance(2000, QDateTime(QDate(2024, 3, 1), QTime(8, 0)), 60);
        ZK zk("127.0.0.1", sim.port(), 10);
        auto conn = zk.connect();
        conn->set_read_observer([](qint64 done, qint64) {
            if (done >= 8192)
                throw OperationCancelled();
        });
        QStringList lines;
        bool failed = false;
        bool cancelled = false;
        try {
            get_attendance_ak3750_log(
                *conn, QStringLiteral("دفتر"), [&](const QString &l) { lines << l; }, &failed);
        } catch (const OperationCancelled &) {
            cancelled = true;
        }
        QVERIFY(cancelled);
        QCOMPARE(lines, QStringList{"📡 [دفتر] در حال خواندن داده..."});
        // The observer is removed first so that it cannot cancel the next command as well.
        conn->set_read_observer({});
        // A correct serial number shows that chunk answers still on their way at the cancel are
        // not taken for the reply to this command.
        QCOMPARE(conn->get_serialnumber(), QStringLiteral("AK001"));
        conn->disconnect();
    }

    // Both optional arguments are left out: a failure must then neither throw nor use a missing
    // sink or flag, and shows only as an empty list.
    void no_sink_no_flag()
    {
        ScriptedSource src;
        src.fail_send = true;
        QVERIFY(read_ak3750_attendance(src, QStringLiteral("T")).isEmpty());
    }

    // Requests sent ahead change nothing the reader does: the answers it takes, what it appends,
    // its lines and the free are those of a read one chunk at a time.
    void pipelined_source_matches_one_at_a_time_data()
    {
        // Both lists hold numbers of answers as the reader takes them, so one script puts the
        // fault at the same point for both sources.
        QTest::addColumn<QList<int>>("failing");
        QTest::addColumn<QList<int>>("empty");
        QTest::newRow("every chunk") << QList<int>{} << QList<int>{};
        QTest::newRow("chunk 11 fails") << QList<int>{11} << QList<int>{};
        QTest::newRow("last full chunk fails") << QList<int>{20} << QList<int>{};
        QTest::newRow("remainder fails") << QList<int>{21} << QList<int>{};
        QTest::newRow("chunk 3 empty") << QList<int>{} << QList<int>{3};
        // Mixes the two effects: empty answers use up turns without moving the position, and the
        // failure then ends the full chunks early.
        QTest::newRow("two empty, then a failure") << QList<int>{12} << QList<int>{2, 9};
        QTest::newRow("empty answers in a row") << QList<int>{} << QList<int>{5, 6, 7};
    }
    void pipelined_source_matches_one_at_a_time()
    {
        QFETCH(QList<int>, failing);
        QFETCH(QList<int>, empty);
        QList<QByteArray> recs;
        for (int i = 0; i < 3800; ++i) // 83604 bytes: 20 full chunks and 1684 more
            recs << record(quint16(i % 50 + 1), QByteArray::number(i % 50 + 1), 0,
                           pack(2024, 3, 1, 8, 0, 0) + quint32(i), 1);
        ScriptedSource one;
        PipelinedSource ahead;
        // The cast gives both list entries the same type, which the braced list needs to be
        // deduced.
        for (ScriptedSource *src : {&one, static_cast<ScriptedSource *>(&ahead)}) {
            src->staged = buffer_of(recs);
            for (int n : failing)
                src->failing_reads.insert(n);
            for (int n : empty)
                src->empty_reads.insert(n);
        }
        const Read a = read(one);
        const Read b = read(ahead);
        // The pipelined source lists only answers that were taken, so the lists match even if
        // requests after a fault were sent and then given up.
        QCOMPARE(ahead.reads, one.reads);
        QCOMPARE(b.lines, a.lines);
        QCOMPARE(b.records, a.records);
        QCOMPARE(b.failed, a.failed);
        QCOMPARE(ahead.frees, 1);
        // Equality checks both sides: the reader fills the window of 8 and does not go past it.
        QCOMPARE(ahead.most_in_flight, 8);
        if (failing.isEmpty() && empty.isEmpty()) {
            QCOMPARE(b.records.size(), 3800);
            QCOMPARE(ahead.sent.size(), 20); // the remainder is asked for on its own
        }
        if (!empty.isEmpty())
            QVERIFY(b.failed); // a chunk short: the size check fails
    }

    // The whole read against the simulator: the prepare request, chunk reads and the free.
    void against_simulator_data()
    {
        QTest::addColumn<int>("punches");
        QTest::addColumn<bool>("chunked");
        // With the extra bad punch the log has 4 + 901 * 22 = 19826 bytes, which is four full
        // chunks and 3442 more. The small log below has 92 bytes and comes inline.
        QTest::newRow("large log, chunked") << 900 << true;
        QTest::newRow("small log, inline") << 3 << false;
    }
    void against_simulator()
    {
        QFETCH(int, punches);
        QFETCH(bool, chunked);
        Json fixture = {{"options", {{"~Platform", "ZEM560_AK3750"}, {"~SerialNumber", "AK001"}}},
                        {"users", Json::array({{{"uid", 1}, {"user_id", "7"}, {"name", "علی"}},
                                               {{"uid", 2}, {"user_id", "3"}, {"name", "رضا"}}})},
                        {"attendance", Json::array()}};
        sim::TerminalSimulator sim(fixture);
        const sim_test::StrictGuard strict{&sim, __FILE__, __LINE__};
        QVERIFY(sim.start());
        sim.generate_attendance(punches, QDateTime(QDate(2024, 3, 1), QTime(8, 0)), 60);
        sim::SimPunch bad;
        bad.uid = 1;
        bad.user_id = "7";
        // 31 April is written as a raw value because no real date could produce it. The punch is
        // added last, so the valid ones keep the same index in the result and in the simulator.
        bad.raw_time = pack(2024, 4, 31, 9, 0, 0);
        sim.add_punch(bad);
        sim.clear_received();

        ZK zk("127.0.0.1", sim.port(), 10);
        auto conn = zk.connect();
        QStringList lines;
        // Starts as true, so the check below also proves that a successful read clears the flag.
        bool failed = true;
        const QList<Attendance> got = get_attendance_ak3750(
            *conn, Json{{"name", "دفتر"}}, [&](const QString &l) { lines << l; }, &failed);
        conn->disconnect();
        QVERIFY(!failed);

        const auto expected = sim.attendance();
        QCOMPARE(expected.size(), punches + 1);
        QCOMPARE(got.size(), punches);
        // Stops before the last simulator entry, the invalid punch that the reader leaves out.
        for (int i = 0; i < punches; ++i) {
            QCOMPARE(got[i].user_id, expected[i].user_id);
            QCOMPARE(got[i].uid, int(expected[i].uid));
            QCOMPARE(got[i].timestamp, expected[i].time);
            QCOMPARE(got[i].status, int(expected[i].status));
            QCOMPARE(got[i].punch, int(expected[i].punch));
        }
        QCOMPARE(lines, (QStringList{"📡 [دفتر] در حال خواندن داده...",
                                     QStringLiteral("📊 [دفتر] %1 رکورد").arg(persian_digits(punches + 1)),
                                     "⚠️ [دفتر] ۱ رکورد نامعتبر",
                                     QStringLiteral("📊 [دفتر] دریافت %1 رکورد").arg(persian_digits(punches))}));

        QCOMPARE(sim.command_count(sim::cmd::PREPARE_BUFFER), 1);
        const int total = 4 + 22 * (punches + 1);
        Plan plan;
        for (const auto &c : sim.received()) {
            if (c.command == sim::cmd::PREPARE_BUFFER)
                QCOMPARE(c.data, ak3750_prepare_request());
            // A chunk request carries its start and then its size, both as 32-bit little-endian
            // numbers.
            if (c.command == sim::cmd::READ_BUFFER)
                plan.append({int(qFromLittleEndian<quint32>(c.data.constData())),
                             int(qFromLittleEndian<quint32>(c.data.constData() + 4))});
        }
        // The expected plan is worked out from the size alone and stays empty for the inline log,
        // where any chunk request would be an error.
        Plan want;
        if (chunked) {
            for (int at = 0; at + 4096 <= total; at += 4096)
                want.append({at, 4096});
            if (total % 4096)
                want.append({total - total % 4096, total % 4096});
        }
        QCOMPARE(plan, want);
        // A free is sent only when the terminal kept a buffer for chunk reads.
        QCOMPARE(sim.command_count(sim::cmd::FREE_DATA), chunked ? 1 : 0);
    }

    // The read over TCP with requests sent ahead, against the simulator on a 5 ms link, next to
    // the same read one request at a time: the same lines and result, the remainder asked for at
    // the same position, and far fewer round trips when nothing goes wrong.
    // Firmware that handles the first request of each TCP read drops those sent ahead: the read
    // does not fail; it asks for the unanswered chunk again alone and reads the rest one at a
    // time, and later connections to that terminal do not send ahead again.
    void firmware_taking_one_request_at_a_time()
    {
        sim::TerminalSimulator sim(Json{{"options", {{"~Platform", "ZEM560_AK3750"}}},
                                        {"behaviour", {{"one_request_per_read", 1}}},
                                        {"attendance", Json::array()}});
        QVERIFY(sim.start());
        sim.generate_attendance(3000, QDateTime(QDate(2024, 3, 1), QTime(8, 0)), 60);
        const QString fallback_end = QStringLiteral("دستگاه به درخواستهای پیاپی پاسخ نداد؛ ادامه یکییکی");
        // Each pass makes a new ZK object and connection to the same simulator, so the second one
        // shows that what was learned about the terminal outlives the connection.
        for (int read = 1; read <= 2; ++read) {
            ZK zk("127.0.0.1", sim.port(), 3);
            auto conn = zk.connect();
            // The first connection starts with the full window; the second must already start at
            // one request at a time.
            QCOMPARE(conn->chunk_window(), read == 1 ? ZKConnection::CHUNK_WINDOW : 1);
            QStringList lines;
            bool failed = true;
            const QList<Attendance> got = get_attendance_ak3750(
                *conn, Json{{"name", "قدیمی"}}, [&](const QString &l) { lines << l; }, &failed);
            conn->disconnect();
            QVERIFY2(!failed, qPrintable(lines.join(QLatin1Char('\n'))));
            QCOMPARE(got.size(), 3000);
            // Punches are 60 seconds apart and the first is at 08:00, so the last of 3000 comes
            // 2999 minutes later. Together with the count it shows that the fallback lost no part
            // of the log.
            QCOMPARE(got.last().timestamp, QDateTime(QDate(2024, 3, 1), QTime(8, 0)).addSecs(2999 * 60));
            int fallbacks = 0;
            for (const QString &l : lines) {
                QVERIFY2(!l.contains(QStringLiteral(" خطا")), qPrintable(l));
                // The fallback is a single warning that begins like a chunk failure, so it is
                // recognised by its ending as well; the chunk number is left open.
                fallbacks += l.startsWith(QStringLiteral("⚠️ chunk ")) && l.endsWith(fallback_end) ? 1 : 0;
            }
            QCOMPARE(fallbacks, read == 1 ? 1 : 0);
        }
    }

    void pipelined_over_tcp_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("chunk_line"); // start of the chunk warning, if any
        QTest::addColumn<QString>("last_line");
        QTest::addColumn<int>("remainder_at"); // -1: the remainder is not asked for
        // 3000 punches: 66004 bytes, 16 full chunks and a remainder of 468.
        QTest::newRow("all chunks") << ""
                                    << ""
                                    << "📊 [دفتر] دریافت ۳۰۰۰ رکورد" << 16 * 4096;
        // Chunks 1 and 2 give 8192 bytes and the remainder, asked for at 8192, adds 468: 8660 in
        // all.
        QTest::newRow("chunk 3 refused") << "refuse"
                                         << "⚠️ chunk 3 خطا: دستگاه 127.0.0.1:"
                                         << "❌ [دفتر] خطا: دریافت ناقص تردد: 8660 از 66004 بایت" << 2 * 4096;
        // An empty answer over a real connection is reported as incomplete data, so it ends the
        // full chunks like a refusal. The scripted source returns nothing without an error and the
        // loop goes on.
        QTest::newRow("chunk 3 answered empty")
            << "empty"
            << "⚠️ chunk 3 خطا: داده دریافتی از دستگاه ناقص است: 0 از 4096 بایت"
            << "❌ [دفتر] خطا: دریافت ناقص تردد: 8660 از 66004 بایت" << 2 * 4096;
        // The expected text stops at the colon because the port after it changes from run to run.
        QTest::newRow("connection dropped in chunk 6") << "drop"
                                                       << "⚠️ chunk 6 خطا: اتصال دستگاه 127.0.0.1:"
                                                       << "" << -1;
    }
    void pipelined_over_tcp()
    {
        QFETCH(QString, fault);
        QFETCH(QString, chunk_line);
        QFETCH(QString, last_line);
        QFETCH(int, remainder_at);
        // One run's visible result next to what the simulator saw, so the two windows can be
        // compared on both.
        struct Outcome {
            QList<Attendance> got;
            QStringList lines;
            bool failed = false;
            QList<int> remainder_starts;
            int chunk_requests = 0;
            int round_trips = 0;
        };
        sim::TerminalSimulator sim(Json{{"options", {{"~Platform", "ZEM560_AK3750"}}},
                                        {"users", Json::array({{{"uid", 1}, {"user_id", "7"}, {"name", "علی"}}})},
                                        {"attendance", Json::array()}});
        const sim_test::StrictGuard strict{&sim, __FILE__, __LINE__};
        QVERIFY(sim.start());
        sim.generate_attendance(3000, QDateTime(QDate(2024, 3, 1), QTime(8, 0)), 60);
        sim.set_network(5);
        // Performs the same read with the given window. The faults are set again in each run and
        // only after connecting, so that they meet the attendance read and not the connection's
        // own traffic.
        const auto run = [&](int window) {
            Outcome o;
            {
                ZK zk("127.0.0.1", sim.port(), 10);
                auto conn = zk.connect();
                conn->set_chunk_window(window);
                if (fault == "refuse")
                    sim.set_refused_nth(sim::cmd::READ_BUFFER, 3);
                if (fault == "empty")
                    sim.set_scripted_answer(
                        sim::cmd::READ_BUFFER,
                        sim::ScriptedAnswer{{sim::ScriptedPacket{sim::cmd::DATA, {}, -1}}, 0, -1, 3});
                // Five chunks of 4096 bytes and 1000 more put the break inside the sixth.
                if (fault == "drop")
                    sim.set_drop_after_bytes(5 * 4096 + 1000);
                sim.clear_received();
                o.got = get_attendance_ak3750(
                    *conn, Json{{"name", "دفتر"}}, [&](const QString &l) { o.lines << l; }, &o.failed);
                o.round_trips = sim.round_trips();
                // After the scripted drop there may be no connection left to close.
                if (conn->is_connected())
                    conn->disconnect();
            }
            for (const auto &c : sim.received()) {
                if (c.command != sim::cmd::READ_BUFFER)
                    continue;
                ++o.chunk_requests;
                // Only the remainder has this size, since full chunks ask for 4096 bytes; its
                // start shows how far the reader thought it had come.
                if (qFromLittleEndian<quint32>(c.data.constData() + 4) == 468)
                    o.remainder_starts << int(qFromLittleEndian<quint32>(c.data.constData()));
            }
            return o;
        };
        const Outcome one = run(1);
        const Outcome ahead = run(ZKConnection::CHUNK_WINDOW);
        // The one-at-a-time run is the reference: sending ahead may change the traffic but nothing
        // the caller sees.
        QCOMPARE(ahead.lines, one.lines);
        QCOMPARE(ahead.got, one.got);
        QCOMPARE(ahead.failed, one.failed);
        QCOMPARE(ahead.remainder_starts, one.remainder_starts);
        QCOMPARE(ahead.remainder_starts, remainder_at < 0 ? QList<int>{} : QList<int>{remainder_at});

        QCOMPARE(ahead.lines.first(), QStringLiteral("📡 [دفتر] در حال خواندن داده..."));
        if (!last_line.isEmpty())
            QCOMPARE(ahead.lines.last(), last_line);
        if (fault.isEmpty()) {
            QVERIFY(!ahead.failed);
            QCOMPARE(ahead.got.size(), 3000);
            QCOMPARE(ahead.got.last().timestamp, QDateTime(QDate(2024, 3, 1), QTime(8, 0)).addSecs(2999 * 60));
            // 16 full chunks and the remainder, so without a fault nothing is asked for twice.
            QCOMPARE(ahead.chunk_requests, 17);
            // One at a time, every request waits for the answer before it; sent ahead, about one
            // in four does.
            QVERIFY2(one.round_trips >= 17, qPrintable(QString::number(one.round_trips)));
            QVERIFY2(ahead.round_trips <= 10, qPrintable(QString::number(ahead.round_trips)));
            return;
        }
        QVERIFY(ahead.failed);
        QVERIFY(ahead.got.isEmpty());
        // value(0) gives an empty string when no chunk warning was logged, so the comparison fails
        // cleanly and does not index an empty list.
        QCOMPARE(ahead.lines.filter(QStringLiteral("⚠️ chunk ")).value(0).left(chunk_line.size()), chunk_line);
        if (fault == "drop") {
            QCOMPARE(ahead.lines.size(), 4); // chunk 6, the remainder, then the free fails
            QVERIFY(ahead.lines.at(2).startsWith(QStringLiteral("⚠️ chunk آخر خطا: ")));
            QVERIFY(ahead.lines.at(3).startsWith(QStringLiteral("❌ [دفتر] خطا: ")));
        } else {
            QCOMPARE(ahead.lines.size(), 3);
            // Requests already sent after the failed one were answered and dropped, not appended.
            QVERIFY(ahead.chunk_requests > one.chunk_requests);
        }
    }
};

// No widgets are used here, so a QCoreApplication is enough, and it still provides what the TCP
// tests need.
MOVRA_TEST_GUILESS_MAIN(BufferedAttendanceTest)
#include "test_buffered_attendance.moc"
