#pragma once
// The operations on one terminal that the workspace and the remote commands use. Each operation
// opens its own scoped connection (device_connection), so it holds the terminal's lock for its
// whole run and leaves the terminal in service, disconnected and unlocked on every exit path.
// Person-level operations take the personnel code the caller saw (`expected_user_id`) and refuse
// when the uid now holds someone else.
//
// Results are typed records: Person (person.h), Punch (punch.h) and BackupDocument
// (backup_document.h); the information map and the fingerprint summaries {fid, size, valid} are Json. All calls block; run them on a background thread. One thread at a
// time per service object; a service is cheap and made per task.
#include "bridge/backup_document.h"
#include "bridge/device_connection.h"
#include "core/json_io.h"
#include "core/progress.h"
#include "zk/zk.h"

#include <QString>

#include <optional>
#include <vector>

namespace movra {

class DeviceService {
public:
    // Keeps copies of the terminal entry and of the caller's configuration. `timeout` is the
    // connection time-out of every scope (seconds).
    DeviceService(Json device, Json config = Json::object(), int timeout = device_connection_timeout);

    const Json &device() const { return device_; }
    const Json &config() const { return config_; }
    int timeout() const { return timeout_; }
    // The terminal's configured name encoding ("UTF-8" when absent).
    QString encoding() const { return DeviceEntry(device_).encoding(); }

    // Every person, with password, in the terminal's order.
    std::vector<Person> users();

    // Adds (no `original_uid`) or edits a person. Stale identity, validation, uid change, vanished
    // person and duplicates are all refused before anything is written.
    QString save_user(const Json &data, std::optional<qint64> original_uid = std::nullopt,
                      std::optional<QString> expected_user_id = std::nullopt);

    QString delete_user(qint64 uid, std::optional<QString> expected_user_id = std::nullopt);

    // Counts and capacities (nulls where not usable), capacity_note, then 15 information reads.
    Json info();

    std::vector<Punch> attendance();
    // The same read with its punches reported as they arrive; a cancel stops it within about a
    // second (OperationCancelled), and the scope still leaves the terminal enabled and disconnected.
    std::vector<Punch> attendance(const ProgressSink &progress, const CancelToken &cancel);

    // One of the twelve allowed terminal operations, with the caller's arguments (a JSON array):
    // unlock [seconds], write_lcd [line, text], test_voice [number], delete_user_template [uid, fid];
    // the others take none.
    QString command(const QString &name, const Json &args = Json::array());
    static bool command_allowed(const QString &name);

    // The identity check on a connection the caller holds: with an expected code, the person with
    // `uid` must exist and carry exactly that code.
    static void check_person(ZKConnection &conn, qint64 uid, const std::optional<QString> &expected_user_id);

    std::vector<Json> fingerprints(qint64 uid, std::optional<QString> expected_user_id = std::nullopt);
    QString delete_fingerprint(qint64 uid, qint64 fid, std::optional<QString> expected_user_id = std::nullopt);
    QString enroll(qint64 uid, qint64 fid, std::optional<QString> expected_user_id = std::nullopt);

    // Backup document of the whole terminal, and its restore onto this terminal (backup.cpp).
    // `progress` hears each step with its count; a cancel between steps (OperationCancelled)
    // leaves the terminal as the scope always does. A restore cancelled between persons returns
    // what it wrote instead. The raw document (from a file) is checked before anything is
    // written; a BackupDocument is restored through its JSON form, under the same checks.
    BackupDocument backup(const ProgressSink &progress = {}, const CancelToken &cancel = {});
    QString restore(const Json &backup, const ProgressSink &progress = {}, const CancelToken &cancel = {});
    QString restore(BackupDocument backup, const ProgressSink &progress = {}, const CancelToken &cancel = {});

private:
    Json device_;
    Json config_;
    int timeout_;
};

} // namespace movra
