// Test entry: an application object exists for every test, so the ports' hidden windows and
// timers work. Widget tests get a QApplication on Qt's offscreen platform.
#include <gtest/gtest.h>

#ifdef SONVEDRA_TEST_APP
#include "app/uComm.h"
#endif

#ifdef SONVEDRA_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
#ifdef SONVEDRA_TEST_APP
    // Opening a port waits for the device to settle; tests need not (one test keeps it).
    sonvedra::PortSettleMs = 0;
#endif
    return RUN_ALL_TESTS();
}
