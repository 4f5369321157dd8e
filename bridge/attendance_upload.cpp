#include "bridge/attendance_upload.h"

#include "core/errors.h"
#include "core/wall_clock.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>
#include <algorithm>

namespace movra {

QDateTime parse_timestamp(const Json &value)
{
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2}) (\\d{1,2}):(\\d{1,2}):(\\d{1,2})$"));
    const QString text = value_text(value);
    const auto m = form.match(text);
    if (value.is_string() && m.hasMatch()) {
        const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
        if (date.isValid() && time.isValid())
            return local_wall_clock(date, time);
    }
    throw ValidationError(QStringLiteral("زمان «%1» با قالب yyyy-MM-dd HH:mm:ss خوانا نیست").arg(text));
}

QString send_records(const CloudClient &client, const Json &records)
{
    if (!records.is_array())
        throw ValidationError(QStringLiteral("فایل تردد باید آرایه رکورد باشد"));
    // A separate pass over the whole list, so a bad last record stops the upload before any chunk
    // has gone out.
    for (const Json &r : records) {
        if (!r.is_object() || member_text(r, "serial_number").isEmpty() || member_text(r, "user_id").isEmpty())
            throw ValidationError(QStringLiteral("هر تردد باید کد پرسنلی و سریال دستگاه داشته باشد"));
        if (!r.contains("timestamp"))
            throw OperationalError(QStringLiteral("فیلد «timestamp» در درخواست سرور نیست"));
        // The result is dropped; the call is here for its exception, and the record keeps its
        // timestamp as written.
        parse_timestamp(r["timestamp"]);
    }
    const size_t total = records.size();
    // With 1200 records the ranges are 0–500, 500–1000 and 1000–1200. An empty array sends no
    // request and reports 0.
    for (size_t start = 0; start < total; start += send_records_chunk) {
        const size_t end = std::min(total, start + size_t(send_records_chunk));
        // Built anew per chunk, so a code whose records cross a chunk border appears in two
        // requests.
        Json data = Json::object(); // ordered: groups in order of first appearance
        for (size_t i = start; i < end; ++i) {
            Json copy = records[i];
            const std::string code = to_std(value_text(copy["user_id"]));
            copy["user_id"] = code;
            if (!data.contains(code))
                data[code] = Json::array();
            data[code].push_back(std::move(copy));
        }
        client.post(QStringLiteral("sendBufferedAtt"), Json{{"data", std::move(data)}});
    }
    return QStringLiteral("%1 تردد ارسال شد").arg(total);
}

QString send_records(const CloudClient &client, const std::vector<Punch> &records)
{
    Json list = Json::array();
    for (const Punch &r : records)
        list.push_back(r.to_json());
    return send_records(client, list);
}

} // namespace movra
