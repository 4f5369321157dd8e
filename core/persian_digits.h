#pragma once
// Digits for the Persian screen: 0-9 become ۰-۹; and the reverse normalisation of
// Persian (۰-۹) and Arabic-Indic (٠-٩) digits to ASCII, as entered by operators.
#include <QString>

namespace movra {

QString persian_digits(const QString &text);
QString persian_digits(long long number);
// Persian and Arabic-Indic digits to 0-9; every other character unchanged.
QString ascii_digits(const QString &text);

} // namespace movra
