/*
 * Computes each block's root-mean-square level and latches once one block reaches the floor; the
 * warning combines that latch with a fixed 30-second mark.
 */
#include "capture/encoding/silence_meter.h"

#include <cmath>

namespace penlow {

SilenceMeter::SilenceMeter(float floor)
    : m_floor(floor) {
}

void SilenceMeter::observe(std::span<const float> samples) {
    // Once something has been heard, later blocks are skipped without summing.
    if (samples.empty() || m_heardSound)
        return;
    double sum = 0;
    for (float sample : samples)
        sum += double(sample * sample);
    // Example: samples {0.1, -0.1} give a sum of 0.02, a mean of 0.01 and an RMS of 0.1, which
    // counts as heard with a floor of 0.1.
    const double rms = std::sqrt(sum / double(samples.size()));
    if (rms >= double(m_floor))
        m_heardSound = true;
}

bool SilenceMeter::warning(double elapsed) const {
    return elapsed >= 30.0 && !m_heardSound;
}

QString SilenceMeter::warning() {
    return QStringLiteral("Not hearing the call — is the call's audio playing on this computer?");
}

} // namespace penlow
