/*
 * Test helpers that drive a PulseAudio sound server through command-line tools and measure the
 * audio a capture delivers. Fixtures such as DefaultDevicesGuard, ExtraSink and TonePlayer change
 * server state in their constructors and undo it in their destructors. PrivateServer writes a
 * startup script into its own temporary directory and launches a server whose runtime, state and
 * cookie all live there. It then polls with pactl until the server answers, and for callDevices it
 * also keeps readers on both sources. The analysis functions split samples into 0.1 s windows,
 * estimate each window's tone from zero crossings and combine the results. recordedWithin checks a
 * recorded duration against the bounds a RecordingSpan allows.
 */
#include "pulse_fixture.h"

#include "capture/audio/pulse_context.h"

#include <pulse/introspect.h>
#include <pulse/operation.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace penlow::test {

// Only checks that the variable is set, not that a server answers at that address.
QString pulseUnavailableReason() {
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        return QStringLiteral("PULSE_SERVER is not set: run the tests through scripts/test, "
                              "which starts a private sound server");
    return {};
}

// On a start failure this returns an empty string. On a non-zero exit it still returns the trimmed
// standard output after recording the failure.
QString runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(5000)) {
        ADD_FAILURE() << "cannot start " << program.toStdString();
        return {};
    }
    // Closing stdin means a tool that reads its input sees end of file at once instead of waiting
    // for the test.
    process.closeWriteChannel();
    process.waitForFinished(30000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(' ').toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Both names are read once here, so the destructor puts back whatever was default when the guard
// was made.
DefaultDevicesGuard::DefaultDevicesGuard()
    : m_sink(runTool("pactl", {"get-default-sink"}))
    , m_source(runTool("pactl", {"get-default-source"})) {
}

DefaultDevicesGuard::~DefaultDevicesGuard() {
    runTool("pactl", {"set-default-sink", m_sink});
    runTool("pactl", {"set-default-source", m_source});
}

// pactl prints the new module's index, which is kept here. If loading failed the string is empty
// and the destructor skips the unload.
ExtraSink::ExtraSink(const QString& name, int channels)
    : m_module(runTool("pactl", {"load-module", "module-null-sink", "sink_name=" + name,
                                 "rate=48000", QStringLiteral("channels=%1").arg(channels)})) {
}

ExtraSink::~ExtraSink() {
    if (!m_module.isEmpty())
        runTool("pactl", {"unload-module", m_module});
}

TonePlayer::TonePlayer(const QString& sink, int frequency, int channels, const QString& server)
    : m_dir(std::make_unique<QTemporaryDir>())
    , m_process(std::make_unique<QProcess>()) {
    // The file lives in m_dir; m_dir is declared before m_process, so it is destroyed after the
    // player has been killed.
    const QString file = m_dir->filePath("tone.wav");
    // sox synthesizes 60 s of sine at 48 kHz and half amplitude, with the requested channel count.
    runTool("sox", {"-n", "-r", "48000", "-c", QString::number(channels), file, "synth", "60",
                    "sine", QString::number(frequency), "vol", "0.5"});
    // A player with a short buffer runs dry whenever a loaded machine is late
    // to refill it, and the tone it plays has gaps: the capture would record
    // them faithfully and fail the frequency checks.
    QStringList arguments{"--latency-msec=250", "-d", sink, file};
    // The server option goes first so it precedes the positional sink and file arguments.
    if (!server.isEmpty())
        arguments.prepend("--server=" + server);
    m_process->start("paplay", arguments);
    if (!m_process->waitForStarted(5000))
        ADD_FAILURE() << "cannot start paplay";
}

TonePlayer::~TonePlayer() {
    m_process->kill();
    m_process->waitForFinished(5000);
}

namespace {

/// A loopback TCP port nobody holds now, for a server to take a moment later.
quint16 freeLoopbackPort() {
    // Binding to port 0 makes the kernel pick a free port, which getsockname then reads back. The
    // socket is closed so the server can bind the port; 0 is returned if binding failed.
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(probe);
    return port;
}

} // namespace

PrivateServer::PrivateServer(Setup setup)
    : m_setup(setup)
    , m_dir(std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/penlow-pa-XXXXXX"))) {
    // Only a refusing server needs a port; the other setups listen on a unix socket in m_dir.
    if (m_setup == Setup::refusingClients)
        m_port = freeLoopbackPort();
}

PrivateServer::~PrivateServer() {
    kill();
}

QString PrivateServer::address() const {
    if (m_setup == Setup::refusingClients)
        return QStringLiteral("tcp:127.0.0.1:%1").arg(m_port);
    // The same socket path that script() tells the unix protocol module to listen on.
    return "unix:" + m_dir->filePath("native");
}

QString PrivateServer::script() const {
    // Any local client is let in at the test's own socket.
    const QString openSocket = QStringLiteral("load-module module-native-protocol-unix "
                                              "auth-anonymous=1 auth-cookie-enabled=0 socket=%1\n")
                                   .arg(m_dir->filePath("native"));
    switch (m_setup) {
    // "mic" is a remapped source over mic_feed's monitor, so the default input is a source of its
    // own rather than a monitor.
    case Setup::callDevices:
        return openSocket +
               QStringLiteral("load-module module-null-sink sink_name=speaker rate=48000 "
                              "channels=2\n"
                              "load-module module-null-sink sink_name=mic_feed rate=48000 "
                              "channels=1\n"
                              "load-module module-remap-source master=mic_feed.monitor "
                              "source_name=mic channels=1\n"
                              "set-default-sink speaker\nset-default-source mic\n");
    case Setup::microphoneOnly:
        return openSocket +
               QStringLiteral("load-module module-sine-source source_name=mic rate=48000\n"
                              "set-default-source mic\n");
    // No unix socket module is loaded here, so address() gives the TCP endpoint instead.
    case Setup::refusingClients:
        // Over TCP no peer credentials vouch for a client, so only the
        // server's own cookie, which no client here holds, lets one in.
        return QStringLiteral("load-module module-native-protocol-tcp auth-anonymous=0 "
                              "auth-cookie-enabled=1 listen=127.0.0.1 port=%1\n"
                              "load-module module-null-sink sink_name=speaker\n")
            .arg(m_port);
    }
    // Reached only for a value outside the enumerators.
    return {};
}

bool PrivateServer::start() {
    // Killing first lets start() be called again after a crash test without leaving an old server
    // running.
    kill();
    const QString script = m_dir->filePath("server.pa");
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(this->script().toUtf8());
    file.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Pointing every path into m_dir keeps this server's sockets, state and cookie apart from the
    // shared server.
    environment.insert("XDG_RUNTIME_DIR", m_dir->path());
    environment.insert("PULSE_RUNTIME_PATH", m_dir->filePath("runtime"));
    environment.insert("PULSE_STATE_PATH", m_dir->filePath("state"));
    environment.insert("PULSE_COOKIE", m_dir->filePath("cookie"));
    // Dropping PULSE_SERVER means nothing inherited points the new server at the shared one.
    environment.remove("PULSE_SERVER");
    // The shared test server already holds the sound server's bus name on the
    // session bus; a second server that tries to take it refuses to start.
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment);
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start("pulseaudio",
                     // A server a crashed test leaves behind ends by itself.
                     {"-n", "--daemonize=no", "--file=" + script, "--exit-idle-time=20",
                      "--disallow-exit=yes", "--realtime=no", "--high-priority=yes",
                      "--use-pid-file=no", "--log-target=stderr", "--log-level=error"});
    if (!m_process->waitForStarted(5000))
        return false;
    // Up to 250 polls, each one a pactl run plus a 20 ms sleep: at least 5 s of sleeping before
    // giving up.
    for (int i = 0; i < 250; ++i) {
        QProcess info;
        info.start("pactl", {"--server=" + address(), "info"});
        info.waitForFinished(5000);
        const bool answered = info.exitStatus() == QProcess::NormalExit && info.exitCode() == 0;
        // A refusing server counts as up once it answers with a refusal; a connection that cannot
        // be made at all keeps the loop polling.
        if (m_setup == Setup::refusingClients &&
            info.readAllStandardError().contains("Access denied"))
            return true;
        if (answered && m_setup != Setup::callDevices)
            return true;
        if (answered) {
            // Readers on the stereo monitor and the mono mic, with output discarded. They are kept
            // in m_readers so kill() stops them, and start() returns without waiting for them to
            // run.
            for (const auto& [source, channels] :
                 {std::pair{"speaker.monitor", "2"}, std::pair{"mic", "1"}}) {
                auto reader = std::make_unique<QProcess>();
                reader->setStandardOutputFile(QProcess::nullDevice());
                reader->start("parec",
                              {"--server=" + address(), "--latency-msec=20", "--format=s16le",
                               "--rate=48000", QStringLiteral("--channels=%1").arg(channels), "-d",
                               source});
                m_readers.push_back(std::move(reader));
            }
            return true;
        }
        QThread::msleep(20);
    }
    return false;
}

