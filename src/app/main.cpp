#include "app/lvsmain.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    return veclan::runWindow();
}
