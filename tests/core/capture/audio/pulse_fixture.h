#pragma once

// Helpers for tests that run against the private sound server that
// scripts/test starts (null sink "speaker" as default output, source "mic"
// fed through null sink "mic_feed" as default input).

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class QProcess;
class QTemporaryDir;

namespace penlow::test {

/// Why audio tests cannot run here, or empty when they can.
QString pulseUnavailableReason();

/// Runs a command-line tool to its end; its standard output. A failure to
/// start or a non-zero exit is reported as a test failure.
QString runTool(const QString& program, const QStringList& arguments);

/// Restores the server's default output and input when it goes.
class DefaultDevicesGuard {
public:
    DefaultDevicesGuard();
    ~DefaultDevicesGuard();

private:
    QString m_sink;
    QString m_source;
};

/// A null sink loaded for one test and unloaded when it goes.
class ExtraSink {
public:
    explicit ExtraSink(const QString& name, int channels = 2);
    ~ExtraSink();

private:
    QString m_module;
};

/// Plays a sine tone into a sink, looped until it goes.
class TonePlayer {
public:
    /// `server` is a server address, empty for the one in PULSE_SERVER.
    TonePlayer(const QString& sink, int frequency, int channels, const QString& server = {});
    ~TonePlayer();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
};

/// A sound server of the test's own, that the test can kill and start again.
class PrivateServer {
public:
    /// What the server offers.
    enum class Setup {
        /// As the shared one: null sink "speaker" as default output, "mic"
        /// fed through null sink "mic_feed" as default input.
        callDevices,
        /// A microphone (a sine source "mic") and no output at all.
        microphoneOnly,
        /// Every client is refused at the door, as a server that asks for
        /// a key this program does not hold (on loopback TCP).
        refusingClients,
    };

    explicit PrivateServer(Setup setup = Setup::callDevices);
    ~PrivateServer();
    /// The address to connect to.
    QString address() const;
    /// Starts the server and waits until it answers. Whether it did.
    bool start();
    /// Kills the server at once, as a crash would.
    void kill();

private:
    QString script() const;

    const Setup m_setup;
    std::unique_ptr<QTemporaryDir> m_dir;
    // The loopback port of a refusing server.
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
    // One low-latency reader on each source, as on the shared server: an
    // idle null sink renders seconds at once, and a stream that comes back
    // would place a whole such block before its time.
    std::vector<std::unique_ptr<QProcess>> m_readers;
};

/// The index of the record stream whose media name is `name` on `server` (a
/// server address, empty for the one in PULSE_SERVER), or -1.
int sourceOutputIndex(const QString& name, const QString& server = {});

/// Makes the server kill record stream `index`, as a crashing server module
/// or a user in the sound settings would.
void killSourceOutput(int index);

/// The frequency of the tone in `samples` (mono) at `rate`, from zero crossings.
double dominantFrequency(const std::vector<float>& samples, int rate);

/// The frequency of each 0.1 s window of `samples`, for failure messages.
std::string frequencyProfile(const std::vector<float>& samples, int rate);

/// The median of the frequencies of the 0.1 s windows of `samples`: the tone
/// that fills most of it, whatever a short glitch does to one window.
double medianFrequency(const std::vector<float>& samples, int rate);

/// Root mean square of `samples`.
double rms(const std::vector<float>& samples);

/// Decodes an ADTS AAC stream to mono float samples at its own rate.
std::vector<float> decodeAdts(const QByteArray& adts);

/// When a test asked a recording to start and to stop, and when each ask
/// returned. The recording begins somewhere inside the start and ends
/// somewhere inside the stop, and on a busy machine either can take a while:
/// it holds at least the time between them (`inner`) and at most the time
/// from the start's ask to the stop's return (`outer`).
struct RecordingSpan {
    using Moment = std::chrono::steady_clock::time_point;
    Moment starting;
    Moment started;
    Moment stopping;
    Moment stopped;

    double inner() const;
    double outer() const;
};

/// Whether `recorded` seconds lack at most `lossBound` of the span's inner
/// time (nothing captured was lost) and exceed its outer time by at most
/// `extraBound` (nothing was counted twice).
::testing::AssertionResult recordedWithin(double recorded, const RecordingSpan& span,
                                          double lossBound, double extraBound);

} // namespace penlow::test
