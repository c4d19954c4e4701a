// The chain's own elementary functions: the error against a reference of
// higher precision over the arguments the chain gives them and beyond, the
// values that must be exact, the arguments outside the finite domain, and
// the same bits on every build.
//
// The error sweep needs a reference far more precise than a double: glibc's
// long double (x87, 64-bit significand) functions, whose own error is a few
// units of 2^−64, a thousandth of a double's ulp. It runs where that exists;
// KAVRIMOT_ELEMENTARY_SWEEP=N multiplies its arguments by N for a longer run.
#include "kernels/elementary.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace kavrimot {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A small deterministic generator, the same on every build.
class numbers {
 public:
  explicit numbers(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    uint64_t z = state_;
    z = (z ^ (z >> 33)) * 0xff51afd7ed558ccdull;
    return z ^ (z >> 33);
  }
  // Uniform in [lo, hi).
  double uniform(double lo, double hi) { return lo + (hi - lo) * (static_cast<double>(next() >> 11) * 0x1p-53); }
  // Spread evenly over the exponents: 2^u for u uniform in [lo, hi), either sign if asked.
  double logUniform(double lo, double hi) {
    const double u = uniform(lo, hi);
    const double whole = std::floor(u);
    // 2^whole·(1 + fraction): not exactly 2^u, but evenly spread in each binade.
    return std::ldexp(1.0 + (u - whole), static_cast<int>(whole));
  }

 private:
  uint64_t state_;
};

uint64_t bitsOf(double x) { return std::bit_cast<uint64_t>(x); }

#if defined(__GLIBC__) && LDBL_MANT_DIG == 64
#define KAVRIMOT_LONG_DOUBLE_REFERENCE 1

// |got − want| in units of the last place of the double nearest want.
long double ulpsOff(double got, long double want) {
  if (std::isnan(want)) return std::isnan(got) ? 0 : INFINITY;
  if (std::fabs(want) >= 0x1p1024L - 0x1p970L) want = std::copysign(INFINITY, want);  // rounds to ±∞
  if (std::isinf(want) || std::isinf(got)) return static_cast<long double>(got) == want ? 0 : INFINITY;
  int exponent;
  std::frexp(want, &exponent);  // want = f·2^exponent, f in [0.5, 1)
  const long double ulp = std::ldexp(1.0L, std::max(exponent - 53, -1074));
  return std::fabs(static_cast<long double>(got) - want) / ulp;
}

struct sweep {
  const char* name;
  double (*ours)(double);
  long double (*reference)(long double);
  double (*argument)(numbers&);
  int count;  // arguments per run
  // The functions are built to stay within about 0.51 ulp; a bound of 0.6
  // catches a lost low part (which costs half an ulp) long before 1 ulp.
  // Results in the subnormal range are rounded twice: within 0.75 ulp.
  long double bound = 0.6L;
};

long double referenceExp(long double x) { return expl(x); }
long double referenceExp10(long double x) { return exp10l(x); }
long double referenceLog(long double x) { return logl(x); }
long double referenceLog10(long double x) { return log10l(x); }
long double referenceTanh(long double x) { return tanhl(x); }
long double referenceSin(long double x) { return sinl(x); }
long double referenceCos(long double x) { return cosl(x); }

// Near a multiple of π/2: k·π/2 rounded, moved by up to a million ulps.
double nearQuarterTurn(numbers& r) {
  const double turn = std::ldexp(static_cast<double>(r.next() % 4096), 0) * 1.5707963267948966;
  return std::nextafter(turn, r.next() & 1 ? 0.0 : inf) + (static_cast<double>(r.next() % 2000000) - 1e6) * 0x1p-52 * turn;
}

int sweepScale() {
  const char* value = std::getenv("KAVRIMOT_ELEMENTARY_SWEEP");
  return value ? std::max(1, std::atoi(value)) : 1;
}

