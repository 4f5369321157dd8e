#pragma once
// Punch: one punch of a terminal's attendance log, with the terminal it came from. Made only from
// the terminal client's Attendance (attendance_dict, attendance_records.h, and Punch::from_terminal);
// raw records from a file or the cloud stay Json.
//
//   user_id        the personnel code as text ("42" for a numeric record).
//   timestamp      the punch time as yyyy-MM-dd HH:mm:ss, 24-hour clock, the terminal's local
//                  time without a zone.
//   status, punch  the client's verification method and attendance state numbers, unchanged.
//   serial_number  the terminal's serial number; none when it could not be read.
//   device_ip, device_name
//                  the terminal entry's `ip` and `name` as stored.
//
// Its two record forms, the same members in two orders:
//   to_json()       the attendance record (stored, shown, exported, sent to sendBufferedAtt):
//                   user_id, timestamp, status, punch, serial_number, device_ip, device_name. A
//                   punch in this form always has a serial number: attendance_dict refuses one
//                   without.
//   to_sync_json()  the sync record the sync worker uploads to sendAtt: user_id, timestamp, status,
//                   punch, device_ip, device_name, serial_number (JSON null when none). Not
//                   validated. The sync worker writes whole logs of it as text through
//                   SyncRecordLayout, which follows the same member list (punch.cpp).
#include "core/app_config.h"
#include "core/json_io.h"
#include "zk/zk.h"

#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace movra {

struct Punch {
    QString user_id;
    QString timestamp;
    int status = 0;
    int punch = 0;
    std::optional<QString> serial_number;
    QString device_ip;
    QString device_name;

    // Nothing checked: the sync record's maker.
    static Punch from_terminal(const Attendance &punch, const DeviceEntry &entry,
                               const std::optional<QString> &serial_number);

    Json to_json() const;
    Json to_sync_json() const;
};

// The sync record of one terminal's punches as compact JSON text, for writing many of them without
// building each as Json: the members that are the same for every punch of the terminal are
// escaped once into the fixed text. A record is, for each piece in turn, its text followed by the
// punch's value that the piece names: user_id as JSON text, timestamp as its characters (the text
// holds the quotes), status and punch as decimal integers. The bytes are those of
// to_sync_json().dump() without indentation.
struct SyncRecordLayout {
    enum class Value { user_id, timestamp, status, punch, none };
    struct Piece {
        std::string text;
        Value then;
    };
    std::vector<Piece> pieces;

    static SyncRecordLayout for_terminal(const QString &device_ip, const QString &device_name,
                                         const std::optional<QString> &serial_number);
    // The bytes of all the pieces' texts.
    size_t fixed_size() const;
};

// Attendance records of a whole list, in its order.
std::vector<Json> to_records(const std::vector<Punch> &punches);

} // namespace movra
