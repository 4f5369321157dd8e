#include "bridge/personnel.h"

#include "core/errors.h"
#include "core/persian_digits.h"

#include <QHash>
#include <QTextCodec>
#include <QVector>

#include <cmath>
#include <limits>

namespace movra {
namespace {

const QString kNameInvalid = QStringLiteral("نام پرسنل شامل کاراکتر نامعتبر است");
const QString kUidRange = QStringLiteral("UID باید بین ۱ و ۶۵۵۳۵ باشد");
const QString kUserIdRequired = QStringLiteral("کد پرسنلی معتبر الزامی است");
const QString kPrivilege = QStringLiteral("سطح دسترسی باید کاربر عادی یا مدیر باشد");
const QString kCardRange = QStringLiteral("شماره کارت خارج از محدوده است");
const QString kNumericCode = QStringLiteral("این دستگاه فقط کد پرسنلی عددی ۳۲ بیتی میپذیرد");
const QString kNumericGroup = QStringLiteral("گروه این دستگاه باید عددی بین ۰ و ۲۵۵ باشد");

constexpr qint64 kUint32Max = 4294967295LL;

// The operator's name of a record member, for messages; other names are shown as given.
QString field_label(const QString &key)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("uid"), QStringLiteral("شناسه UID")},
        {QStringLiteral("user_id"), QStringLiteral("کد پرسنلی")},
        {QStringLiteral("name"), QStringLiteral("نام")},
        {QStringLiteral("password"), QStringLiteral("رمز")},
        {QStringLiteral("privilege"), QStringLiteral("سطح دسترسی")},
        {QStringLiteral("group_id"), QStringLiteral("گروه")},
        {QStringLiteral("card"), QStringLiteral("کارت")},
        {QStringLiteral("fid"), QStringLiteral("شماره انگشت")},
        {QStringLiteral("port"), QStringLiteral("درگاه")},
    };
    return labels.value(key, key);
}

// Text form of a record value; an absent or null value is the empty text.
// Digits of any accepted script to their values; saturates instead of overflowing.
qint64 digits_value(const QString &ascii)
{
    qint64 v = 0;
    for (QChar c : ascii) {
        const int d = c.unicode() - '0';
        if (v > (std::numeric_limits<qint64>::max() - d) / 10)
            return std::numeric_limits<qint64>::max();
        v = v * 10 + d;
    }
    return v;
}

bool is_decimal_digit(QChar c)
{
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 0x06F0 && u <= 0x06F9) || (u >= 0x0660 && u <= 0x0669);
}

QTextCodec *cp1256_codec()
{
    static QTextCodec *codec = QTextCodec::codecForName("windows-1256");
    return codec;
}

// Bytes of one code point (one or two UTF-16 units), or nullopt when the encoding lacks it.
bool encode_code_point(const QChar *units, int count, TerminalEncoding enc, QByteArray &out)
{
    const char32_t cp = count == 2 ? QChar::surrogateToUcs4(units[0], units[1]) : units[0].unicode();
    switch (enc) {
    case TerminalEncoding::Ascii:
        if (cp > 0x7F)
            return false;
        out.append(char(cp));
        return true;
    case TerminalEncoding::Utf8:
        if (count == 1 && units[0].isSurrogate())
            return false; // an unpaired surrogate has no UTF-8 form
        out.append(QString(units, count).toUtf8());
        return true;
    case TerminalEncoding::Cp1256: {
        QTextCodec *codec = cp1256_codec();
        if (!codec)
            throw OperationalError(QStringLiteral("کدگذاری cp1256 در این سیستم در دسترس نیست"));
        QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
        const QByteArray bytes = codec->fromUnicode(units, count, &state);
        if (state.invalidChars > 0 || (bytes.size() == 1 && bytes[0] == '\0' && cp != 0)) {
            // The Persian forms the code page lacks go in as Windows writes them there.
            const QChar stand_in = cp1256_stand_in(cp);
            if (stand_in.isNull())
                return false;
            out.append(codec->fromUnicode(&stand_in, 1));
            return true;
        }
        out.append(bytes);
        return true;
    }
    }
    return false;
}

