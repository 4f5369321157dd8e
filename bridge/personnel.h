#pragma once
// What a person record may hold on a terminal. Every write of a person (workspace edit, restore and
// transfer, cloud import, remote commands) goes through validate_user, so these rules are the one
// statement of what a terminal accepts.
//
// A person is a Person (person.h): made from a terminal user with Person::from_user, or from raw
// input with validate_user.
#include "bridge/person.h"
#include "core/json_io.h"
#include "zk/zk.h"

#include <QByteArray>
#include <QString>

namespace movra {

// The encodings a terminal entry may name. Names are matched without regard to letter case, and the
// usual aliases ("utf8", "windows-1256", "us-ascii") are accepted. Anything else is an
// OperationalError (a configuration fault).
enum class TerminalEncoding { Utf8, Cp1256, Ascii };
TerminalEncoding terminal_encoding(const QString &name);

// The text in the terminal's encoding (on cp1256 with the stand-ins of cp1256_stand_in, zk.h).
// A character the encoding cannot represent is a ValidationError naming the field and the
// character's position, never the character itself.
QByteArray encode_terminal_text(const QString &text, const QString &encoding, const QString &field = QString());

// Whole-number conversion of a record value: an integer, a fraction (truncated toward zero) or a
// text holding a decimal integer with optional sign and surrounding blanks; Persian and
// Arabic-Indic digits count by value. A text without such an integer is a ValidationError naming
// `field`; a null or any other kind of value is an OperationalError. Values beyond the 64-bit range
// saturate, so range checks still refuse them.
qint64 whole_number(const Json &value, const QString &field);

// True when `text` is non-empty and consists of decimal digits only (ASCII, Persian, Arabic-Indic).
bool decimal_digits_only(const QString &text);

// The personnel code as a terminal of that record size stores and reports it: on 28-byte terminals
// a decimal code in its canonical form ("042", "۴۲" → "42"), otherwise trimmed, with the cp1256
// stand-ins of zk.h on such terminals. validate_user returns this form; lookups made before
// validation use it to find the same person.
QString terminal_code(const QString &code, int packet_size, const QString &encoding = QStringLiteral("UTF-8"));

// The name to store on a terminal of that record size and encoding: normalised with device_text,
// then cut after the last whole character that still fits (8 bytes on 28-byte terminals, else 24),
// in the form the terminal holds it (cp1256 stand-ins).
QString device_name(const QString &name, int packet_size = 72, const QString &encoding = QStringLiteral("UTF-8"));

// Checks and normalises a raw record (an object with at least `uid`) before it is written; members
// other than the seven are ignored. The first failing rule ends validation (ValidationError with
// the operator's message).
Person validate_user(const Json &data, int packet_size = 72, const QString &encoding = QStringLiteral("UTF-8"));

} // namespace movra
