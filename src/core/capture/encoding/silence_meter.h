#pragma once

#include <QString>

#include <span>

namespace penlow {

/// Decides whether anything audible has come in yet. Latches: once a block at
/// or above the floor has been heard, it never reports silence again.
class SilenceMeter {
public:
    /// `floor` is the RMS level at or above which a block counts as heard.
    explicit SilenceMeter(float floor);

    /// Feeds one block of samples; an empty block changes nothing.
    void observe(std::span<const float> samples);
    /// True from 30 s into a call in which nothing has been heard yet.
    bool warning(double elapsed) const;
    /// The text shown while the meter reports silence.
    static QString warning();

    float floor() const { return m_floor; }
    bool heardSound() const { return m_heardSound; }

private:
    float m_floor;
    bool m_heardSound = false;
};

} // namespace penlow
