#pragma once
// Record layouts as the terminal stores and sends them. Internal to the simulator.
#include "terminal_simulator.h"

#include <QByteArray>
#include <QString>

namespace movra::sim::records {

// Known encoding names ("UTF-8", "cp1256", "ASCII", case-insensitive) to the canonical form,
// or an empty text when unknown.
QString canonical_encoding(const QString &name);
QByteArray encode_text(const QString &text, const QString &encoding);
QString decode_text(const QByteArray &raw, const QString &encoding);   // stops at the first NUL
// Cuts `bytes` to at most `max` bytes without splitting a UTF-8 sequence.
QByteArray fit(const QByteArray &bytes, int max, const QString &encoding);

QByteArray encode_user(const SimUser &u, int record_size, const QString &encoding);
SimUser decode_user(const QByteArray &rec, int record_size, const QString &encoding);

// `packed` is the record's packed time, already computed.
void append_punch(QByteArray &out, const SimPunch &p, quint32 packed, int record_size);
QByteArray live_event(const SimPunch &p, quint32 packed, int event_size);

QByteArray template_entry(const SimTemplate &t);

// Splits a packed time into year, month, day, hour, minute, second without validating.
void split_time(quint32 v, int out[6]);

} // namespace movra::sim::records
