#include "bridge/buffered_attendance.h"
#include "core/persian_digits.h"

#include "core/app_config.h"
#include "core/errors.h"
#include "core/progress.h"
#include "zk/zk_codec.h"

#include <QDate>
#include <QHash>
#include <QTime>
#include <QtEndian>

#include <algorithm>

namespace movra {

namespace {

constexpr int header_size = 4;
constexpr int first_year = 2020;
constexpr int last_year = 2030;

// Adapts the terminal client's connection to the reader's four operations.
class ConnectionSource : public BufferedLogSource {
public:
    explicit ConnectionSource(ZKConnection &conn) : conn_(conn) {}
    CommandReply send_command(int command, const QByteArray &request, int reply_size) override
    {
        return conn_.send_command(command, request, reply_size);
    }
    QByteArray last_data() const override { return conn_.last_data(); }
    QByteArray read_chunk(int start, int size) override { return conn_.read_chunk(start, size); }
    void free_data() override { conn_.free_data(); }
    int chunk_window() const override { return conn_.chunk_window(); }
    void request_chunk(int start, int size) override { conn_.request_chunk(start, size); }
    QByteArray take_chunk() override { return conn_.take_chunk(); }
    void discard_chunks() override { conn_.discard_chunks(); }
    void send_ahead_failed() override { conn_.keep_one_chunk_at_a_time(); }

private:
    ZKConnection &conn_;
};

// The personnel code: ASCII before the first NUL, bytes above 127 dropped, trimmed; the uid
// in decimal when nothing is left.
QString personnel_code(const char *field, int width, quint16 uid)
{
    QString code;
    for (int i = 0; i < width && field[i] != '\0'; ++i) {
        const auto byte = static_cast<unsigned char>(field[i]);
        if (byte <= 127)
            code.append(QChar(byte));
    }
    code = code.trimmed();
    return code.isEmpty() ? QString::number(uid) : code;
}

// Personnel codes of a buffer: few people punch many times, so each distinct code field is
// decoded once and all of that person's punches share its entry in the log's code table.
class PersonnelCodes {
public:
    explicit PersonnelCodes(AttendanceLog &log) : log_(log) {}
    int get(const char *field, quint16 uid)
    {
        const quint64 key = (quint64(qFromLittleEndian<quint32>(field)) << 16) | uid;
        if (key == last_key_ && last_ >= 0)
            return last_;
        auto it = known_.constFind(key);
        if (it == known_.constEnd())
            it = known_.insert(key, log_.add_code(personnel_code(field, 4, uid)));
        last_key_ = key;
        last_ = *it;
        return last_;
    }

private:
    AttendanceLog &log_;
    QHash<quint64, int> known_;
    quint64 last_key_ = 0;
    int last_ = -1;
};

} // namespace

QByteArray BufferedLogSource::take_chunk()
{
    if (asked_.empty())
        throw OperationalError(QStringLiteral("درخواست خواندن بافری در راه نیست"));
    const auto [start, size] = asked_.front();
    asked_.pop_front();
    return read_chunk(start, size);
}

QByteArray ak3750_prepare_request()
{
    QByteArray request(11, '\0');
    request[0] = 1;
    qToLittleEndian<qint16>(static_cast<qint16>(ZKConnection::CMD_ATTLOG_RRQ), request.data() + 1);
    qToLittleEndian<qint32>(0, request.data() + 3);
    qToLittleEndian<qint32>(0, request.data() + 7);
    return request;
}

QDateTime ak3750_unpack_time(quint32 value)
{
    return zkwire::decode_time(value).value_or(QDateTime());
}

quint32 ak3750_pack_time(const QDateTime &time)
{
    const QDate d = time.date();
    const QTime t = time.time();
    return ((((static_cast<quint32>(d.year() - 2000) * 12 + static_cast<quint32>(d.month() - 1)) * 31
              + static_cast<quint32>(d.day() - 1))
                 * 24
             + static_cast<quint32>(t.hour()))
                * 60
            + static_cast<quint32>(t.minute()))
               * 60
           + static_cast<quint32>(t.second());
}

Ak3750Log decode_ak3750_log(const QByteArray &buffer)
{
    Ak3750Log out;
    const int body = buffer.size() > header_size ? buffer.size() - header_size : 0;
    if (body % ak3750_record_size != 0)
        throw ValidationError(QStringLiteral("اندازه داده تردد AK3750 معتبر نیست"));
    out.count = body / ak3750_record_size;
    out.log.reserve(out.count);
    const char *base = buffer.constData() + header_size;
    PersonnelCodes codes(out.log);
    for (int i = 0; i < out.count; ++i) {
        const char *rec = base + i * ak3750_record_size;
        const quint16 uid = qFromLittleEndian<quint16>(rec);
        const quint32 packed = qFromLittleEndian<quint32>(rec + 13);
        const int year = zkwire::packed_year(packed);
        const zkwire::PackedTime f = zkwire::unpack_time(packed);
        // The packed form names every month with 31 days; only possible dates are kept.
        if (year < first_year || year > last_year || !QDate::isValid(f.year, f.month, f.day)) {
            ++out.skipped;
            continue;
        }
        AttendanceLog::Record r;
        r.time = packed;
        r.uid = uid;
        r.status = static_cast<quint8>(rec[17]);
        r.punch = static_cast<quint8>(rec[12]);
        r.code = codes.get(rec + 2, uid);
        out.log.append(r);
    }
    return out;
}

Ak3750Decoded decode_ak3750_buffer(const QByteArray &buffer)
{
    const Ak3750Log decoded = decode_ak3750_log(buffer);
    Ak3750Decoded out;
    out.records = decoded.log.to_list();
    out.count = decoded.count;
    out.skipped = decoded.skipped;
    return out;
}

QList<Attendance> read_ak3750_attendance(BufferedLogSource &source, const QString &name, const LogSink &log,
                                         bool *failed, int *skipped)
{
    return read_ak3750_log(source, name, log, failed, skipped).to_list();
}

AttendanceLog read_ak3750_log(BufferedLogSource &source, const QString &name, const LogSink &log, bool *failed,
                              int *skipped)
{
    const auto line = [&](const QString &text) {
        if (log)
            log(text);
    };
    if (failed)
        *failed = false;
    if (skipped)
        *skipped = 0;
    const QString tag = QStringLiteral("[%1]").arg(name);
    line(QStringLiteral("📡 %1 در حال خواندن داده...").arg(tag));
    try {
        const CommandReply reply = source.send_command(ZKConnection::CMD_PREPARE_BUFFER, ak3750_prepare_request(),
                                                       ak3750_prepare_reply_size);
        if (!reply.status) {
            line(QStringLiteral("❌ %1 خطا در آمادهسازی بافر").arg(tag));
            if (failed)
                *failed = true;
            return {};
        }

        QByteArray buffer;
        qint64 expected = 0;
        if (reply.code == ZKConnection::CMD_DATA) {
            buffer = source.last_data();
            expected = buffer.size();
        } else {
            const QByteArray announce = source.last_data();
            if (announce.size() < 5)
                throw OperationalError(QStringLiteral("پاسخ آمادهسازی بافر کوتاه است (%1 بایت)").arg(announce.size()));
            const quint32 total = qFromLittleEndian<quint32>(announce.constData() + 1);
            if (total > ak3750_max_buffer_size)
                throw OperationalError(QStringLiteral("اندازه اعلامشده بافر تردد معتبر نیست: %1 بایت").arg(total));
            expected = total;
            const quint32 full_chunks = total / ak3750_chunk_size;
            const int remainder = static_cast<int>(total % ak3750_chunk_size);
            buffer.reserve(static_cast<int>(total));
            // Chunk n asks for the position the answers before it leave. Requests go out ahead on
            // the guess that every answer brings bytes, each one 4096 further on; an answer that
            // breaks the guess (empty, or failed) gives up the requests sent after it, so what is
            // appended and asked for is what a read of one chunk at a time would append and ask for.
            // Requests are topped up once half the window is answered, so they go out several
            // at a time rather than one after each answer.
            quint32 window = static_cast<quint32>(std::max(1, source.chunk_window()));
            quint32 refill_below = window / 2 + 1;
            int position = 0;
            quint32 asked = 0;    // chunks requested so far; n..asked are in flight
            int ask_position = 0; // where chunk asked + 1 will ask
            QString ask_failure;  // chunk asked + 1 could not be requested: its failure, when due
            bool ask_failed = false;
            for (quint32 n = 1; n <= full_chunks; ++n) {
                try {
                    const bool top_up = asked + 1 - n < refill_below;
                    while (top_up && !ask_failed && asked < full_chunks && asked + 1 - n < window) {
                        try {
                            source.request_chunk(ask_position, ak3750_chunk_size);
                        } catch (const OperationCancelled &) {
                            throw;
                        } catch (const std::exception &e) {
                            if (asked + 1 == n)
                                throw;
                            ask_failed = true;
                            ask_failure = failure_text(e);
                            break;
                        }
                        ++asked;
                        ask_position += ak3750_chunk_size;
                    }
                    if (ask_failed && asked + 1 == n) {
                        source.discard_chunks();
                        line(QStringLiteral("⚠️ chunk %1 خطا: %2").arg(QString::number(n), ask_failure));
                        break;
                    }
                    const QByteArray chunk = source.take_chunk();
                    // An empty answer leaves the position, so the next turn asks for it again.
                    if (!chunk.isEmpty()) {
                        buffer.append(chunk);
                        position += ak3750_chunk_size;
                    } else {
                        source.discard_chunks();
                        asked = n;
                        ask_position = position;
                        ask_failed = false;
                    }
                } catch (const OperationCancelled &) {
                    source.discard_chunks();
                    throw;
                } catch (const NoAnswerError &e) {
                    source.discard_chunks();
                    if (window > 1) {
                        // Firmware made for one request at a time may drop those sent ahead:
                        // chunk n is asked for again alone, and the rest one at a time.
                        window = 1;
                        refill_below = 1;
                        source.send_ahead_failed();
                        line(QStringLiteral("⚠️ chunk %1: دستگاه به درخواستهای پیاپی پاسخ نداد؛ ادامه "
                                            "یکییکی")
                                 .arg(QString::number(n)));
                        asked = n - 1;
                        ask_position = position;
                        ask_failed = false;
                        --n;
                        continue;
                    }
                    line(QStringLiteral("⚠️ chunk %1 خطا: %2").arg(QString::number(n), failure_text(e)));
                    break;
                } catch (const std::exception &e) {
                    source.discard_chunks();
                    line(QStringLiteral("⚠️ chunk %1 خطا: %2").arg(QString::number(n), failure_text(e)));
                    break;
                }
            }
            if (remainder != 0) {
                try {
                    buffer.append(source.read_chunk(position, remainder));
                } catch (const OperationCancelled &) {
                    throw;
                } catch (const std::exception &e) {
                    line(QStringLiteral("⚠️ chunk آخر خطا: %1").arg(failure_text(e)));
                }
            }
            source.free_data();
        }

        if (buffer.size() != expected)
            throw OperationalError(QStringLiteral("دریافت ناقص تردد: %1 از %2 بایت")
                                       .arg(QString::number(buffer.size()), QString::number(expected)));
        if (buffer.isEmpty()) {
            line(QStringLiteral("⚠️ %1 دادهای دریافت نشد").arg(tag));
            return {};
        }

        Ak3750Log decoded = decode_ak3750_log(buffer);
        buffer.clear();
        line(QStringLiteral("📊 %1 %2 رکورد").arg(tag, persian_digits(qint64(decoded.count))));
        if (decoded.skipped > 0)
            line(QStringLiteral("⚠️ %1 %2 رکورد نامعتبر")
                     .arg(tag, persian_digits(qint64(decoded.skipped))));
        if (skipped)
            *skipped = decoded.skipped;
        line(QStringLiteral("📊 %1 دریافت %2 رکورد").arg(tag, persian_digits(qint64(decoded.log.size()))));
        return std::move(decoded.log);
    } catch (const OperationCancelled &) {
        throw; // the operator's cancel, not a failed read
    } catch (const std::exception &e) {
        line(QStringLiteral("❌ %1 خطا: %2").arg(tag, failure_text(e)));
    } catch (...) {
        line(QStringLiteral("❌ %1 خطا: %2").arg(tag, QStringLiteral("خطای ناشناخته")));
    }
    if (failed)
        *failed = true;
    return {};
}

QList<Attendance> get_attendance_ak3750(ZKConnection &conn, const Json &entry, const LogSink &log, bool *failed,
                                        int *skipped)
{
    ConnectionSource source(conn);
    return read_ak3750_attendance(source, DeviceEntry(entry).name(), log, failed, skipped);
}

AttendanceLog get_attendance_ak3750_log(ZKConnection &conn, const QString &name, const LogSink &log, bool *failed,
                                        int *skipped)
{
    ConnectionSource source(conn);
    return read_ak3750_log(source, name, log, failed, skipped);
}

} // namespace movra
