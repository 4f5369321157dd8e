#pragma once
// The backup document "movra-bridge-backup" version 1 and its file. Members in this order:
// format, version, created_at, serial, fp_version, users (PersonnelRecord with password),
// templates (Finger::json_pack form), attendance (AttendanceRecord). DeviceService::backup() makes
// one and DeviceService::restore() writes one onto a terminal.
//
// Backup files hold the persons' terminal passwords, because a restore must write them back, so
// they are created readable and writable by their owner only where the platform has such
// permissions.
#include "core/json_io.h"

#include <QDateTime>
#include <QString>

namespace movra {

constexpr const char *backup_format = "movra-bridge-backup";
constexpr int backup_version = 1;

// Local time as yyyy-MM-ddTHH:mm:ss, followed by .ffffff (microseconds) unless they are zero.
QString backup_timestamp(qint64 microseconds_since_epoch);
QString backup_timestamp_now();

// Writes the document in the workspace's file form (UTF-8, 2-space indent, CR LF) whole, through a
// temporary file and a rename, with owner-only permissions. OperationalError naming the file.
void write_backup_file(const QString &path, const Json &backup);
// Reads a backup file as UTF-8 JSON (a byte-order mark is accepted). A missing or unreadable file
// is an OperationalError, content that is not JSON a ValidationError. The document's own checks are
// restore's.
Json read_backup_file(const QString &path);

} // namespace movra
