#include "core/persian_digits.h"

namespace movra {

QString persian_digits(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        const ushort u = c.unicode();
        // '7' is offset 7 and becomes 0x06F7.
        if (u >= '0' && u <= '9')
            c = QChar(ushort(0x06F0 + (u - '0')));
    }
    return out;
}

QString persian_digits(long long number)
{
    return persian_digits(QString::number(number));
}

QString ascii_digits(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        const ushort u = c.unicode();
        if (u >= 0x06F0 && u <= 0x06F9)
            c = QChar(ushort('0' + (u - 0x06F0)));
        else if (u >= 0x0660 && u <= 0x0669)
            c = QChar(ushort('0' + (u - 0x0660)));
    }
    return out;
}

} // namespace movra