void PrivateServer::kill() {
    // Readers are stopped before the server. Resetting m_process lets a second call, such as the
    // one in the destructor, return early.
    for (const auto& reader : m_readers) {
        reader->kill();
        reader->waitForFinished(5000);
    }
    m_readers.clear();
    if (!m_process)
        return;
    m_process->kill();
    m_process->waitForFinished(5000);
    m_process.reset();
}

int sourceOutputIndex(const QString& name, const QString& server) {
    QStringList arguments{"list", "source-outputs"};
    if (!server.isEmpty())
        arguments.prepend("--server=" + server);
    const QString listing = runTool("pactl", arguments);
    int index = -1;
    // Each "Source Output #N" header sets the current index, and a matching media.name line
    // returns it. Given "Source Output #42" followed by media.name = "t-killed", the result is 42;
    // the first match wins.
    static const QRegularExpression header(QStringLiteral("^Source Output #(\\d+)"));
    for (const QString& line : listing.split('\n')) {
        const auto match = header.match(line);
        if (match.hasMatch())
            index = match.captured(1).toInt();
        else if (line.trimmed() == QStringLiteral("media.name = \"%1\"").arg(name))
            return index;
    }
    return -1;
}

void killSourceOutput(int index) {
    // A separate connection is opened just for this request and closed when the function returns.
    PulseContext context(QStringLiteral("Corvane Penlow tests"));
    context.connect();
    PulseLock lock(context);
    pa_operation* operation = pa_context_kill_source_output(
        context.handle(), uint32_t(index),
        [](pa_context*, int, void* self) { static_cast<PulseContext*>(self)->signal(); }, &context);
    // On a null operation, ASSERT_NE records a fatal failure and returns from this void function.
    ASSERT_NE(operation, nullptr);
    // The callback signals the context, and this loop waits until the kill request is no longer
    // running.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        context.wait();
    pa_operation_unref(operation);
}