// Splits a text into code points with their encoded bytes. A character the encoding cannot hold
// is refused by its position, never quoted: the operator's screen may show it, the terminal cannot,
// and a password is a secret.
QVector<QByteArray> encode_per_character(const QString &text, const QString &encoding, const QString &field,
                                         bool secret = false)
{
    const TerminalEncoding enc = terminal_encoding(encoding);
    QVector<QByteArray> parts;
    parts.reserve(text.size());
    int position = 0;
    for (int i = 0; i < text.size();) {
        const int count = (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
        ++position;
        QByteArray bytes;
        if (!encode_code_point(text.constData() + i, count, enc, bytes)) {
            const QString label = field.isEmpty() ? QStringLiteral("نام") : field_label(field);
            if (secret)
                throw ValidationError(
                    QStringLiteral("%1: نویسهای دارد که با کدگذاری %2 روی دستگاه نوشته نمیشود").arg(label, encoding));
            throw ValidationError(QStringLiteral("%1: نویسه %2 با کدگذاری %3 روی دستگاه نوشته نمیشود")
                                      .arg(label, persian_digits(position), encoding));
        }
        parts.append(bytes);
        i += count;
    }
    return parts;
}

void check_limit(const QString &key, const QString &value, int limit, const QString &encoding)
{
    QByteArray bytes;
    for (const QByteArray &part : encode_per_character(value, encoding, key, key == QLatin1String("password")))
        bytes.append(part);
    if (bytes.contains('\0') || bytes.size() > limit)
        throw ValidationError(
            QStringLiteral("%1: حداکثر %2 بایت با کدگذاری %3").arg(field_label(key), persian_digits(limit), encoding));
}

// The text as a terminal with that encoding holds it: on cp1256 the Persian forms the code page
// lacks become their stand-ins, so records compare with what the terminal reports.
QString stored_form(const QString &text, const QString &encoding)
{
    if (terminal_encoding(encoding) != TerminalEncoding::Cp1256)
        return text;
    QString out = text;
    for (QChar &c : out) {
        const QChar stand_in = cp1256_codec() && !cp1256_codec()->canEncode(c) ? cp1256_stand_in(c.unicode()) : QChar();
        if (!stand_in.isNull())
            c = stand_in;
    }
    return out;
}

} // namespace

TerminalEncoding terminal_encoding(const QString &name)
{
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("utf-8") || n == QLatin1String("utf8"))
        return TerminalEncoding::Utf8;
    if (n == QLatin1String("cp1256") || n == QLatin1String("windows-1256"))
        return TerminalEncoding::Cp1256;
    if (n == QLatin1String("ascii") || n == QLatin1String("us-ascii"))
        return TerminalEncoding::Ascii;
    throw OperationalError(
        QStringLiteral(
            "کدگذاری «%1» برای دستگاه شناخته نیست؛ در تنظیمات دستگاه یکی از UTF-8، cp1256 یا ASCII را انتخاب کنید")
            .arg(name));
}

QByteArray encode_terminal_text(const QString &text, const QString &encoding, const QString &field)
{
    QByteArray out;
    for (const QByteArray &part : encode_per_character(text, encoding, field))
        out.append(part);
    return out;
}

QString terminal_code(const QString &code, int packet_size, const QString &encoding)
{
    const QString trimmed = stored_form(code.trimmed(), encoding);
    if (packet_size != 28 || !decimal_digits_only(trimmed))
        return trimmed;
    const qint64 value = digits_value(ascii_digits(trimmed));
    return value > kUint32Max ? trimmed : QString::number(value);
}

bool decimal_digits_only(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (!is_decimal_digit(c))
            return false;
    return true;
}

qint64 whole_number(const Json &value, const QString &field)
{
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > std::uint64_t(kMax) ? kMax : qint64(u);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d))
            throw ValidationError(
                QStringLiteral("%1: مقدار «%2» یک عدد صحیح نیست").arg(field_label(field), to_q(value.dump())));
        const double t = std::trunc(d);
        if (t >= 9.2e18)
            return kMax;
        if (t <= -9.2e18)
            return kMin;
        return qint64(t);
    }
    if (value.is_string()) {
        const QString raw = to_q(value.get<std::string>());
        QString text = ascii_digits(raw.trimmed());
        bool negative = false;
        if (text.startsWith('+') || text.startsWith('-')) {
            negative = text.startsWith('-');
            text.remove(0, 1);
        }
        bool ok = !text.isEmpty();
        for (QChar c : text)
            ok = ok && c.unicode() >= '0' && c.unicode() <= '9';
        if (!ok)
            throw ValidationError(QStringLiteral("%1: مقدار «%2» یک عدد صحیح نیست").arg(field_label(field), raw));
        const qint64 v = digits_value(text);
        return negative ? -v : v;
    }
    throw OperationalError(
        QStringLiteral("%1: مقدار عددی لازم است (مقدار دادهشده: %2)").arg(field_label(field), to_q(value.dump())));
}

