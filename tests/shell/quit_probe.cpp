// quit_probe <cloud base URL> <keyring service> [program options]
// The program's own start (run_program, with its signal and session handling) on the current
// APPDATA, with the sync's cloud on loopback and a token kept under its own keyring service.
#include "core/token_store.h"
#include "shell/main.h"

#include <QApplication>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    // Started as a session starts a program: a shell's background job would inherit SIGINT ignored.
    std::signal(SIGINT, SIG_DFL);
#ifdef SIGHUP
    std::signal(SIGHUP, SIG_DFL);
#endif
    movra::prepare_application();
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3)
        return 2;
    movra::ShellOptions options;
    auto tokens = std::make_shared<movra::KeychainTokenStore>(arguments[2]);
    tokens->write_token(QStringLiteral("probe-token"));
    options.tokens = tokens;
    options.cloud_base_url = arguments[1];
    QStringList program{arguments[0]};
    program += arguments.mid(3);
    return movra::run_program(
        app, options,
        [](const QString &title, const QString &text) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
        },
        movra::start_arguments(program));
}
