#include "shell/main.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    movra::prepare_application();
    QApplication app(argc, argv);
    return movra::run_program(app, {}, {}, movra::start_arguments(QCoreApplication::arguments()));
}
