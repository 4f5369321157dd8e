#include "bridge/buffered_attendance.h"

#include "core/errors.h"

#include <QDate>
#include <QTime>
#include <QtEndian>

namespace movra {

namespace {

constexpr int header_size = 4;
constexpr int first_year = 2020;
constexpr int last_year = 2030;

QString failure_text(const std::exception &e)
{
    if (auto failure = dynamic_cast<const Failure *>(&e))
        return failure->message();
    return QString::fromLocal8Bit(e.what());
}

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

} // namespace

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
    quint32 v = value;
    const int second = static_cast<int>(v % 60);
    v /= 60;
    const int minute = static_cast<int>(v % 60);
    v /= 60;
    const int hour = static_cast<int>(v % 24);
    v /= 24;
    const int day = static_cast<int>(v % 31) + 1;
    v /= 31;
    const int month = static_cast<int>(v % 12) + 1;
    v /= 12;
    const int year = static_cast<int>(v) + 2000;
    const QDate date(year, month, day);
    if (!date.isValid())
        return QDateTime();
    const QTime time(hour, minute, second);
    const QDateTime local(date, time);
    // A wall-clock time that a daylight-saving change skips is still a punch: kept as written.
    if (!local.isValid() || local.date() != date || local.time() != time)
        return QDateTime(date, time, Qt::UTC);
    return local;
}

quint32 ak3750_pack_time(const QDateTime &time)
{
    const QDate d = time.date();
    const QTime t = time.time();
    return ((((static_cast<quint32>(d.year() - 2000) * 12 + static_cast<quint32>(d.month() - 1)) * 31 +
              static_cast<quint32>(d.day() - 1)) * 24 + static_cast<quint32>(t.hour())) * 60 +
            static_cast<quint32>(t.minute())) * 60 + static_cast<quint32>(t.second());
}

Ak3750Decoded decode_ak3750_buffer(const QByteArray &buffer)
{
    Ak3750Decoded out;
    const int body = buffer.size() > header_size ? buffer.size() - header_size : 0;
    if (body % ak3750_record_size != 0)
        throw ValidationError(QStringLiteral("اندازه داده تردد AK3750 معتبر نیست"));
    out.count = body / ak3750_record_size;
    out.records.reserve(out.count);
    const char *base = buffer.constData() + header_size;
    for (int i = 0; i < out.count; ++i) {
        const char *rec = base + i * ak3750_record_size;
        const quint16 uid = qFromLittleEndian<quint16>(rec);
        const int punch = static_cast<unsigned char>(rec[12]);
        const quint32 packed = qFromLittleEndian<quint32>(rec + 13);
        const int status = static_cast<unsigned char>(rec[17]);
        const QDateTime when = ak3750_unpack_time(packed);
        if (!when.isValid() || when.date().year() < first_year || when.date().year() > last_year) {
            ++out.skipped;
            continue;
        }
        Attendance a;
        a.user_id = personnel_code(rec + 2, 4, uid);
        a.timestamp = when;
        a.status = status;
        a.punch = punch;
        a.uid = uid;
        out.records.append(std::move(a));
    }
    return out;
}

QList<Attendance> read_ak3750_attendance(BufferedLogSource &source, const QString &name,
                                         const LogSink &log, bool *failed, int *skipped)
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
        const CommandReply reply = source.send_command(ZKConnection::_CMD_PREPARE_BUFFER,
                                                       ak3750_prepare_request(), ak3750_prepare_reply_size);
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
                throw OperationalError(QStringLiteral("پاسخ آمادهسازی بافر کوتاه است (%1 بایت)")
                                           .arg(announce.size()));
            const quint32 total = qFromLittleEndian<quint32>(announce.constData() + 1);
            if (total > ak3750_max_buffer_size)
                throw OperationalError(
                    QStringLiteral("اندازه اعلامشده بافر تردد معتبر نیست: %1 بایت").arg(total));
            expected = total;
            const quint32 full_chunks = total / ak3750_chunk_size;
            const int remainder = static_cast<int>(total % ak3750_chunk_size);
            buffer.reserve(static_cast<int>(total));
            int position = 0;
            for (quint32 n = 1; n <= full_chunks; ++n) {
                try {
                    const QByteArray chunk = source.read_chunk(position, ak3750_chunk_size);
                    // An empty answer leaves the position, so the next turn asks for it again.
                    if (!chunk.isEmpty()) {
                        buffer.append(chunk);
                        position += ak3750_chunk_size;
                    }
                } catch (const std::exception &e) {
                    line(QStringLiteral("⚠️ chunk %1 خطا: %2").arg(QString::number(n), failure_text(e)));
                    break;
                }
            }
            if (remainder != 0) {
                try {
                    buffer.append(source.read_chunk(position, remainder));
                } catch (const std::exception &e) {
                    line(QStringLiteral("⚠️ chunk آخر خطا: %1").arg(failure_text(e)));
                }
            }
            source.free_data();
        }

        if (buffer.size() != expected)
            throw OperationalError(
                QStringLiteral("دریافت ناقص تردد: %1 از %2 بایت").arg(QString::number(buffer.size()), QString::number(expected)));
        if (buffer.isEmpty()) {
            line(QStringLiteral("⚠️ %1 دادهای دریافت نشد").arg(tag));
            return {};
        }

        Ak3750Decoded decoded = decode_ak3750_buffer(buffer);
        buffer.clear();
        line(QStringLiteral("📊 %1 %2 رکورد").arg(tag, QString::number(decoded.count)));
        if (decoded.skipped > 0)
            line(QStringLiteral("⚠️ %1 %2 رکورد نامعتبر").arg(tag, QString::number(decoded.skipped)));
        if (skipped)
            *skipped = decoded.skipped;
        line(QStringLiteral("📊 %1 دریافت %2 رکورد").arg(tag, QString::number(decoded.records.size())));
        return std::move(decoded.records);
    } catch (const std::exception &e) {
        line(QStringLiteral("❌ %1 خطا: %2").arg(tag, failure_text(e)));
    } catch (...) {
        line(QStringLiteral("❌ %1 خطا: %2").arg(tag, QStringLiteral("خطای ناشناخته")));
    }
    if (failed)
        *failed = true;
    return {};
}

QList<Attendance> get_attendance_ak3750(ZKConnection &conn, const Json &entry, const LogSink &log,
                                        bool *failed, int *skipped)
{
    ConnectionSource source(conn);
    return read_ak3750_attendance(source, json_text(entry, "name"), log, failed, skipped);
}

} // namespace movra
