// Encodes minutes of 48 kHz stereo float the way a call's channel is encoded
// (resampler, AAC-LC encoder with ADTS framing, 10 s segmenter) and, in the
// same run, with the ffmpeg command line on the same input; prints the CPU
// seconds each spends per second of audio, their ratio, and peak memory.
//
//   penlow_bench_encode [minutes=5] [rounds=3]

#include "capture/encoding/aac_encoder.h"
#include "capture/encoding/audio_input_buffer.h"
#include "capture/encoding/pcm_resampler.h"
#include "capture/encoding/segmenter.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Writes a synthetic speech-like raw float fixture to a temporary folder, then times two encoders
// on it. One is the in-process chain of resampler, AAC encoder and segmenter, measured by the CPU
// this process spends. The other is a spawned ffmpeg, measured by the child's own CPU usage as
// reported by wait4. Each round runs both, and the cheapest round of each is kept. The report
// gives CPU seconds per second of audio and the ratio between the two, and says whether the joined
// segments equal ffmpeg's output byte for byte.
extern char** environ;

namespace {

constexpr int rate = 48000;
constexpr int channels = 2;
constexpr int blockFrames = 960; // 20 ms, as the audio server delivers

// Adds user and system time. The microsecond fields are summed before dividing, so a sum above one
// million still comes out right: 0.6 s plus 0.7 s gives 1.3 s.
double cpuSeconds(const rusage& usage) {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU used so far by the whole process. encodeOurs subtracts two readings, so its figure covers
// every thread of the process during that span.
double selfCPU() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuSeconds(usage);
}

// Speech-like input: two voices with a slow envelope, some noise, pauses.
void writeFixture(const std::string& path, double seconds) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::perror(path.c_str());
        std::exit(1);
    }
    // Fixed seed, so every run writes the same samples.
    uint32_t noise = 0x2545F491;
    std::vector<float> block(size_t(blockFrames * channels));
    // For the default 5 minutes this is 300 s × 48000 = 14,400,000 frames of two floats each,
    // about 115 MB on disk.
    const auto frames = size_t(seconds * rate);
    for (size_t first = 0; first < frames; first += blockFrames) {
        // The last block is shorter when the frame count is not a multiple of 960.
        const size_t count = std::min<size_t>(blockFrames, frames - first);
        for (size_t i = 0; i < count; ++i) {
            const double t = double(first + i) / rate;
            // The negative half of a 0.37 Hz sine is clipped to zero, giving about 1.35 s of sound
            // followed by about 1.35 s of silence; these are the pauses.
            const double envelope = std::max(0.0, std::sin(2 * M_PI * 0.37 * t));
            for (int c = 0; c < channels; ++c) {
                // Linear congruential step that wraps modulo 2^32 through unsigned overflow. It
                // advances once per sample of each channel.
                noise = noise * 1664525u + 1013904223u;
                const double voice = std::sin(2 * M_PI * (c ? 220 : 180) * t) * 0.5 +
                                     std::sin(2 * M_PI * (c ? 1330 : 910) * t) * 0.2;
                // The signed reading of the state is scaled into [-1, 1), so the noise stays
                // within ±0.005. The loudest sample is about 0.4 × 0.7 + 0.005 = 0.285.
                block[i * channels + size_t(c)] =
                    float(0.4 * envelope * voice + 0.005 * (int32_t(noise) / 2147483648.0));
            }
        }
        // Writes only the filled part of the block: count frames of interleaved channels.
        std::fwrite(block.data(), sizeof(float), count * channels, file);
    }
    std::fclose(file);
}

// Outcome of one encode. The joined stream is kept so the two encoders' outputs can be compared
// byte for byte; segments is only counted for the in-process chain.
struct Result {
    double cpu = 0;
    qint64 bytes = 0;
    int segments = 0;
    QByteArray stream;
};

// Our road, reading the input file in capture-sized blocks.
Result encodeOurs(const std::string& path) {
    // Read before the file is opened, so reading the input counts as part of the cost.
    const double before = selfCPU();
    FILE* file = std::fopen(path.c_str(), "rb");
    penlow::PCMResampler resampler;
    penlow::AACEncoder encoder;
    penlow::Segmenter segmenter(penlow::AudioChannel::remote, 10.0);
    Result result;
    const auto take = [&](const std::vector<QByteArray>& packets, double elapsed) {
        for (const QByteArray& packet : packets)
            for (const auto& segment : segmenter.append(packet, elapsed)) {
                result.stream += segment.bytes();
                ++result.segments;
            }
    };
    std::vector<float> block(size_t(blockFrames * channels));
    size_t frames = 0;
    for (;;) {
        // The element size is one whole frame, so count is in frames, and a trailing partial frame
        // is never read.
        const size_t count = std::fread(block.data(), sizeof(float) * channels, blockFrames, file);
        if (count == 0)
            break;
        const auto samples = resampler.convert(
            penlow::AudioInputBuffer{block.data(), qsizetype(count), rate, channels, {}});
        // elapsed is the position of the block's first frame. The second block, with frames at
        // 960, is stamped 0.02 s.
        take(encoder.append(samples), double(frames) / rate);
        frames += count;
    }
    std::fclose(file);
    // Each stage is drained into the next before that next stage is itself finished: resampler
    // into encoder, encoder into segmenter, then the segmenter's last segment.
    take(encoder.append(resampler.finish()), double(frames) / rate);
    take(encoder.finish(), double(frames) / rate);
    if (auto last = segmenter.finish()) {
        result.stream += last->bytes();
        ++result.segments;
    }
    result.cpu = selfCPU() - before;
    result.bytes = result.stream.size();
    return result;
}

