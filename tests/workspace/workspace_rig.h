/*
 * Runs workspace pages against simulators without an operator. A test builds a Rig, adds terminals
 * and perhaps the cloud, which write their loopback addresses into one shared configuration, and
 * then makes a page that reads this configuration through the callbacks of host(). Prompts raised
 * by the page reach the TestPage overrides, which record the request and reply at once from fields
 * and queues the test has filled beforehand. Since a page can still be busy after a call returns,
 * settle() is used before results are compared. On destruction the Rig shuts the pages down before
 * the simulators and the configuration go away.
 */
#pragma once
// Shared set-up of the workspace suites: simulated terminals and a fake cloud on loopback, a
// private data folder, and pages whose questions, message boxes, file choices and modal dialogs
// are answered by the test instead of the operator.
#include "core/errors.h"
#include "core/json_io.h"
#include "tests/terminal-simulator/strict_check.h"
#include "tools/cloud-simulator/cloud_simulator.h"
#include "tools/terminal-simulator/terminal_simulator.h"
#include "ui/progress_panel.h"
#include "workspace/device_tools_page.h"
#include "workspace/live_feed.h"
#include "workspace/personnel_page.h"

#include <QComboBox>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ws_test {

using movra::DeviceToolsPage;
using movra::Json;
using movra::ManagementTab;
using movra::PersonnelPage;
using movra::WorkspaceHost;
using movra::sim::TerminalSimulator;

struct Box {
    QString title;
    QString text;
};

// A page whose seams are answered from queues the test fills; its widgets are found by name.
template <class Page> class TestPage : public Page {
public:
    using Page::list_page;
    using Page::Page;
    using Page::stack;
    using Page::task;

    // Page is a template parameter, so the call needs this-> and the template keyword to parse. A
    // name or type that matches no child gives a null pointer, which the shortcuts below pass on
    // unchecked.
    template <class Widget> Widget *widget(const char *name) const
    {
        return this->template findChild<Widget *>(QLatin1String(name));
    }
    QComboBox *devices() const { return widget<QComboBox>("devices"); }
    QPlainTextEdit *output() const { return widget<QPlainTextEdit>("output"); }
    QPushButton *button(const char *name) const { return widget<QPushButton>(name); }
    QTableWidget *table() const { return widget<QTableWidget>("personnel_table"); }
    QLineEdit *search() const { return widget<QLineEdit>("search"); }
    QComboBox *operation() const { return widget<QComboBox>("operation"); }
    QTimer *busy_retry() const { return widget<QTimer>("busy_retry"); }
    movra::ProgressPanel *progress() const { return this->template findChild<movra::ProgressPanel *>(); }

    QList<Box> warnings, infos, questions;
    bool answer = true;           // reply to every question
    QString save_path, open_path; // empty = the operator cancels
    QList<Box> file_prompts;      // title and proposed name / filter
    // Replies are taken from the front, one for each call. An entry of nullopt plays a cancelled
    // prompt, whereas an empty queue accepts the value the page proposed.
    std::deque<std::optional<int>> integers;
    // Unlike the integers, an empty queue here counts as a cancelled prompt, so a test that wants
    // text entered must queue it first.
    std::deque<std::optional<QString>> texts;
    QList<QStringList> offered_items;
    // The default picks the first item offered. An empty list gives nullopt, because first() must
    // not be called on it.
    std::function<std::optional<QString>(const QStringList &)> choose = [](const QStringList &items) {
        return items.isEmpty() ? std::nullopt : std::optional<QString>(items.first());
    };
    // Takes the place of running the dialog: the handler may fill in its widgets, and what it
    // returns becomes the result of run_dialog().
    std::function<bool(QDialog &)> dialog_handler = [](QDialog &) { return false; };
    int dialogs_run = 0;

    void warning_box(const QString &t, const QString &x) override { warnings.append({t, x}); }
    void information_box(const QString &t, const QString &x) override { infos.append({t, x}); }
    bool question_box(const QString &t, const QString &x) override
    {
        questions.append({t, x});
        return answer;
    }
    QString save_file_name(const QString &t, const QString &proposed, const QString &) override
    {
        file_prompts.append({t, proposed});
        return save_path;
    }
    QString open_file_name(const QString &t, const QString &filter) override
    {
        file_prompts.append({t, filter});
        return open_path;
    }
    // The limits are ignored, so a queued number outside them reaches the page as it is.
    std::optional<int> ask_integer(const QString &, const QString &, int value, int, int) override
    {
        if (integers.empty())
            return value;
        auto v = integers.front();
        integers.pop_front();
        return v;
    }
    std::optional<QString> ask_text(const QString &, const QString &) override
    {
        if (texts.empty())
            return std::nullopt;
        auto v = texts.front();
        texts.pop_front();
        return v;
    }
    std::optional<QString> ask_item(const QString &, const QString &, const QStringList &items) override
    {
        offered_items.append(items);
        return choose(items);
    }
    bool run_dialog(QDialog &dialog) override
    {
        ++dialogs_run;
        return dialog_handler(dialog);
    }

    QStringList warning_texts() const
    {
        QStringList out;
        for (const Box &b : warnings)
            out << b.text;
        return out;
    }
};

