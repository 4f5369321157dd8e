#include "plain_text.h"

#include <QRegularExpression>
#include <QStringList>

namespace movra {

namespace {

constexpr QChar rlm(0x200F);
constexpr QChar lri(0x2066);
constexpr QChar pdi(0x2069);

// True when the line's first strong character is right to left; a line without one (only
// digits, signs or nothing) counts as not right to left unless it is empty.
bool starts_right_to_left(const QString &line)
{
    for (const QChar c : line) {
        switch (c.direction()) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
            return true;
        case QChar::DirL:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirLRI:
        case QChar::DirEN:
        case QChar::DirAN:
            return false;
        default:
            break;
        }
    }
    return line.trimmed().isEmpty();
}

} // namespace

QString rtl_lines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        if (!starts_right_to_left(line))
            line.prepend(rlm);
    return lines.join(QLatin1Char('\n'));
}

QString ltr_isolate(const QString &text)
{
    return lri + text + pdi;
}

QString isolate_paths(const QString &text)
{
    static const QRegularExpression path(
        QStringLiteral("(^|[\\s\u00AB])((?:[A-Za-z]:[\\\\/]|\\\\\\\\|/)[^\\s\u00BB\u2069]*)"));
    QString out;
    int at = 0;
    auto it = path.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(at, m.capturedStart(2) - at);
        out += ltr_isolate(m.captured(2));
        at = m.capturedEnd(2);
    }
    out += text.mid(at);
    return out;
}

QString one_line_excerpt(const QString &text, int limit)
{
    const QString line = text.simplified();
    if (limit < 1 || line.size() <= limit)
        return line;
    // Keep a surrogate pair whole at the cut.
    int cut = limit - 1;
    if (cut > 0 && line.at(cut).isLowSurrogate())
        --cut;
    return line.left(cut) + QChar(0x2026);
}

} // namespace movra
