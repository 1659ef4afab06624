// The loop test and a long frame over a private JACK server, through the default service, the
// devices being other JACK clients' ports as the user would pick them.
#include "JackWindowFixture.h"
#include "support/JackCable.h"
#include "support/JackPeer.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

class SysexJackTest : public JackWindowFixture {
protected:
    static std::string ClientName(const char* role) {
        return JackWindowFixture::ClientName(std::string("Sysex") + role);
    }
};

TEST_F(SysexJackTest, LoopTestPassesThroughACable) {
    JackCable cable(ClientName("Cable"));
    ASSERT_EQ(cable.Error(), "");
    StartOnJack();
    Choose(ui->cbMIDIIn1, cable.OutName());
    Choose(ui->cbMIDIOut, cable.InName());
    ui->MemoLog->clear();
    ui->ActToolsLoopTest->trigger();
    EXPECT_EQ(Lines().front(), "Test boucle...");
    EXPECT_EQ(LastLine(), "Test boucle : OK.");
    EXPECT_EQ(cable.Passed(), 2u);
}

TEST_F(SysexJackTest, AFrameOf1024BytesArrivesWhole) {
    JackPeer peer(ClientName("Peer"));
    ASSERT_EQ(peer.Error(), "");
    StartOnJack();
    Choose(ui->cbMIDIOut, peer.InName());
    ui->ActSysexSeenFrame1024->trigger();
    ASSERT_TRUE(peer.WaitReceived(1024));
    Bytes expected{0xF0};
    for (int k = 0; k < 1022; ++k)
        expected.push_back(uint8_t(k % 128));
    expected.push_back(0xF7);
    EXPECT_EQ(peer.Received(), expected);
    EXPECT_EQ(peer.Lost(), 0u);
}

} // namespace
