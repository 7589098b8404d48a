#pragma once

#include "Application.h"

#include <QTest>

// Like QTEST_MAIN, but with the program's own application object, so that key
// preview and the handling of escaped exceptions are those of the game.
#define DUPLORA_TEST_MAIN(TestObject)                                                                                  \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        DuploraApplication application(argc, argv);                                                                    \
        TestObject test;                                                                                               \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