// The yardstick: the ffmpeg command line on the same file, same settings.
Result encodeFFmpeg(const std::string& input, const std::string& output, long* peakKiB) {
    // Takes the fixture's layout and rate as input and writes mono 16 kHz AAC at 32 kbit/s in
    // ADTS. -y overwrites the previous round's file.
    std::vector<std::string> arguments{
        "ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error", "-f", "f32le", "-ar",
        "48000", "-ac", "2", "-i", input, "-ac", "1", "-ar", "16000",
        // ffmpeg's own down-mix scaled to the plain average we make.
        "-rmvol", "0.7071067811865476", "-c:a", "aac", "-b:a", "32k", "-f", "adts", output};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp looks ffmpeg up on PATH, and the child inherits this process's environment.
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start ffmpeg\n");
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the child's own resource usage, so its CPU time and peak memory are measured
    // apart from this process.
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        std::exit(1);
    }
    *peakKiB = usage.ru_maxrss;
    Result result;
    result.cpu = cpuSeconds(usage);
    // If the output cannot be opened, the stream stays empty and bytes is 0.
    if (FILE* file = std::fopen(output.c_str(), "rb")) {
        char chunk[65536];
        while (const size_t n = std::fread(chunk, 1, sizeof chunk, file))
            result.stream.append(chunk, qsizetype(n));
        std::fclose(file);
    }
    result.bytes = result.stream.size();
    return result;
}

} // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // The negated comparison also refuses NaN. atof gives 0 for text that is not a number, so such
    // text is refused as well.
    if (!(minutes > 0)) {
        std::fprintf(stderr, "usage: %s [minutes=5] [rounds=3]\n", argv[0]);
        return 2;
    }
    QTemporaryDir dir;
    const std::string input = dir.filePath("in.raw").toStdString();
    const std::string output = dir.filePath("out.aac").toStdString();
    const double audioSeconds = minutes * 60;
    writeFixture(input, audioSeconds);

    // The best of several rounds of each, alternating, so that a busy moment
    // of a shared machine does not decide the figure.
    Result ours, theirs;
    // Starts far above any real figure, so the first round's results always replace these.
    ours.cpu = theirs.cpu = 1e300;
    long ffmpegPeak = 0;
    for (int round = 0; round < rounds; ++round) {
        const Result a = encodeOurs(input);
        if (a.cpu < ours.cpu)
            ours = a;
        long peak = 0;
        const Result b = encodeFFmpeg(input, output, &peak);
        if (b.cpu < theirs.cpu)
            theirs = b;
        // Keeps the largest peak of any round, while the CPU kept is the smallest.
        ffmpegPeak = std::max(ffmpegPeak, peak);
    }
    rusage self{};
    // This process's own peak covers the whole run, including writing the fixture and every round.
    getrusage(RUSAGE_SELF, &self);

    std::printf("audio: %.0f s of 48 kHz stereo float, best of %d rounds\n", audioSeconds, rounds);
    std::printf("ours:   %.6f CPU s per audio s (%.3f CPU s, %lld bytes in %d segments)\n",
                ours.cpu / audioSeconds, ours.cpu, static_cast<long long>(ours.bytes),
                ours.segments);
    std::printf("ffmpeg: %.6f CPU s per audio s (%.3f CPU s, %lld bytes)\n",
                theirs.cpu / audioSeconds, theirs.cpu, static_cast<long long>(theirs.bytes));
    std::printf("ratio ours/ffmpeg: %.3f (goal <= 1.0)\n", ours.cpu / theirs.cpu);
    std::printf("peak RSS: ours %.1f MiB, ffmpeg %.1f MiB\n", self.ru_maxrss / 1024.0,
                ffmpegPeak / 1024.0);
    // Compares the streams from the cheapest round of each encoder.
    std::printf("segments joined are byte-identical to ffmpeg's stream: %s\n",
                ours.stream == theirs.stream ? "yes" : "NO");
    return 0;
}