// The ranges: what the chain gives each function, then the whole domain.
const sweep sweeps[] = {
    // exp: the time constants' −1/(τ·rate) and the smoothing kernel's −m²/4.5
    {"exp chain", expOf, referenceExp, [](numbers& r) { return r.uniform(-4.0, 0.0); }, 1000000},
    {"exp small", expOf, referenceExp, [](numbers& r) { return (r.next() & 1 ? -1 : 1) * r.logUniform(-60, -2); }, 300000},
    {"exp all", expOf, referenceExp, [](numbers& r) { return r.uniform(-708.39, 709.8); }, 1000000},
    {"exp subnormal", expOf, referenceExp, [](numbers& r) { return r.uniform(-745.2, -708.39); }, 200000, 1.0},
    // 10^y: the compressor's gain for y in [−14, 0], the constants
    {"exp10 chain", exp10Of, referenceExp10, [](numbers& r) { return r.uniform(-14.0, 0.0); }, 1000000},
    {"exp10 all", exp10Of, referenceExp10, [](numbers& r) { return r.uniform(-307.65, 308.3); }, 1000000},
    {"exp10 subnormal", exp10Of, referenceExp10, [](numbers& r) { return r.uniform(-323.7, -307.65); }, 200000, 1.0},
    // ln: the noise strength's frequency ratios
    {"log chain", logOf, referenceLog, [](numbers& r) { return r.uniform(1.0, 100.0); }, 500000},
    {"log near 1", logOf, referenceLog, [](numbers& r) { return 1.0 + (r.next() & 1 ? -0.5 : 1) * r.logUniform(-60, -4); },
     500000},
    {"log all", logOf, referenceLog, [](numbers& r) { return std::bit_cast<double>(r.next() % 0x7ff0000000000000ull); },
     1000000},
    // log10: the compressor's envelope, 1e−12 up to the largest float
    {"log10 chain", log10Of, referenceLog10, [](numbers& r) { return r.logUniform(-40, 128); }, 1000000},
    {"log10 near 1", log10Of, referenceLog10,
     [](numbers& r) { return 1.0 + (r.next() & 1 ? -0.5 : 1) * r.logUniform(-60, -4); }, 500000},
    {"log10 all", log10Of, referenceLog10,
     [](numbers& r) { return std::bit_cast<double>(r.next() % 0x7ff0000000000000ull); }, 1000000},
    // tanh: the saturation's 1.3·v for float samples v, mostly below 2 in magnitude
    {"tanh chain", tanhOf, referenceTanh, [](numbers& r) { return 1.3 * static_cast<float>(r.uniform(-2.5, 2.5)); },
     2000000},
    {"tanh all", tanhOf, referenceTanh, [](numbers& r) { return (r.next() & 1 ? -1 : 1) * r.logUniform(-40, 5); },
     2000000},
    // sin and cos: the transforms' and windows' angles below 2π, the burst
    // filter's up to 40, then everything up to 2^20
    {"sin chain", sinOf, referenceSin, [](numbers& r) { return r.uniform(-1.0, 40.0); }, 1000000},
    {"sin near kπ/2", sinOf, referenceSin, nearQuarterTurn, 300000},
    {"sin all", sinOf, referenceSin, [](numbers& r) { return (r.next() & 1 ? -1 : 1) * r.logUniform(-30, 20); }, 1000000},
    {"cos chain", cosOf, referenceCos, [](numbers& r) { return r.uniform(-1.0, 40.0); }, 1000000},
    {"cos near kπ/2", cosOf, referenceCos, nearQuarterTurn, 300000},
    {"cos all", cosOf, referenceCos, [](numbers& r) { return (r.next() & 1 ? -1 : 1) * r.logUniform(-30, 20); }, 1000000},
};

