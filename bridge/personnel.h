#pragma once
// What a person record may hold on a terminal. Every write of a person (workspace edit, restore and
// transfer, cloud import, remote commands) goes through validate_user, so these rules are the one
// statement of what a terminal accepts.
//
// A PersonnelRecord is a movra::Json object (member order matters to the files and cloud bodies):
//   user_dict:     uid, user_id, name, privilege, group_id, card[, password]
//   validate_user: uid, user_id, name, password, privilege, group_id, card
// `user_id` is always text; `password` is the only secret member.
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
QByteArray encode_terminal_text(const QString &text, const QString &encoding,
                                const QString &field = QString());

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

// PersonnelRecord of a terminal user, copied as reported (nothing validated).
Json user_dict(const User &user, bool secrets = true);

// The name to store on a terminal of that record size and encoding: normalised with device_text,
// then cut after the last whole character that still fits (8 bytes on 28-byte terminals, else 24),
// in the form the terminal holds it (cp1256 stand-ins).
QString device_name(const QString &name, int packet_size = 72,
                    const QString &encoding = QStringLiteral("UTF-8"));

// Checks and normalises a record before it is written; returns a new record with exactly the seven
// members. The first failing rule ends validation (ValidationError with the operator's message).
Json validate_user(const Json &data, int packet_size = 72,
                   const QString &encoding = QStringLiteral("UTF-8"));

// The record's values as the terminal client's user object, carrying the terminal's encoding.
// `record` is a validated record. Short (28-byte) records hold the code and the group as numbers,
// so there Persian and Arabic-Indic digits are written by their value.
User user_from_record(const Json &record, const QString &encoding, int packet_size = 72);

// set_user with the seven fields of a validated record, in the same wire form as user_from_record.
void set_user_from_record(ZKConnection &conn, const Json &record, int packet_size);

} // namespace movra
