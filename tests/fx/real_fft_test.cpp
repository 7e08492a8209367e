// The real FFT layer against a plain DFT in double precision: unscaled forward
// bins for odd and even sizes, the inverse scaled by the size, instances used
// from several threads at once, and the refused sizes.
#include "quiravo-fx/src/real_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace quiravo::fx::real_fft {
namespace {

// Reference DFT summed directly in double precision, giving the same n / 2 + 1 bins that
// RealFft::bins() reports, so any error larger than the tolerance belongs to RealFft.
std::vector<std::complex<double>> plain_dft(const std::vector<float>& x) {
  const std::size_t n = x.size();
  std::vector<std::complex<double>> out(n / 2 + 1);
  for (std::size_t k = 0; k < out.size(); ++k) {
    for (std::size_t t = 0; t < n; ++t) {
      // Reducing k * t modulo n keeps the angle within one turn before scaling. For example, n =
      // 7, k = 3, t = 5 gives 15 % 7 = 1 and a phase of -2π/7. At n = 4096, k * t reaches about
      // 8.4 million, and the reduction keeps cos and sin accurate there.
      const double phase = -2.0 * std::numbers::pi * static_cast<double>(k * t % n) / static_cast<double>(n);
      out[k] += static_cast<double>(x[t]) * std::complex<double>(std::cos(phase), std::sin(phase));
    }
  }
  return out;
}

// Seeded generator, so each size gets the same uniform values in [-1, 1) on every run.
std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float& v : x) v = dist(rng);
  return x;
}

TEST(RealFft, ForwardMatchesAPlainDftAndInverseRestoresScaledInput) {
  // Covers the smallest accepted size, an odd size, a non-power-of-two size and powers of two.
  for (std::size_t n : {2u, 7u, 64u, 1000u, 4096u}) {
    auto created = RealFft::create(n);
    ASSERT_TRUE(created.ok()) << n;
    RealFft& fft = **created;
    ASSERT_EQ(fft.bins(), n / 2 + 1);
    const std::vector<float> x = noise(n, static_cast<unsigned>(n));
    std::copy(x.begin(), x.end(), fft.input().begin());
    fft.forward();
    EXPECT_EQ(std::vector<float>(fft.input().begin(), fft.input().end()), x) << "forward kept its input";
    const auto expected = plain_dft(x);
    // Each bin sums n float products, so rounding grows with n. At 4096 the bound is about 0.04.
    const double tolerance = 1e-5 * static_cast<double>(n);
    for (std::size_t k = 0; k < expected.size(); ++k) {
      EXPECT_NEAR(fft.spectrum()[k].real(), expected[k].real(), tolerance) << n << " bin " << k;
      EXPECT_NEAR(fft.spectrum()[k].imag(), expected[k].imag(), tolerance) << n << " bin " << k;
    }
    // The inverse is unscaled: the round trip returns n times the input, so at n = 64 a sample of
    // 0.5 comes back as 32.
    fft.inverse();
    for (std::size_t t = 0; t < n; ++t) {
      EXPECT_NEAR(fft.input()[t], x[t] * static_cast<float>(n), tolerance) << n << " sample " << t;
    }
  }
}

TEST(RealFft, SeparateInstancesRunOnSeveralThreads) {
  const std::vector<float> x = noise(4096, 9);
  const auto expected = plain_dft(x);
  std::vector<std::thread> threads;
  std::vector<double> worst(4, 0.0);
  for (std::size_t i = 0; i < worst.size(); ++i) {
    // Each thread writes only its own worst[i] slot. A failed create records 1e9 so the check
    // after the join fails.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        auto fft = RealFft::create(4096);
        if (!fft.ok()) {
          worst[i] = 1e9;
          return;
        }
        std::copy(x.begin(), x.end(), (*fft)->input().begin());
        (*fft)->forward();
        for (std::size_t k = 0; k < expected.size(); ++k) {
          worst[i] = std::max(worst[i], std::abs(std::complex<double>((*fft)->spectrum()[k]) - expected[k]));
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // The bound sits just above the 4096-point tolerance of about 0.04 used in the first test.
  for (double w : worst) EXPECT_LT(w, 0.05);
}

TEST(RealFft, RefusesSizesBelowTwo) {
  for (std::size_t n : {0u, 1u}) {
    auto fft = RealFft::create(n);
    ASSERT_FALSE(fft.ok());
    EXPECT_EQ(fft.error().message, "FFT size must be at least 2");
  }
}

}  // namespace
}  // namespace quiravo::fx::real_fft
