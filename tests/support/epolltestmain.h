#pragma once

// The main() of a test whose controller runs on the test's own thread: that thread gets the
// event loop the controller's thread runs in the programs, so that connections hear of their
// breaks from the wait as they do there.

#include "net/epolldispatcher.h"

#include <QCoreApplication>
#include <QTest>

#define VECLAN_EPOLL_TEST_MAIN(TestObject)                                                          \
    int main(int argc, char *argv[])                                                             \
    {                                                                                            \
        QCoreApplication::setEventDispatcher(new veclan::EpollDispatcher);                      \
        QCoreApplication app(argc, argv);                                                        \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                 \
        TestObject tc;                                                                           \
        QTEST_SET_MAIN_SOURCE_PATH                                                               \
        return QTest::qExec(&tc, argc, argv);                                                    \
    }
