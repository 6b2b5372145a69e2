/*
 * Turns captured 16-bit stereo into numbers a test can compare: the left channel as doubles, and
 * from such samples the strongest frequency or the level. peakFrequencyHz windows the tail of the
 * samples, transforms it in place with fft and scans the result for the largest magnitude.
 */
#include "support/tone_analysis.h"

#include <cmath>
#include <complex>
#include <cstring>

namespace halvoren::test {

namespace {
// Iterative radix-2 transform; the size must be a power of two. The first loop puts the elements
// in bit-reversed order, which lets the second merge blocks of 2, 4, 8 and so on in place.
void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2 * M_PI / double(len);
    const std::complex<double> wlen(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= wlen;
      }
    }
  }
}
}  // namespace

std::vector<double> leftChannel(const QByteArray& s16Stereo) {
  // Four bytes make one stereo frame; an incomplete frame at the end is dropped.
  std::vector<double> out(size_t(s16Stereo.size() / 4));
  for (size_t i = 0; i < out.size(); ++i) {
    qint16 v = 0;
    std::memcpy(&v, s16Stereo.constData() + i * 4, 2);
    out[i] = v / 32768.0;
  }
  return out;
}

double peakFrequencyHz(const std::vector<double>& samples, double sampleRate) {
  size_t n = 1;
  while (n * 2 <= samples.size()) n *= 2;
  if (n < 2) return 0;
  std::vector<std::complex<double>> a(n);
  const size_t start = samples.size() - n;
  for (size_t i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1));
    a[i] = samples[start + i] * hann;
  }
  fft(a);
  // Bin 0 is the constant offset and is skipped; bins from n/2 up mirror the lower ones for real
  // input. With 48000 samples at 48000 Hz, n is 32768 and bins lie about 1.46 Hz apart.
  size_t best = 1;
  for (size_t k = 1; k < n / 2; ++k)
    if (std::abs(a[k]) > std::abs(a[best])) best = k;
  return double(best) * sampleRate / double(n);
}

double rms(const std::vector<double>& samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (double s : samples) sum += s * s;
  return std::sqrt(sum / double(samples.size()));
}

}  // namespace halvoren::test
