#pragma once
// The main window over the default service on a private JACK server, the devices being other
// JACK clients' ports as the user would pick them.
#include <unistd.h>

#include <QComboBox>
#include <string>

#include "MainWindowFixture.h"
#include "support/JackServer.h"

namespace sonvedra::testing {

class JackWindowFixture : public MainWindowFixture {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_NE(JackServer::Shared(&why), nullptr) << why;
    }

    // The default service sees the clients that exist when the window starts.
    void StartOnJack() { StartWithService(platform::CreateDefaultService()); }

    // Chooses the device named after a JACK port, as the user does.
    void Choose(QComboBox* list, const std::string& port) {
        const int index = list->findText(QString::fromStdString(port), Qt::MatchContains);
        ASSERT_GE(index, 0) << port << " is not offered";
        list->setCurrentIndex(index);
        emit list->activated(index);
    }

    // A client name no other test process uses at the same time.
    static std::string ClientName(const std::string& role) {
        return role + "-" + std::to_string(getpid());
    }
};

} // namespace sonvedra::testing
