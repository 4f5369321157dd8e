#pragma once
// What the screenshot drivers share: a token kept in memory, waits that keep the event loop
// turning, the window's widgets by object name, and the demo terminals' fixture.
#include "core/json_io.h"
#include "core/token_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QWidget>

#include <functional>

namespace movra::shots {

class MemoryTokens : public TokenStore {
public:
    explicit MemoryTokens(QString initial = QStringLiteral("demo-token")) : token(std::move(initial)) {}
    QString read_token() override { return token; }
    void write_token(const QString &t) override { token = t; }
    QString token;
};

inline bool wait_for(const std::function<bool()> &done, int ms = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The child of `parent` with this object name; a missing one ends the run.
template <class Widget> Widget *named(const QWidget &parent, const char *name)
{
    auto *widget = parent.findChild<Widget *>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no widget named %s", name);
    return widget;
}

// Terminal `index` of the demo's fixture, on a port the system chooses.
inline Json demo_terminal(int index)
{
    QFile file(QStringLiteral(MOVRA_SOURCE_DIR "/tools/terminal-simulator/demo/demo-terminals.json"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("demo terminals not found");
    Json terminal = parse_json(file.readAll())["terminals"][size_t(index)];
    terminal["port"] = 0;
    return terminal;
}

// A terminal entry on loopback in the form the add-device dialog writes.
inline Json shot_device(const char *name, int port, bool enabled = true)
{
    return Json{{"name", name},       {"ip", "127.0.0.1"},  {"port", port},        {"password", 0},
                {"enabled", enabled}, {"force_udp", false}, {"encoding", "UTF-8"}, {"serial", ""}};
}

} // namespace movra::shots
