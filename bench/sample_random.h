// Random numbers of the sample generator: xoshiro256** from a seed, and the
// few derived draws the samples need, in plain arithmetic, so that a seed
// gives the same samples with every compiler and C library.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qwk::sample {

// xoshiro256** seeded through splitmix64: the same numbers on every machine.
class Random {
 public:
  explicit Random(std::uint64_t seed) {
    for (std::uint64_t& word : state_) {
      seed += 0x9E3779B97F4A7C15ull;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      word = z ^ (z >> 31);
    }
  }

  std::uint64_t Next() {
    const std::uint64_t result = Rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = Rotl(state_[3], 45);
    return result;
  }
  // 0 to n - 1, for n > 0.
  std::uint64_t Below(std::uint64_t n) { return Next() % n; }
  int Int(int n) { return static_cast<int>(Below(static_cast<std::uint64_t>(n))); }
  // From 0 up to, not including, 1.
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  bool Chance(double p) { return Unit() < p; }
  // 0 to n - 1, small ones far more often: n times the square of a uniform.
  int Skewed(int n) {
    const double u = Unit();
    return std::min(n - 1, static_cast<int>(u * u * n));
  }
  // Close to a standard normal number: twelve uniform ones, less 6.
  double Normal() {
    double sum = -6;
    for (int i = 0; i < 12; ++i) sum += Unit();
    return sum;
  }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[Below(items.size())];
  }

 private:
  static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::array<std::uint64_t, 4> state_{};
};

// e to the power x by range reduction and a Taylor polynomial, in plain
// arithmetic, so that sizes do not depend on the C library.
inline double Exp(double x) {
  constexpr double kLn2 = 0.6931471805599453;
  const int k = static_cast<int>(x / kLn2 + (x >= 0 ? 0.5 : -0.5));
  const double r = x - k * kLn2;
  double term = 1;
  double sum = 1;
  for (int i = 1; i <= 18; ++i) {
    term *= r / i;
    sum += term;
  }
  return std::ldexp(sum, k);  // exact: a power of two
}

}  // namespace qwk::sample
