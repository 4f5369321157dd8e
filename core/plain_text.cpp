#include "core/plain_text.h"

#include <QRegularExpression>
#include <QStringList>
#include <QVector>

#include <algorithm>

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

namespace {

bool is_isolate_start(ushort u)
{
    return u >= 0x2066 && u <= 0x2068;
}

// Characters the program never writes itself and that outside text must not bring in as they are.
bool is_hidden_control(ushort u)
{
    return (u < 0x20 && u != '\n' && u != '\t') || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029
           || (u >= 0x202A && u <= 0x202E);
}

void append_escape(QString &out, ushort u)
{
    out += QStringLiteral("<U+%1>").arg(uint(u), 4, 16, QLatin1Char('0')).toUpper();
}

// `text` cut to at most `limit` characters, a cut text ending in "…" and a surrogate pair kept whole.
QString cut_to(const QString &text, int limit)
{
    if (limit < 1 || text.size() <= limit)
        return text;
    int cut = limit - 1;
    if (cut > 0 && text.at(cut).isLowSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}

} // namespace

QString visible_controls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (is_hidden_control(u) || is_isolate_start(u) || u == pdi.unicode())
            append_escape(out, u);
        else
            out += c;
    }
    return out;
}

QString one_line_excerpt(const QString &text, int limit)
{
    // Never more is looked at than the excerpt can show: a 20 MB answer costs a few kilobytes here.
    // (Escapes and joined white space can only shorten or lengthen what is kept by a bounded amount.)
    const int window = limit < 1 ? text.size() : std::min<int>(text.size(), limit * 8 + 64);
    QString line;
    line.reserve(window);
    for (int i = 0; i < window; ++i) {
        const ushort u = text.at(i).unicode();
        if (u == '\n' || u == '\r' || u == '\t' || u == '\v' || u == '\f')
            line += QLatin1Char(' ');
        else if (is_hidden_control(u) || is_isolate_start(u) || u == pdi.unicode())
            append_escape(line, u);
        else
            line += text.at(i);
    }
    line = line.simplified();
    if (window < text.size() && line.size() <= limit)
        line += QChar(0x2026); // the rest was white space or beyond the window: still a cut text
    return cut_to(line, limit);
}

QString shown_text(const QString &text, int line_limit)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        line = cut_to(line, line_limit);
        // Isolates that open or close nothing on their line are outside text's, not the program's.
        QVector<bool> unmatched(line.size(), false);
        QVector<int> open;
        for (int i = 0; i < line.size(); ++i) {
            const ushort u = line.at(i).unicode();
            if (is_isolate_start(u))
                open.append(i);
            else if (u == pdi.unicode()) {
                if (open.isEmpty())
                    unmatched[i] = true;
                else
                    open.removeLast();
            }
        }
        for (const int i : open)
            unmatched[i] = true;
        QString out;
        out.reserve(line.size());
        for (int i = 0; i < line.size(); ++i) {
            const ushort u = line.at(i).unicode();
            if (unmatched[i] || is_hidden_control(u))
                append_escape(out, u);
            else
                out += line.at(i);
        }
        line = out;
    }
    return lines.join(QLatin1Char('\n'));
}

namespace {

bool is_digit(QChar c)
{
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 0x06F0 && u <= 0x06F9) || (u >= 0x0660 && u <= 0x0669);
}

enum class WordKind { other, number, ltr };

// A word's kind by its core (the word without the brackets and punctuation around it).
WordKind word_kind(const QString &core)
{
    if (core.isEmpty())
        return WordKind::other;
    bool letters = false;
    bool digits = false;
    bool marks = false;
    const QChar head = core.at(0);
    if (head == QLatin1Char('/') || head == QLatin1Char('\\')
        || (core.size() > 2 && head.unicode() < 0x80 && head.isLetter() && core.at(1) == QLatin1Char(':')
            && (core.at(2) == QLatin1Char('\\') || core.at(2) == QLatin1Char('/'))))
        return WordKind::ltr; // a path, whatever the names of its folders
    for (int i = 0; i < core.size(); ++i) {
        uint code = core.at(i).unicode();
        if (QChar::isHighSurrogate(code) && i + 1 < core.size() && core.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(core.at(i), core.at(i + 1)); // an emoji is a sign, not a letter
            ++i;
        }
        switch (QChar::direction(code)) {
        case QChar::DirR:
        case QChar::DirAL:
            return WordKind::other;
        case QChar::DirL:
            letters = true;
            break;
        default:
            if (is_digit(QChar(code)))
                digits = true;
            else
                marks = true;
        }
    }
    if (letters || head == QLatin1Char('*'))
        return WordKind::ltr;
    if (digits)
        return marks ? WordKind::ltr : WordKind::number; // 2027-01-02, 22:35:51, 10.0.0.5:4370
    return WordKind::other;
}

