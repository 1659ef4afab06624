// The port classes over a private JACK server: a peer client plays into TMidiInput's device and
// listens to TMidiOutput's, through the JACK backend and the service, as in real use.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PortRoundTrip.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/JackMidiBackend.h"
#include "support/JackPeer.h"
#include "support/JackServer.h"
#include "support/ScriptService.h"

namespace sonvedra::testing {
namespace {

using namespace platform;

// The service sees the JACK backend alone; devices are the peer's ports.
class JackRig {
public:
    JackRig() {
        if (!JackServer::Shared(&why_)) return;
        // A name of this process's own: libjack's client sockets are named after the client.
        peer_ = std::make_unique<JackPeer>("PortsPeer-" + std::to_string(getpid()));
        if (!peer_->Error().empty()) {
            why_ = peer_->Error();
            return;
        }
        std::vector<std::unique_ptr<MidiBackend>> jack;
        jack.push_back(CreateJackBackend());
        scoped_.emplace(std::make_unique<DeviceService>(std::move(jack)));
        output_ = std::make_unique<TMidiOutput>();
        output_->SetProductName(peer_->InName());
        ready_ = output_->Open();
        if (!ready_)
            why_ = "output to the peer did not open, code " + std::to_string(output_->Error());
    }
    ~JackRig() {
        output_.reset();
        scoped_.reset(); // our client leaves before the peer
        peer_.reset();
    }

    bool Ready() const { return ready_; }
    std::string Why() const { return why_; }
    void Select(TMidiInput& in) { in.SetProductName(peer_->OutName()); }
    TMidiOutput& Output() { return *output_; }
    void SendToInput(const std::vector<uint8_t>& message) {
        ASSERT_TRUE(peer_->Send(message)) << "the peer's queue is full";
    }
    JackPeer& Peer() { return *peer_; }

private:
    std::string why_;
    std::unique_ptr<JackPeer> peer_;
    std::optional<ScopedService> scoped_;
    std::unique_ptr<TMidiOutput> output_;
    bool ready_ = false;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Jack, PortRoundTrip, JackRig);

// What TMidiOutput sends reaches the other client whole and in order.
TEST(JackOutput, ShortMessagesAndBlocksReachThePeerInOrder) {
    JackRig rig;
    ASSERT_TRUE(rig.Ready()) << rig.Why();
    TMidiOutput& out = rig.Output();
    int done = 0;
    out.SetOnMidiOutput([&](TMidiIO*) { ++done; });
    const std::vector<uint8_t> identity = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    std::vector<uint8_t> expected = {0x90, 0x3C, 0x64, 0xC3, 0x05};
    out.NoteOn(0, 0x3C, 0x64);
    out.ProgramChange(3, 5);
    out.PutLong(identity.data(), uint16_t(identity.size()));
    expected.insert(expected.end(), identity.begin(), identity.end());
    out.NoteOff(0, 0x3C, 0x00);
    expected.insert(expected.end(), {0x80, 0x3C, 0x00});
    ASSERT_TRUE(rig.Peer().WaitReceived(expected.size()));
    EXPECT_EQ(rig.Peer().Received(), expected);
    EXPECT_TRUE(WaitWithEvents([&] { return done == 1; }));
    EXPECT_EQ(rig.Peer().Lost(), 0u);
}

} // namespace
} // namespace sonvedra::testing
