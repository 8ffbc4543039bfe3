/*
 * Checks the private sound server: a libpulse client connects without autospawn, reads the default
 * sink and source, lists every source, and the test expects "speaker" and "mic" as defaults, a
 * monitor of the speaker, a microphone that is no monitor, and "sine_mic". PulseProbe runs a
 * threaded mainloop. Each query takes the loop lock, starts an operation whose callback fills the
 * result through a Call and signals the loop, then waits until the operation stops running.
 * connect must succeed before defaults or sources, which use context_.
 */
#include "private_environment.h"

#include <pulse/pulseaudio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct SourceEntry {
    std::string name;
    bool isMonitor = false;
};

// A libpulse client on a threaded mainloop, connected to the server the
// environment names, as the product's capture connects.
class PulseProbe {
public:
    // The loop thread runs from construction; context_ stays null until connect.
    PulseProbe()
        : loop_(pa_threaded_mainloop_new()) {
        pa_threaded_mainloop_start(loop_);
    }

    // The context goes under the lock so the loop thread runs no callback on it meanwhile; the
    // loop is stopped only after unlocking, as libpulse requires.
    ~PulseProbe() {
        pa_threaded_mainloop_lock(loop_);
        if (context_ != nullptr) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    /// Connects without autospawn; returns the failure text or an empty string.
    std::string connect() {
        pa_threaded_mainloop_lock(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "penlow-services-test");
        // The callback only wakes the waiting thread; the state itself is read in the loop below.
        pa_context_set_state_callback(
            context_,
            [](pa_context*, void* loop) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
            },
            loop_);
        std::string problem;
        // A null server name leaves the choice to libpulse, which follows the environment; without
        // autospawn a missing server is an error, not a new server.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            problem = pa_strerror(pa_context_errno(context_));
        } else {
            // Waits through the connecting states; ready ends the loop, and any state
            // PA_CONTEXT_IS_GOOD rejects ends it with the error text.
            for (;;) {
                const pa_context_state_t state = pa_context_get_state(context_);
                if (state == PA_CONTEXT_READY) {
                    break;
                }
                if (!PA_CONTEXT_IS_GOOD(state)) {
                    problem = pa_strerror(pa_context_errno(context_));
                    break;
                }
                pa_threaded_mainloop_wait(loop_);
            }
        }
        pa_threaded_mainloop_unlock(loop_);
        return problem;
    }

    /// The default sink and source names.
    std::pair<std::string, std::string> defaults() {
        std::pair<std::string, std::string> result;
        runOperation(
            [&](void* userdata) {
                return pa_context_get_server_info(
                    context_,
                    [](pa_context*, const pa_server_info* info, void* userdata) {
                        auto* call = static_cast<Call*>(userdata);
                        auto* out = static_cast<std::pair<std::string, std::string>*>(call->out);
                        // Null names become empty strings, so the test compares instead of
                        // building a std::string from null.
                        out->first = info->default_sink_name ? info->default_sink_name : "";
                        out->second = info->default_source_name ? info->default_source_name : "";
                        pa_threaded_mainloop_signal(call->loop, 0);
                    },
                    userdata);
            },
            &result);
        return result;
    }

    /// Every source the server offers.
    std::vector<SourceEntry> sources() {
        std::vector<SourceEntry> result;
        runOperation(
            [&](void* userdata) {
                return pa_context_get_source_info_list(
                    context_,
                    [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
                        auto* call = static_cast<Call*>(userdata);
                        // The list callback comes once per source and then once with eol set; only
                        // real entries are kept, but every call signals so the waiter rechecks the
                        // operation.
                        if (eol == 0 && info != nullptr) {
                            static_cast<std::vector<SourceEntry>*>(call->out)->push_back(
                                {info->name, info->monitor_of_sink != PA_INVALID_INDEX});
                        }
                        pa_threaded_mainloop_signal(call->loop, 0);
                    },
                    userdata);
            },
            &result);
        return result;
    }

private:
    // C callbacks take one void*, so this carries both the loop to signal and the untyped result.
    struct Call {
        pa_threaded_mainloop* loop;
        void* out;
    };

    // `start` gets `&call` as its userdata; if it returns a null operation the wait is skipped and
    // the result stays empty.
    template <typename Start> void runOperation(Start start, void* out) {
        Call call{loop_, out};
        pa_threaded_mainloop_lock(loop_);
        pa_operation* operation = start(&call);
        while (operation != nullptr && pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            pa_threaded_mainloop_wait(loop_);
        }
        if (operation != nullptr) {
            pa_operation_unref(operation);
        }
        pa_threaded_mainloop_unlock(loop_);
    }

    pa_threaded_mainloop* loop_;
    pa_context* context_ = nullptr;
};

TEST(PulseService, OffersSpeakerMonitorAndMicrophoneAsDefaults) {
    const std::string problem = penlow::test::privateServiceProblem("PULSE_SERVER");
    if (!problem.empty()) {
        FAIL() << problem;
    }
    PulseProbe probe;
    const std::string connectProblem = probe.connect();
    ASSERT_EQ(connectProblem, "");

    const auto [defaultSink, defaultSource] = probe.defaults();
    EXPECT_EQ(defaultSink, "speaker");
    EXPECT_EQ(defaultSource, "mic");

    const std::vector<SourceEntry> sources = probe.sources();
    const auto find = [&](const std::string& name) {
        return std::find_if(sources.begin(), sources.end(),
                            [&](const SourceEntry& entry) { return entry.name == name; });
    };
    const auto monitor = find("speaker.monitor");
    ASSERT_NE(monitor, sources.end());
    EXPECT_TRUE(monitor->isMonitor);
    // The microphone must be a source of its own, not a monitor of the
    // speakers, or a recording would hold the call twice.
    const auto mic = find("mic");
    ASSERT_NE(mic, sources.end());
    EXPECT_FALSE(mic->isMonitor);
    // Only presence is checked for "sine_mic", not whether it is a monitor.
    EXPECT_NE(find("sine_mic"), sources.end());
}

} // namespace
