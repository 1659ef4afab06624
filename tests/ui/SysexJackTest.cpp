// The loop test and a long frame over a private JACK server, through the default service, the
// devices being other JACK clients' ports as the user would pick them.
#include <unistd.h>

#include <string>

#include "MainWindowFixture.h"
#include "support/JackCable.h"
#include "support/JackPeer.h"
#include "support/JackServer.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

class SysexJackTest : public MainWindowFixture {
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

    static std::string ClientName(const char* role) {
        return std::string("Sysex") + role + "-" + std::to_string(getpid());
    }
};

TEST_F(SysexJackTest, LoopTestPassesThroughACable) {
    JackCable cable(ClientName("Cable"));
    ASSERT_EQ(cable.Error(), "");
    StartOnJack();
    Choose(window->cbMIDIIn1, cable.OutName());
    Choose(window->cbMIDIOut, cable.InName());
    window->MemoLog->clear();
    window->ActToolsLoopTest->trigger();
    EXPECT_EQ(Lines().front(), "Test boucle...");
    EXPECT_EQ(LastLine(), "Test boucle : OK.");
    EXPECT_EQ(cable.Passed(), 2u);
}

TEST_F(SysexJackTest, AFrameOf1024BytesArrivesWhole) {
    JackPeer peer(ClientName("Peer"));
    ASSERT_EQ(peer.Error(), "");
    StartOnJack();
    Choose(window->cbMIDIOut, peer.InName());
    window->ActSysexSeenFrame1024->trigger();
    ASSERT_TRUE(peer.WaitReceived(1024));
    Bytes expected{0xF0};
    for (int k = 0; k < 1022; ++k) expected.push_back(uint8_t(k % 128));
    expected.push_back(0xF7);
    EXPECT_EQ(peer.Received(), expected);
    EXPECT_EQ(peer.Lost(), 0u);
}

} // namespace
