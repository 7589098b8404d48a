// The floor of the start-up benchmark: the least a Qt Widgets program can show,
// an empty window of the game's size, built with the game's flags and reporting
// its first frame through the game's start-up trace. With --text it shows one
// line of text too, which is what loading fonts costs.
#include "StartupTrace.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char *argv[])
{
    StartupTrace::markMain();
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Duplora floor"));
    window.setFixedSize(926, 650);
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0)
        (new QLabel(QStringLiteral("Zeit: 00:00"), &window))->move(392, 8);
    StartupTrace::afterFirstFrame(&window);
    window.show();
    return QApplication::exec();
}
