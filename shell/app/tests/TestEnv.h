#pragma once
// Every GUI test binary runs offscreen, with a profile directory, a cache
// directory and an object directory of its own, so it never touches the
// user's settings, the originals of a replace or the named objects of a
// running copy.
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

#define TX_GUI_TEST_MAIN(TestClass)                               \
    int main(int argc, char** argv) {                             \
        QTemporaryDir config;                                     \
        QTemporaryDir runtime;                                    \
        QTemporaryDir cache;                                      \
        qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());    \
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());  \
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit()); \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))       \
            qputenv("QT_QPA_PLATFORM", "offscreen");              \
        QApplication app(argc, argv);                             \
        TestClass test;                                           \
        return QTest::qExec(&test, argc, argv);                   \
    }
