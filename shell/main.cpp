/*
 * Creates the Qt application object, then returns run_program's result as the exit code.
 */
#include "shell/main.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    return movra::run_program(app);
}
