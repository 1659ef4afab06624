#pragma once
// Calls into libjack that wait on the server's answer, made on a thread of their own: a server
// that stops answering (stopped, frozen, a PipeWire that went away without a word) holds that
// thread, never the caller, who waits a bounded time and then takes the server as gone.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace sonvedra::platform::jack {

class JackBounded {
public:
    JackBounded();
    // Joins the thread; a thread still held in libjack is left to end on its own.
    ~JackBounded();
    JackBounded(const JackBounded&) = delete;
    JackBounded& operator=(const JackBounded&) = delete;

    // Runs `call` on the thread, in order with the others. False when it has not returned
    // within `bound`, or an earlier call still hangs (then it is not even started): `call` may
    // still run later, so it must own what it uses.
    bool Run(std::function<void()> call, std::chrono::milliseconds bound);

    // The same for a call with a result: nothing when it did not return in time.
    template <typename Call>
    auto Get(Call call, std::chrono::milliseconds bound) -> std::optional<decltype(call())> {
        using Result = decltype(call());
        auto result = std::make_shared<std::optional<Result>>();
        if (!Run([result, call = std::move(call)]() mutable { result->emplace(call()); }, bound))
            return std::nullopt;
        return std::move(*result);
    }

    // Whether a call did not return in time (for good: the thread is given up).
    bool Hung() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace sonvedra::platform::jack
