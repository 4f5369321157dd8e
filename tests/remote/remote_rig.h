#pragma once
// A terminal simulator and a cloud simulator on loopback, with the configuration that reaches them.
#include "core/json_io.h"
#include "tests/terminal-simulator/strict_check.h"
#include "tools/cloud-simulator/cloud_simulator.h"
#include "tools/terminal-simulator/terminal_simulator.h"

#include <QTemporaryDir>
#include <memory>

struct RemoteRig {
    std::unique_ptr<QTemporaryDir> dir = std::make_unique<QTemporaryDir>();
    std::unique_ptr<movra::sim::TerminalSimulator> terminal;
    // One cloud simulator per test process: its stop() can hang (see the report), so it is started
    // once and left running; each rig clears its log and scripts and uses its own serial numbers.
    static movra::sim::CloudSimulator &shared_cloud()
    {
        static auto *instance = [] {
            auto *c = new movra::sim::CloudSimulator(QStringLiteral("test-token"));
            c->start();
            return c;
        }();
        return *instance;
    }
    movra::sim::CloudSimulator &cloud = shared_cloud();
    ~RemoteRig() { sim_test::expect_no_anomalies(terminal.get()); }
    QString serial;
    movra::Json config;

    static QString next_serial()
    {
        static int n = 0;
        return QStringLiteral("RSIM%1").arg(++n, 3, 10, QLatin1Char('0'));
    }

    static movra::Json terminal_fixture(const QString &serial)
    {
        return movra::Json{
            {"options", {{"~SerialNumber", movra::to_std(serial)}}},
            {"users",
             {{{"uid", 1},
               {"user_id", "1001"},
               {"name", "علی رضایی"},
               {"privilege", 0},
               {"password", "12"},
               {"card", 0},
               {"group_id", "1"}},
              {{"uid", 2},
               {"user_id", "1002"},
               {"name", "Sara"},
               {"privilege", 14},
               {"password", "99"},
               {"card", 5},
               {"group_id", "2"}}}},
            {"attendance",
             {{{"uid", 1}, {"user_id", "1001"}, {"timestamp", "2024-02-29 23:59:59"}, {"status", 1}, {"punch", 0}},
              {{"uid", 1}, {"user_id", "1001"}, {"timestamp", "2024-03-01 00:00:00"}, {"status", 1}, {"punch", 1}},
              {{"uid", 2}, {"user_id", "1002"}, {"timestamp", "2024-03-01 23:59:59"}, {"status", 1}, {"punch", 0}},
              {{"uid", 2}, {"user_id", "1002"}, {"timestamp", "2024-03-02 00:00:00"}, {"status", 1}, {"punch", 1}}}}};
    }

    // Starts both simulators; returns false when one cannot listen.
    // `fixture` null: the standard terminal with a fresh serial number.
    bool start(movra::Json fixture = movra::Json())
    {
        qputenv("APPDATA", dir->path().toUtf8());
        if (fixture.is_null())
            fixture = terminal_fixture(next_serial());
        serial = movra::json_text(fixture["options"], "~SerialNumber");
        cloud.clear_requests();
        cloud.clear_scripts();
        cloud.set_token(QStringLiteral("test-token"));
        terminal = std::make_unique<movra::sim::TerminalSimulator>(fixture);
        if (!terminal->start())
            return false;
        config = movra::Json{{"devices", {device("در اصلی")}},
                             {"server", {{"url", movra::to_std(cloud.base_url() + "/")}, {"token", "test-token"}}},
                             {"sync", {{"enabled", false}, {"interval_minutes", 10}}}};
        return true;
    }

    movra::Json device(const QString &name, quint16 port = 0) const
    {
        return movra::Json{{"name", movra::to_std(name)},
                           {"ip", "127.0.0.1"},
                           {"port", port ? port : terminal->port()},
                           {"password", 0},
                           {"enabled", true},
                           {"force_udp", false},
                           {"encoding", "UTF-8"},
                           {"serial", ""}};
    }

    QString journal() const { return dir->filePath(QStringLiteral("bridge.sqlite3")); }
};