QString device_name(const QString &name, int packet_size, const QString &encoding)
{
    const QString normal = device_text(name);
    if (normal.contains(QChar(0)))
        throw ValidationError(kNameInvalid);
    const QVector<QByteArray> parts = encode_per_character(normal, encoding, QString());
    const int limit = packet_size == 28 ? 8 : 24;
    QString result;
    int used = 0;
    int pos = 0;
    for (const QByteArray &part : parts) {
        const int units = normal[pos].isHighSurrogate() && pos + 1 < normal.size() && normal[pos + 1].isLowSurrogate()
                              ? 2
                              : 1;
        if (used + part.size() > limit)
            break;
        used += part.size();
        result += normal.mid(pos, units);
        pos += units;
    }
    return stored_form(result, encoding);
}

Person validate_user(const Json &data, int packet_size, const QString &encoding)
{
    if (!data.is_object())
        throw OperationalError(QStringLiteral("رکورد پرسنل نامعتبر است: باید یک شیء با فیلد uid باشد"));
    terminal_encoding(encoding); // a configuration fault is reported before any field

    // 1. Normalisation.
    const QString raw_user_id = member_text(data, "user_id").trimmed();
    auto uid_it = data.find("uid");
    if (uid_it == data.end())
        throw OperationalError(QStringLiteral("رکورد پرسنل فیلد uid ندارد"));
    const qint64 uid = whole_number(*uid_it, QStringLiteral("uid"));
    const qint64 card = data.contains("card") ? whole_number(data["card"], QStringLiteral("card")) : 0;
    const qint64 privilege = data.contains("privilege") ? whole_number(data["privilege"], QStringLiteral("privilege"))
                                                        : 0;
    // Texts in the form the terminal will hold them (cp1256 stand-ins), so what is returned is
    // what the terminal reports back.
    const QString user_id = stored_form(raw_user_id, encoding);
    const QString name = stored_form(device_text(member_text(data, "name")), encoding);
    const QString password = stored_form(member_text(data, "password"), encoding);
    const QString group_id = stored_form(device_text(member_text(data, "group_id")), encoding);

    // 2-5. Ranges.
    if (uid < 1 || uid > 65535)
        throw ValidationError(kUidRange);
    if (user_id.isEmpty() || user_id.contains(QChar(0)))
        throw ValidationError(kUserIdRequired);
    if (privilege != 0 && privilege != 14)
        throw ValidationError(kPrivilege);
    if (card < 0 || card > kUint32Max)
        throw ValidationError(kCardRange);

    // 6. Byte limits of the terminal's record.
    const bool short_record = packet_size == 28;
    check_limit(QStringLiteral("name"), name, short_record ? 8 : 24, encoding);
    check_limit(QStringLiteral("password"), password, short_record ? 5 : 8, encoding);
    check_limit(QStringLiteral("group_id"), group_id, 7, encoding);
    // Short records hold the code as a number, not as text in the terminal's encoding.
    check_limit(QStringLiteral("user_id"), short_record ? ascii_digits(user_id) : user_id, 24, encoding);

    // 7. Short records hold the code as a 32-bit number and the group as one byte.
    if (short_record) {
        if (!decimal_digits_only(user_id) || digits_value(ascii_digits(user_id)) > kUint32Max)
            throw ValidationError(kNumericCode);
        if (!group_id.isEmpty() && (!decimal_digits_only(group_id) || digits_value(ascii_digits(group_id)) > 255))
            throw ValidationError(kNumericGroup);
    }
    // Short records hold the code as a number, so "042" and "۴۲" are stored and reported as "42":
    // the record carries that form, and every comparison with the terminal's persons matches.
    const QString stored_id = short_record ? QString::number(digits_value(ascii_digits(user_id))) : user_id;

    Person person;
    person.uid = uid;
    person.user_id = stored_id;
    person.name = name;
    person.password = password;
    person.privilege = privilege;
    person.group_id = group_id;
    person.card = card;
    return person;
}

} // namespace movra