bool is_leading_mark(QChar c)
{
    return QStringLiteral("([{\u00AB\"'").contains(c);
}

bool is_trailing_mark(QChar c)
{
    return QStringLiteral(".,:;!?\u060C\u061B)]}\u00BB\"'\u2026").contains(c);
}

// One run of text outside every isolate, without line breaks.
QString isolate_segment(const QString &text)
{
    struct Word {
        int begin, end;           // the word
        int core_begin, core_end; // without the marks around it
        WordKind kind;
    };
    QVector<Word> words;
    for (int i = 0; i < text.size();) {
        if (text.at(i) == QLatin1Char(' ')) {
            ++i;
            continue;
        }
        int j = i;
        while (j < text.size() && text.at(j) != QLatin1Char(' '))
            ++j;
        int b = i, e = j;
        while (b < e && is_leading_mark(text.at(b)))
            ++b;
        while (e > b && is_trailing_mark(text.at(e - 1)))
            --e;
        words.append({i, j, b, e, word_kind(text.mid(b, e - b))});
        i = j;
    }
    // A path goes on after a space while its words hold separators ("C:\\Program Files\\گزارش\\a.txt").
    for (int w = 1; w < words.size(); ++w) {
        const Word &before = words[w - 1];
        if (before.kind != WordKind::ltr)
            continue;
        const QString last = text.mid(before.core_begin, before.core_end - before.core_begin);
        const bool path = last.startsWith(QLatin1Char('/')) || last.contains(QLatin1Char('\\'))
                          || last.contains(QLatin1String(":/"));
        const QString core = text.mid(words[w].core_begin, words[w].core_end - words[w].core_begin);
        if (path && words[w].begin == before.end + 1
            && (core.contains(QLatin1Char('/')) || core.contains(QLatin1Char('\\'))))
            words[w].kind = WordKind::ltr;
    }
    QString out;
    int at = 0;
    for (int w = 0; w < words.size();) {
        if (words[w].kind == WordKind::other) {
            ++w;
            continue;
        }
        // A run: words one space apart that are left to right or numbers, with at least one of
        // the first kind ("HTTP 502: Bad Gateway" stays one run, as it would in a Latin line).
        int last = w;
        bool strong = words[w].kind == WordKind::ltr;
        while (last + 1 < words.size() && words[last + 1].kind != WordKind::other
               && words[last + 1].begin == words[last].end + 1) {
            ++last;
            strong = strong || words[last].kind == WordKind::ltr;
        }
        if (strong) {
            out += text.mid(at, words[w].core_begin - at);
            out += lri + text.mid(words[w].core_begin, words[last].core_end - words[w].core_begin) + pdi;
            at = words[last].core_end;
        }
        w = last + 1;
    }
    out += text.mid(at);
    return out;
}

bool has_right_to_left(const QString &line)
{
    for (const QChar c : line)
        if (c.direction() == QChar::DirR || c.direction() == QChar::DirAL)
            return true;
    return false;
}

} // namespace

QString isolate_ltr_runs(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (!has_right_to_left(line))
            continue; // a line without Persian keeps its own direction

        QString out;
        int depth = 0;
        int start = 0;
        for (int i = 0; i < line.size(); ++i) {
            const ushort u = line.at(i).unicode();
            if (is_isolate_start(u)) {
                if (depth == 0) {
                    out += isolate_segment(line.mid(start, i - start));
                    start = i;
                }
                ++depth;
            } else if (u == pdi.unicode() && depth > 0) {
                if (--depth == 0) {
                    out += line.mid(start, i + 1 - start);
                    start = i + 1;
                }
            }
        }
        out += depth > 0 ? line.mid(start) : isolate_segment(line.mid(start));
        line = out;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace movra
