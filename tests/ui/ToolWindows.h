#pragma once
// Opening the latency and integrity windows from the main window's menu, as the user does, and
// what their runs over any device have in common.
#include <gtest/gtest.h>

#include <QString>

#include "FormAccess.h"
#include "app/LatencyStats.h"
#include "ui/frmIntegrity.h"
#include "ui/frmLatency.h"
#include "ui/frmMain.h"

namespace sonvedra::testing {

inline TfmIntegrity* OpenIntegrity(TfmMain& window) {
    Form(window).ActToolsIntegrity->trigger();
    auto* w = window.findChild<TfmIntegrity*>();
    EXPECT_NE(w, nullptr);
    EXPECT_TRUE(w && w->isVisible());
    return w;
}

inline TfmLatency* OpenLatency(TfmMain& window, int count, int timeoutMs) {
    Form(window).ActToolsLatency->trigger();
    auto* w = window.findChild<TfmLatency*>();
    EXPECT_NE(w, nullptr);
    if (!w) return nullptr;
    EXPECT_TRUE(w->isVisible());
    Form(*w).seCount->setValue(count);
    Form(*w).seTimeoutMs->setValue(timeoutMs);
    return w;
}

// Figures a run can have: none below zero, in order.
inline void ExpectPlausible(const TLatencyStats& stats) {
    const auto f = stats.Figures();
    ASSERT_TRUE(f);
    EXPECT_GE(f->MinMs, 0.0);
    EXPECT_LE(f->MinMs, f->MedianMs);
    EXPECT_LE(f->MedianMs, f->P99Ms);
    EXPECT_LE(f->P99Ms, f->MaxMs);
    EXPECT_GE(f->StdDevMs, 0.0);
}

// Where the disabled renderers save a window for the documentation (run from the source folder
// with SONVEDRA_SCREENSHOT_DIR=docs).
inline QString ScreenshotPath(const char* name) {
    const QString dir = qEnvironmentVariableIsSet("SONVEDRA_SCREENSHOT_DIR")
                            ? qEnvironmentVariable("SONVEDRA_SCREENSHOT_DIR")
                            : QStringLiteral(".");
    return dir + QLatin1Char('/') + QLatin1String(name);
}

} // namespace sonvedra::testing