TEST(elementary, withinHalfAnUlpAndALittleOfTheReference) {
  const int scale = sweepScale();
  for (const sweep& s : sweeps) {
    numbers random(bitsOf(s.count) ^ std::hash<std::string>{}(s.name));
    long double worst = 0;
    double worstAt = 0;
    const int64_t count = static_cast<int64_t>(s.count) * scale;
    for (int64_t i = 0; i < count; ++i) {
      const double x = s.argument(random);
      const long double error = ulpsOff(s.ours(x), s.reference(x));
      if (error > worst) {
        worst = error;
        worstAt = x;
      }
    }
    std::printf("%-13s %9lld arguments: at most %.4Lf ulp (at %a)\n", s.name, static_cast<long long>(count), worst,
                worstAt);
    EXPECT_LE(worst, s.bound) << s.name << " at " << std::hexfloat << worstAt;
  }
}
#endif

TEST(elementary, exactValues) {
  EXPECT_EQ(bitsOf(expOf(0.0)), bitsOf(1.0));
  EXPECT_EQ(bitsOf(expOf(-0.0)), bitsOf(1.0));
  double power = 1.0;
  for (int n = 0; n <= 22; ++n) {  // 10^22 is the last power of ten a double holds exactly
    EXPECT_EQ(exp10Of(n), power) << n;
    EXPECT_EQ(exp10Of(-n), 1.0 / power) << n;  // 1/10^n is correctly rounded, and so must 10^−n be
    EXPECT_EQ(log10Of(power), n) << n;
    power *= 10.0;
  }
  EXPECT_EQ(bitsOf(logOf(1.0)), bitsOf(0.0));
  EXPECT_EQ(bitsOf(log10Of(1.0)), bitsOf(0.0));
  EXPECT_EQ(logOf(0x1p-1074), -1074 * 0.6931471805599453094);  // a subnormal, as exact as a normal number
  EXPECT_EQ(logOf(2.0), 0.6931471805599453094);
}

// The chain's constants are the correctly rounded values, as written
// elsewhere in the program.
TEST(elementary, theChainsConstants) {
  EXPECT_EQ(exp10Of(-0.7), 0.19952623149688797);   // make-up target, −14 dBFS
  EXPECT_EQ(exp10Of(-0.35), 0.44668359215096315);  // cleaning's gain floor
  EXPECT_EQ(exp10Of(-0.05), 0.8912509381337456);   // limiter ceiling
  EXPECT_EQ(expOf(-1.0 / (0.02 * 44100)), 0.998866855645396);
  EXPECT_EQ(expOf(-1.0 / (0.15 * 48000)), 0.9998611207557263);
  EXPECT_EQ(expOf(-16.0 / 4.5), 0.028565500784550377);
  EXPECT_EQ(logOf(6.25), 1.8325814637483102);
  // Angles of the transform's tables where the C libraries of the two builds
  // disagree, each once: the correctly rounded values.
  EXPECT_EQ(sinOf(2.0 * 3.141592653589793 * 54 / 2048), 0.1649131204899699);
  EXPECT_EQ(cosOf(2.0 * 3.141592653589793 * 459 / 2048), 0.1618863937801119);
  EXPECT_EQ(cosOf(2.0 * 3.141592653589793 * 512 / 2048), 6.123233995736766e-17);  // cos of π/2 rounded
  EXPECT_EQ(sinOf(3.141592653589793), 1.2246467991473532e-16);
  EXPECT_EQ(sinOf(2 * 3.141592653589793), -2.4492935982947064e-16);
  EXPECT_EQ(cosOf(3.141592653589793), -1.0);
  EXPECT_EQ(sinOf(1e6), -0.34999350217129294);
  EXPECT_EQ(cosOf(1e6), 0.9367521275331447);
}

