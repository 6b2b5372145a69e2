#pragma once

#include <QByteArray>

#include <vector>

namespace halvoren::test {

// The left channel of interleaved 16-bit stereo, as samples in -1..1.
std::vector<double> leftChannel(const QByteArray& s16Stereo);
// The frequency of the strongest bin of the (Hann-windowed) spectrum of the last power-of-two
// samples, in Hz.
double peakFrequencyHz(const std::vector<double>& samples, double sampleRate);
// Root mean square of the samples.
double rms(const std::vector<double>& samples);

}  // namespace halvoren::test
