#pragma once
// The backup file of a BackupDocument (backup_document.h, which states its members).
// DeviceService::backup() makes a document and DeviceService::restore() writes one onto a terminal.
//
// Backup files hold the persons' terminal passwords, because a restore must write them back, so
// they are created readable and writable by their owner only where the platform has such
// permissions.
#include "bridge/backup_document.h"
#include "core/json_io.h"

#include <QDateTime>
#include <QString>

namespace movra {

// Local time as yyyy-MM-ddTHH:mm:ss, followed by .ffffff (microseconds) unless they are zero.
QString backup_timestamp(qint64 microseconds_since_epoch);
QString backup_timestamp_now();

// Writes the document in the workspace's file form (UTF-8, 2-space indent, CR LF) whole, through a
// temporary file and a rename, with owner-only permissions. OperationalError naming the file.
void write_backup_file(const QString &path, const Json &backup);
// Largest backup file read, deepest nesting accepted in it, and the most memory its document may
// take. A real backup is a few levels deep and tens of megabytes at most; anything beyond is
// refused before it can exhaust memory or stack. File and document together keep a read's peak
// under about a gigabyte, whatever the file holds (bench_backup_read).
constexpr qint64 backup_file_limit = 256LL * 1024 * 1024;
constexpr int backup_depth_limit = 64;
constexpr qint64 backup_memory_budget = 640LL * 1024 * 1024;

// Reads a backup file as UTF-8 JSON (a byte-order mark is accepted). A missing or unreadable file
// is an OperationalError; content that is not JSON, a file larger than backup_file_limit, nested
// deeper than backup_depth_limit or whose document would pass backup_memory_budget a ValidationError. The document's own checks are restore's.
// Blocks on the disk: call it on a task thread.
Json read_backup_file(const QString &path, qint64 size_limit = backup_file_limit);

// JSON text parsed with a nesting limit (a ValidationError with `failure_message` beyond it or when
// the text is not JSON).
Json parse_json_within_depth(const QByteArray &bytes, int depth_limit, const QString &failure_message,
                             const JsonReadRules &rules = JsonReadRules());

} // namespace movra