TEST(elementary, outsideTheFiniteDomain) {
  struct row {
    double (*f)(double);
    double x, want;
  };
  const double smallest = std::numeric_limits<double>::denorm_min();
  const row table[] = {
      {expOf, -inf, 0.0},     {expOf, inf, inf},      {expOf, 709.78, 0x1.fe9ce5c4c52b4p+1023},
      {expOf, 710.0, inf},    {expOf, -745.2, 0.0},   {expOf, -745.0, 0x1p-1074 * 1.0},
      {exp10Of, -inf, 0.0},   {exp10Of, inf, inf},    {exp10Of, 308.26, inf},
      {exp10Of, -324.0, 0.0}, {exp10Of, -323.5, 0x1p-1074},
      {logOf, 0.0, -inf},     {logOf, -0.0, -inf},    {logOf, inf, inf},
      {log10Of, 0.0, -inf},   {log10Of, inf, inf},    {log10Of, smallest, -323.3062153431158},
      {tanhOf, inf, 1.0},     {tanhOf, -inf, -1.0},   {tanhOf, 22.0, 1.0},
      {tanhOf, -1e300, -1.0}, {tanhOf, smallest, smallest}, {tanhOf, -1e-300, -1e-300},
      {sinOf, -smallest, -smallest}, {cosOf, smallest, 1.0}, {cosOf, -0.0, 1.0},
  };
  for (const row& r : table) EXPECT_EQ(r.f(r.x), r.want) << std::hexfloat << r.x << " → " << r.want;

  for (double (*f)(double) : {expOf, exp10Of, logOf, log10Of, tanhOf, sinOf, cosOf}) EXPECT_TRUE(std::isnan(f(nan)));
  for (double x : {inf, -inf, 0x1p20, -0x1p21, 1e300}) {  // beyond the reduction's range
    EXPECT_TRUE(std::isnan(sinOf(x))) << x;
    EXPECT_TRUE(std::isnan(cosOf(x))) << x;
  }
  EXPECT_EQ(bitsOf(sinOf(-0.0)), bitsOf(-0.0));
  for (double x : {-1.0, -smallest, -inf}) {
    EXPECT_TRUE(std::isnan(logOf(x))) << x;
    EXPECT_TRUE(std::isnan(log10Of(x))) << x;
  }
  EXPECT_EQ(bitsOf(tanhOf(-0.0)), bitsOf(-0.0));
  EXPECT_EQ(bitsOf(tanhOf(0.0)), bitsOf(0.0));
}

TEST(elementary, tanhIsOddAndMonotonicAcrossItsPieces) {
  // The pieces meet at every sixteenth of a binade from 2^−6 to 2, and at 22.
  std::vector<double> edges = {22.0, 2.0};
  for (int e = -6; e <= 0; ++e)
    for (int m = 0; m < 16; ++m) edges.push_back(std::ldexp(1.0 + m / 16.0, e));
  for (double edge : edges) {
    double x = edge;
    for (int i = 0; i < 8; ++i) x = std::nextafter(x, 0.0);
    double last = tanhOf(x);
    for (int i = 0; i < 16; ++i) {
      x = std::nextafter(x, inf);
      const double y = tanhOf(x);
      EXPECT_GE(y, last) << std::hexfloat << x;
      EXPECT_EQ(tanhOf(-x), -y) << std::hexfloat << x;
      last = y;
    }
  }
}

// A digest of many results. The functions are pure IEEE arithmetic, so this
// must come out the same on every build; it was recorded from the Linux build.
TEST(elementary, theSameBitsOnEveryBuild) {
  numbers random(2718281828);
  uint64_t digest = 1469598103934665603ull;
  const auto mix = [&](double y) { digest = (digest ^ bitsOf(y)) * 1099511628211ull; };
  for (int i = 0; i < 200000; ++i) {
    const double x = random.uniform(-3.0, 3.0);
    mix(tanhOf(x));
    mix(expOf(x * 100.0));
    mix(exp10Of(x * 5.0));
    mix(logOf(std::fabs(x) * random.logUniform(-30, 30)));
    mix(log10Of(std::fabs(x) * random.logUniform(-30, 30)));
    mix(sinOf(x * 20.0));
    mix(cosOf(x * 20.0));
  }
  std::printf("digest %016llx\n", static_cast<unsigned long long>(digest));
  EXPECT_EQ(digest, 0x6f0efc45913cdb62ull);
}

}  // namespace
}  // namespace kavrimot
