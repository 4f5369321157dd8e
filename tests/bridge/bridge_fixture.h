#pragma once
// Shared set-up of the bridge suites: a simulated terminal on 127.0.0.1 with an ephemeral port and
// the configuration entry that points at it, and a private data folder per suite.
#include "core/errors.h"
#include "core/json_io.h"
#include "tests/support/failures.h"
#include "tests/terminal-simulator/strict_check.h"
#include "tools/terminal-simulator/terminal_simulator.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace bridge_test {

using movra::Json;
using movra::sim::TerminalSimulator;

// Short time-out for scopes in tests; the simulator answers in microseconds.
constexpr int kTimeout = 3;

struct Terminal {
    std::unique_ptr<TerminalSimulator> sim;
    Json entry;

    Terminal() = default;
    Terminal(Terminal &&) = default;
    Terminal &operator=(Terminal &&) = default;
    // The terminal runs in strict mode: whatever fault of the client it saw fails the test.
    ~Terminal() { sim_test::expect_no_anomalies(sim.get()); }

    TerminalSimulator *operator->() { return sim.get(); }
};

// Starts a simulator from `fixture` and builds its entry with `entry_patch` merged in.
inline Terminal start_terminal(Json fixture = Json::object(), const Json &entry_patch = Json::object(),
                               const QString &name = QStringLiteral("دستگاه آزمون"))
{
    if (!fixture.contains("users"))
        fixture["users"] = Json::array();
    if (!fixture.contains("templates"))
        fixture["templates"] = Json::array();
    if (!fixture.contains("attendance"))
        fixture["attendance"] = Json::array();
    if (!fixture.contains("clock"))
        fixture["clock"] = "2024-03-15 14:30:45";
    Terminal t;
    t.sim = std::make_unique<TerminalSimulator>(fixture);
    if (!t.sim->start())
        throw std::runtime_error("simulator did not start");
    t.entry = Json::object();
    t.entry["name"] = name.toStdString();
    t.entry["ip"] = "127.0.0.1";
    t.entry["port"] = t.sim->port();
    t.entry["password"] = 0;
    t.entry["enabled"] = true;
    t.entry["force_udp"] = false;
    t.entry["encoding"] = fixture.value("encoding", std::string("UTF-8"));
    t.entry["serial"] = "";
    t.entry.update(entry_patch);
    return t;
}

using ::outcome;

// What restores answer and refuse with, as `outcome` gives them.
const QString kDuplicates = QStringLiteral("validation: کاربران تکراری در فایل پشتیبان");
const QString kTemplate = QStringLiteral("validation: اثر انگشت نامعتبر یا بدون پرسنل در فایل");

inline QString restored(int count)
{
    return QStringLiteral("%1 پرسنل بازیابی شد؛ ترددهای پشتیبان روی دستگاه نوشته نمیشوند").arg(count);
}

// A simulator fixture with these persons and fingerprints.
inline Json terminal_fixture(int record_size, const QString &encoding, const Json &users,
                             const Json &templates = Json::array())
{
    Json f = Json::object();
    f["user_record_size"] = record_size;
    f["encoding"] = encoding.toStdString();
    f["users"] = users;
    f["templates"] = templates;
    return f;
}

// A backup document in the form the bridge writes, holding `users` and `templates`.
inline Json backup_document(const Json &users, const Json &templates = Json::array())
{
    return Json{{"format", "movra-bridge-backup"},
                {"version", 1},
                {"created_at", "2024-03-15T10:00:00"},
                {"serial", "SIM0001"},
                {"fp_version", "10"},
                {"users", users},
                {"templates", templates},
                {"attendance", Json::array()}};
}

inline QString dump(const Json &j)
{
    return QString::fromStdString(j.dump());
}

// Each suite runs with its own data folder.
class DataFolder {
public:
    DataFolder() { qputenv("APPDATA", dir_.path().toUtf8()); }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

inline Json user_json(int uid, const QString &user_id, const QString &name, const QString &password = QString(),
                      int privilege = 0, const QString &group = QString(), qint64 card = 0)
{
    Json u = Json::object();
    u["uid"] = uid;
    u["user_id"] = user_id.toStdString();
    u["name"] = name.toStdString();
    u["privilege"] = privilege;
    u["password"] = password.toStdString();
    u["card"] = card;
    u["group_id"] = group.toStdString();
    return u;
}

inline Json template_json(int uid, int fid, const QByteArray &data, int valid = 1)
{
    Json t = Json::object();
    t["uid"] = uid;
    t["fid"] = fid;
    t["valid"] = valid;
    t["template_hex"] = data.toHex().toStdString();
    return t;
}

} // namespace bridge_test
