#pragma once
// Outside text (terminal and person names, server answers, failure messages, paths) prepared
// for the operator: laid out right to left, paths left to right, answers cut to one line.
#include <QString>

namespace movra {

// U+200F before every line whose first strong character is not right-to-left (a line that
// starts with a Latin word, a number or a sign followed by either), so that the line is laid
// out as a right-to-left paragraph wherever it is shown.
QString rtl_lines(const QString &text);

// A path (or any left-to-right text) kept left to right inside a Persian sentence, between a
// left-to-right isolate and its pop (U+2066 ... U+2069).
QString ltr_isolate(const QString &text);

// Every path in a text ("/…", "C:\…", "\\server\…", starting a line or after a space or "«")
// put in a left-to-right isolate; a path already isolated is left as it is.
QString isolate_paths(const QString &text);

// A text from outside cut to one line of at most `limit` characters: line breaks and runs of
// white space become one space, and a cut text ends in "…".
QString one_line_excerpt(const QString &text, int limit = 300);

} // namespace movra