using PersonnelTab = TestPage<PersonnelPage>;
using ToolsTab = TestPage<DeviceToolsPage>;

inline Json user_json(int uid, const QString &code, const QString &name, int privilege = 0,
                      const QString &password = QString(), qint64 card = 0, const QString &group = QString())
{
    return Json{{"uid", uid},
                {"user_id", code.toStdString()},
                {"name", name.toStdString()},
                {"privilege", privilege},
                {"password", password.toStdString()},
                {"card", card},
                {"group_id", group.toStdString()}};
}

class Rig {
public:
    // The member dir exists before this body runs, so the variable can point to it before a page
    // is built. The setting holds for the whole process until another Rig replaces it.
    Rig() { qputenv("APPDATA", dir.path().toUtf8()); }
    ~Rig()
    {
        for (const auto &sim : sims)
            sim_test::expect_no_anomalies(sim.get());
        // Pages first: their threads may still talk to the simulators.
        if (tools)
            tools->shutdown();
        if (personnel)
            personnel->shutdown();
        // The pages hold callbacks that capture this Rig, so they are destroyed here, while the
        // configuration, the log and the simulators still exist.
        tools.reset();
        personnel.reset();
    }

    // Starts a terminal and adds its entry to the configuration.
    TerminalSimulator &add_terminal(Json fixture, const QString &name, const QString &serial)
    {
        for (const char *key : {"users", "templates", "attendance"})
            if (!fixture.contains(key))
                fixture[key] = Json::array();
        if (!fixture.contains("clock"))
            fixture["clock"] = "2024-03-15 14:30:45";
        // Creates the options object if the fixture has none. The fixture came by value, so the
        // caller's copy keeps its own serial.
        fixture["options"]["~SerialNumber"] = serial.toStdString();
        auto sim = std::make_unique<TerminalSimulator>(fixture);
        if (!sim->start())
            qFatal("terminal simulator did not start");
        // Comes after start() because the entry needs the port in use. Its serial stays empty
        // although the terminal reports one, so the two differ until something fills it in.
        config["devices"].push_back(Json{{"name", name.toStdString()},
                                         {"ip", "127.0.0.1"},
                                         {"port", sim->port()},
                                         {"password", 0},
                                         {"enabled", true},
                                         {"force_udp", false},
                                         {"encoding", "UTF-8"},
                                         {"serial", ""}});
        // Moving the pointer leaves the simulator at its address, so references returned earlier
        // stay valid when the vector grows.
        sims.push_back(std::move(sim));
        return *sims.back();
    }

    void start_cloud()
    {
        cloud = std::make_unique<movra::sim::CloudSimulator>(QStringLiteral("test-token"));
        cloud->start();
        config["server"]["url"] = cloud->base_url().toStdString();
        config["server"]["token"] = "test-token";
    }

    WorkspaceHost host()
    {
        WorkspaceHost h;
        // Without the explicit return type the lambda would return a copy. Through the reference a
        // page also sees terminals added after it was made.
        h.config = [this]() -> const Json & { return config; };
        h.add_log = [this](const QString &m) { log << m; };
        // Looked up at each call: null until make_personnel() has run, then the current page.
        h.management_tab = [this]() -> PersonnelPage * { return personnel.get(); };
        h.terminal_timeout = 3;
        h.live_idle_seconds = 1;
        return h;
    }

    PersonnelTab &make_personnel(bool show = true)
    {
        personnel = std::make_unique<PersonnelTab>(host());
        if (show)
            personnel->show();
        return *personnel;
    }
    ToolsTab &make_tools()
    {
        tools = std::make_unique<ToolsTab>(host());
        tools->show();
        return *tools;
    }

    QTemporaryDir dir;
    // Until start_cloud() runs, the server entry has a fixed loopback address and no token.
    // Synchronisation and cloud commands are off, so a test turns on what it needs.
    Json config = Json{
        {"devices", Json::array()},
        {"server", Json{{"url", "http://127.0.0.1:9"}, {"token", ""}}},
        {"sync", Json{{"enabled", false}, {"interval_minutes", 60}, {"set_time", true}, {"cloud_commands", false}}}};
    QStringList log;
    std::vector<std::unique_ptr<TerminalSimulator>> sims;
    std::unique_ptr<movra::sim::CloudSimulator> cloud;
    std::unique_ptr<PersonnelTab> personnel;
    std::unique_ptr<ToolsTab> tools;
};

// Waits until the page runs neither a task nor a live capture and no automatic load is pending.
inline bool settle(ManagementTab &page, int ms = 10000)
{
    // The limit applies to each of the two waits, so with the default the call can take up to 20
    // seconds.
    bool ok = QTest::qWaitFor([&] { return !page.busy(); }, ms);
    QCoreApplication::processEvents(); // a scheduled automatic load starts here
    return ok && QTest::qWaitFor([&] { return !page.busy(); }, ms);
}

inline QStringList sim_codes(const TerminalSimulator &sim)
{
    QStringList out;
    for (const auto &u : sim.users())
        out << u.user_id;
    return out;
}

} // namespace ws_test
