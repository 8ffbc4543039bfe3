#include "capture/encoding/segmenter.h"

#include <QtGlobal>

#include <cmath>
#include <utility>

namespace penlow {

Segmenter::Segmenter(AudioChannel channel, double duration)
    : m_channel(channel)
    , m_duration(duration)
    , m_boundary(duration) {
    if (!(duration > 0) || !std::isfinite(duration))
        qFatal("Segmenter needs a positive, finite duration");
}

std::vector<AudioSegment> Segmenter::append(const QByteArray& packet, double elapsed) {
    auto result = cutIfDue(elapsed);
    m_data.append(packet);
    return result;
}

std::vector<AudioSegment> Segmenter::advance(double elapsed) {
    return cutIfDue(elapsed);
}

std::optional<AudioSegment> Segmenter::finish() {
    if (m_data.isEmpty())
        return std::nullopt;
    return AudioSegment(m_channel, m_nextSequence++, QUuid::createUuid(),
                        std::exchange(m_data, {}));
}

std::vector<AudioSegment> Segmenter::cutIfDue(double elapsed) {
    if (!(m_boundary <= elapsed))
        return {};
    // Segments stay aligned to multiples of the duration however far time
    // jumped: a gap spends no sequence numbers and makes no empty segment.
    m_boundary = m_duration * (std::floor(elapsed / m_duration) + 1);
    if (auto segment = finish())
        return {std::move(*segment)};
    return {};
}

} // namespace penlow
