#pragma once
// Digits for the Persian screen: 0-9 become ۰-۹; and the reverse normalisation of
// Persian (۰-۹) and Arabic-Indic (٠-٩) digits to ASCII, as entered by operators.
//
// The one digit rule of the program:
// - On screen, quantities (counts, sizes, durations), dates and times are written in Persian
//   digits: persian_digits, persian_count (grouped, core/progress.h), jalali_timestamp, the
//   PersianSpinBox field.
// - Identifiers an operator types on a terminal or a network (personnel code, uid, card, group,
//   address, port, communication key, serial) are shown exactly as written, and their fields
//   (IdentifierSpinBox) show ASCII digits while taking any digits typed.
// - Files that programs read (the daily log, exports, the configuration) and everything sent to
//   a terminal or the cloud keep ASCII digits: the daily log turns screen digits back with
//   ascii_digits.
// - A few texts keep ASCII digits where they are fixed that way: the time in front of every log
//   line, the counts of the serial check's box and the number in the fingerprint delete question.
#include <QString>

namespace movra {

QString persian_digits(const QString &text);
QString persian_digits(long long number);
// Persian and Arabic-Indic digits to 0-9; every other character unchanged.
QString ascii_digits(const QString &text);

} // namespace movra
