#pragma once
// Record layouts as the terminal stores and sends them. Internal to the simulator.
#include "tools/terminal-simulator/terminal_simulator.h"

#include <QByteArray>
#include <QString>

namespace movra::sim::records {

// Known encoding names ("UTF-8", "cp1256", "ASCII", case-insensitive) to the canonical form,
// or an empty text when unknown.
QString canonical_encoding(const QString &name);
QByteArray encode_text(const QString &text, const QString &encoding);
QString decode_text(const QByteArray &raw, const QString &encoding); // stops at the first NUL
// False when stored text bytes cannot be the terminal's encoding: invalid UTF-8 on a UTF-8
// terminal, a byte above 0x7F on an ASCII one, and on a cp1256 terminal multi-byte UTF-8 (a client
// that wrote UTF-8 there; Persian text in cp1256 practically never forms such sequences).
bool in_encoding(const QByteArray &bytes, const QString &encoding);
// Cuts `bytes` to at most `max` bytes without splitting a UTF-8 sequence.
QByteArray fit(const QByteArray &bytes, int max, const QString &encoding);

QByteArray encode_user(const SimUser &u, int record_size, const QString &encoding);
SimUser decode_user(const QByteArray &rec, int record_size, const QString &encoding);
// The text fields of a user record that are not in the terminal's encoding (names of the fields).
QStringList foreign_text_fields(const QByteArray &rec, int record_size, const QString &encoding);

// `packed` is the record's packed time, already computed. Text codes are in the terminal's
// encoding, as in its user records.
void append_punch(QByteArray &out, const SimPunch &p, quint32 packed, int record_size,
                  const QString &encoding = QStringLiteral("UTF-8"));
QByteArray live_event(const SimPunch &p, quint32 packed, int event_size,
                      const QString &encoding = QStringLiteral("UTF-8"));

QByteArray template_entry(const SimTemplate &t);

// Splits a packed time into year, month, day, hour, minute, second without validating.
void split_time(quint32 v, int out[6]);

} // namespace movra::sim::records
