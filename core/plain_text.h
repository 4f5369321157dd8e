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

// Every left-to-right run inside Persian text put in a left-to-right isolate: a path, a date or a
// time ("2027-01-02 22:35:51"), an address, a URL, a serial, a file filter, a Latin phrase; the
// words of one run (with the plain numbers beside them) share one isolate, the brackets and the
// punctuation around it stay outside so they take the sentence's direction. Plain numbers alone,
// text already inside an isolate and Persian words are left as they are. Line by line.
QString isolate_ltr_runs(const QString &text);

// Every path in a text ("/…", "C:\…", "\\server\…", starting a line or after a space or "«")
// put in a left-to-right isolate; a path already isolated is left as it is.
QString isolate_paths(const QString &text);

// The longest piece of outside text that goes into a log line, a status, a label or a box.
constexpr int outside_text_limit = 300;

// Control characters (C0 but line breaks and tabs, DEL, C1), line and paragraph separators and the
// explicit bidirectional controls (embeddings, overrides, isolates: U+202A…U+202E, U+2066…U+2069)
// written as visible escapes "<U+202E>", so that outside text can neither hide, start a line nor
// reorder its neighbours. The zero-width joiners and the directional marks are kept: Persian
// names use them and they reorder nothing. Applying it twice changes nothing more.
QString visible_controls(const QString &text);

// A text from outside made fit for one line of a log, a status, a label or a box: its controls
// made visible (visible_controls), line breaks and runs of white space one space, and cut to at
// most `limit` characters, a cut text ending in "…". The stored text is never changed; only what
// is shown goes through this.
QString one_line_excerpt(const QString &text, int limit = outside_text_limit);

// The last guard before a text is shown or logged (log lines, the status line, message boxes),
// for program texts that may hold outside text: what the program never writes itself is made
// visible (controls but line breaks and tabs, U+202A…U+202E, the separators, and isolates that
// open or close nothing on their line), while the program's own balanced isolates and its line
// breaks stay. Each line is cut to `line_limit` characters.
QString shown_text(const QString &text, int line_limit = 1000);

} // namespace movra