double dominantFrequency(const std::vector<float>& samples, int rate) {
    if (samples.size() < 2)
        return 0;
    std::size_t crossings = 0;
    std::size_t first = 0, last = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        // A sign change counts as a crossing, and a sample of exactly 0 counts as non-negative.
        if ((samples[i - 1] < 0) != (samples[i] < 0)) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    // Fewer than three crossings give less than one full period between first and last, and the
    // result is 0.
    if (crossings < 3)
        return 0;
    // Two crossings per period, measured between the first and the last.
    return double(crossings - 1) / 2.0 / (double(last - first) / rate);
}

namespace {
std::vector<double> windowFrequencies(const std::vector<float>& samples, int rate) {
    std::vector<double> result;
    // At 48000 Hz each window is 4800 samples. A trailing partial window is dropped, and input
    // shorter than one window gives no windows.
    const std::size_t window = std::size_t(rate) / 10;
    for (std::size_t i = 0; i + window <= samples.size(); i += window)
        result.push_back(dominantFrequency(
            {samples.begin() + std::ptrdiff_t(i), samples.begin() + std::ptrdiff_t(i + window)},
            rate));
    return result;
}
} // namespace

std::string frequencyProfile(const std::vector<float>& samples, int rate) {
    std::string text;
    for (double frequency : windowFrequencies(samples, rate))
        text += std::to_string(int(std::lround(frequency))) + " ";
    return text;
}

double medianFrequency(const std::vector<float>& samples, int rate) {
    auto frequencies = windowFrequencies(samples, rate);
    if (frequencies.empty())
        return 0;
    // nth_element moves the middle value into place without a full sort. For an even count this
    // takes the upper middle: with 4 windows, index 2.
    std::nth_element(frequencies.begin(), frequencies.begin() + frequencies.size() / 2,
                     frequencies.end());
    return frequencies[frequencies.size() / 2];
}

double rms(const std::vector<float>& samples) {
    if (samples.empty())
        return 0;
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return std::sqrt(sum / samples.size());
}

std::vector<float> decodeAdts(const QByteArray& adts) {
    QTemporaryDir dir;
    const QString input = dir.filePath("in.aac");
    {
        QFile file(input);
        file.open(QIODevice::WriteOnly);
        file.write(adts);
    }
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg",
                 {"-v", "error", "-f", "aac", "-i", input, "-f", "f32le", "-ac", "1", "pipe:1"});
    ffmpeg.waitForFinished(30000);
    const QByteArray raw = ffmpeg.readAllStandardOutput();
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    // Integer division drops any trailing bytes that do not make a whole float.
    std::vector<float> samples(std::size_t(raw.size()) / sizeof(float));
    std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
    return samples;
}

double RecordingSpan::inner() const {
    // Time surely covered by the recording: from the start call's return to the stop call's
    // beginning.
    return std::chrono::duration<double>(stopping - started).count();
}

double RecordingSpan::outer() const {
    // The longest the recording can be: from asking to start until the stop returned.
    return std::chrono::duration<double>(stopped - starting).count();
}

::testing::AssertionResult recordedWithin(double recorded, const RecordingSpan& span,
                                          double lossBound, double extraBound) {
    // With inner 0.5 s, outer 0.56 s, lossBound 0.128 and extraBound 0.064, accepted values run
    // from 0.372 s to 0.624 s inclusive.
    auto verdict = recorded >= span.inner() - lossBound && recorded <= span.outer() + extraBound
                       ? ::testing::AssertionSuccess()
                       : ::testing::AssertionFailure();
    return verdict << "recorded " << recorded << " s; the recording spanned at least "
                   << span.inner() << " s (" << lossBound << " s may be missing) and at most "
                   << span.outer() << " s (" << extraBound << " s may come on top)";
}

} // namespace penlow::test
