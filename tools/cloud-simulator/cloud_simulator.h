#pragma once
// A stateful stand-in for the cloud attendance API, for tests and the demo.
//
// Every request is a POST to /api/v2/devices/{action} with a `token` header; a missing or wrong
// token is answered 401. It keeps attendance received per serial, the time to give per serial,
// per-serial personnel lists, a personnel register with shifts, command queues with leases and
// acknowledgements, and the information snapshots. Replies can be scripted per action (status,
// body, delay, dropped connection) and every request is logged. All members are thread-safe.
#include "core/json_io.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>

namespace movra::sim {

// One request as the simulator received it.
struct CloudRequest {
    QString action;                 // the {action} of the path, e.g. "sendAtt"
    QMap<QString, QString> headers; // header names in lower case
    QString content_type;           // as sent
    QByteArray raw_body;
    Json body;               // JSON body, or form fields as an object of texts; null if unparsable
                             // (attendance uploads are parsed when the log is read)
    bool authorised = false; // the token matched
};

// A scripted reply for one action, used instead of the simulated behaviour.
struct ScriptedReply {
    int status = 200;
    QByteArray body; // sent as is
    QByteArray content_type = "application/json";
    int delay_ms = 0;  // wait before the answer is sent (a stall)
    bool drop = false; // close the connection without any answer
    int times = 1;     // how many requests it serves; -1 for every one
};

// A person of the cloud's register.
struct CloudPerson {
    Json fields; // at least user_id and name; importPerson adds its registration fields
};

// A command queued for a terminal.
struct CloudCommand {
    QString id;
    QString action;
    Json payload;                // null when the command carries none
    QString lease_token;         // set while claimed
    qint64 lease_expires_ms = 0; // epoch ms, 0 while unclaimed
    bool acknowledged = false;
    QString execution_status; // from ackCommand
    Json result;              // from ackCommand
};

// The quick pass the simulator makes over an attendance upload instead of parsing it (the body is
// parsed when someone reads it). `valid` is exactly parse_json's verdict; `plain` marks the shape
// clients send, an object whose one "data" member is an object of arrays (keys unescaped and not
// repeated), and `count` is then the number of records. Other shapes get the full parse.
struct UploadScan {
    bool valid = false;
    bool plain = false;
    long long count = 0;
};
UploadScan scan_upload(const QByteArray &text);

class CloudSimulator {
public:
    explicit CloudSimulator(const QString &token = QStringLiteral("test-token"));
    ~CloudSimulator();
    CloudSimulator(const CloudSimulator &) = delete;
    CloudSimulator &operator=(const CloudSimulator &) = delete;

    // Listens on `host` (loopback by default) in its own thread; port 0 picks a free one.
    // Throws OperationalError when the port cannot be bound.
    void start(quint16 port = 0, const QString &host = QStringLiteral("127.0.0.1"));
    void stop();
    bool running() const;
    quint16 port() const;
    QString base_url() const; // "http://127.0.0.1:{port}"

    void set_token(const QString &token);
    QString token() const;

    // Lease length of claimed commands (an unacknowledged command is offered again after it).
    void set_lease_ms(qint64 ms);

    // ---- scripted faults and the request log
    void script(const QString &action, const ScriptedReply &reply); // queued, served in order
    void clear_scripts();
    QList<CloudRequest> requests() const;
    QList<CloudRequest> requests(const QString &action) const;
    int request_count(const QString &action = QString()) const;
    void clear_requests();
    // Called on the server thread for every request, before it is answered (tests use it to see
    // what else is going on at that moment). Must not call back into the simulator's mutators.
    void set_request_hook(std::function<void(const CloudRequest &)> hook);

    // ---- attendance: records received by sendAtt and sendBufferedAtt, grouped by the records'
    // serial_number (a null serial is kept under ""), each in arrival order.
    QList<Json> attendance(const QString &serial) const;
    QList<Json> buffered_attendance(const QString &serial) const;

    // ---- getTime: the time text given for a serial; default is the simulator's local time.
    void set_time(const QString &serial, const QString &time_text);
    void set_default_time(const QString &time_text); // empty: use the current local time

    // ---- personnel: per-serial lists offered by getUsers and received by sendUsers, the
    // register used by checkPerson/importPerson, and the shifts offered by getUsers.
    void set_cloud_users(const QString &serial, const Json &users); // the getUsers `users` array
    Json cloud_users(const QString &serial) const;
    Json received_users(const QString &serial) const; // last sendUsers `users`, null if none
    void set_shifts(const Json &shifts);              // array of {id, name}
    Json shifts() const;
    void add_registered(const Json &person); // with at least personnel_code
    bool is_registered(const QString &personnel_code) const;
    QList<Json> registered() const;

    // ---- remote commands
    QString enqueue_command(const QString &serial, const QString &action, const Json &payload = Json());
    // Hands a command out again as a queue that lost its acknowledgement would: not acknowledged,
    // no lease, offered by the next claimCommands under a fresh lease token. False for an unknown id.
    bool requeue_command(const QString &serial, const QString &id);
    // claimCommands gives ids as JSON numbers instead of texts (ids are decimal either way).
    void set_numeric_command_ids(bool numeric);
    QList<CloudCommand> commands(const QString &serial) const;

    // ---- sendInformation: the last information map per serial, null if none.
    Json information(const QString &serial) const;

    // ---- state file (the executable's --state): the whole state as one JSON document.
    Json state() const;
    void load_state(const Json &state);
    // When set, the state is written to this file (whole) after every request that changes it.
    void set_state_file(const QString &path);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace movra::sim
