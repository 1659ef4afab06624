/*
 * Checks that DropErrors swallows whatever a callable throws, returns whether it succeeded, and
 * logs failures only while the sonvedra.dropped category is enabled. The fixture collects that
 * category's messages, then restores the former handler and clears the filter rules.
 */
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QStringList>
#include <stdexcept>

#include "app/DroppedErrors.h"

using namespace sonvedra;

namespace {

// Global because a Qt message handler is a plain function pointer and cannot carry state.
QStringList gMessages;
void Collect(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (QLatin1StringView(context.category) == QLatin1StringView("sonvedra.dropped"))
        gMessages << text;
}

struct DroppedLog : ::testing::Test {
    void SetUp() override {
        gMessages.clear();
        previous_ = qInstallMessageHandler(Collect);
    }
    void TearDown() override {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QString());
    }
    QtMessageHandler previous_ = nullptr;
};

} // namespace

TEST_F(DroppedLog, ADroppedFailureIsWrittenOnlyWhenTheCategoryIsOn) {
    auto fail = [] { throw std::runtime_error("port refused"); };
    EXPECT_FALSE(DropErrors(fail));
    EXPECT_TRUE(gMessages.isEmpty()) << "off by default";

    QLoggingCategory::setFilterRules(QStringLiteral("sonvedra.dropped.debug=true"));
    EXPECT_FALSE(DropErrors(fail));
    EXPECT_FALSE(DropErrors([] { throw 42; }));
    EXPECT_TRUE(DropErrors([] {}));
    // Three calls give two messages, as success logs nothing.
    ASSERT_EQ(gMessages.size(), 2);
    EXPECT_TRUE(gMessages[0].contains(QStringLiteral("port refused")))
        << gMessages[0].toStdString();
    EXPECT_TRUE(gMessages[0].contains(QStringLiteral("DroppedErrorsTest.cpp")));
    EXPECT_TRUE(gMessages[1].contains(QStringLiteral("unknown failure")));
}
