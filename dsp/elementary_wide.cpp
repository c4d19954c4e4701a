/*
 * Computes tanh, log10 and 10^x for whole arrays of doubles, eight or four at a time with AVX
 * where the processor has it, otherwise one at a time. The public functions at the end call
 * through pointers set once at start-up, and the loop behind such a pointer hands full groups to a
 * wide routine and the tail to the scalar loop. A wide routine picks table entries lane by lane in
 * integer code, evaluates one shared formula for all lanes, and then overwrites the lanes outside
 * that formula's range with the scalar function's value. Inputs are copied or loaded before
 * results are stored, so the output array may be the input array itself.
 */
#include "dsp/elementary_wide.h"

#include <bit>
#include <cstring>

#include "dsp/elementary.h"
#include "dsp/processor.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace kavrimot {
namespace {

// Clears bit 63, the sign. What remains orders doubles by size when compared as unsigned integers:
// 1.0 is 0x3ff0000000000000, 2.0 is 0x4000000000000000, and infinities and NaNs lie above all
// finite values. The range test and the piece index of tanh both rest on this ordering.
constexpr uint64_t magnitudeMask = 0x7fffffffffffffff;
// Bit 63 alone, which is also the bit pattern of −0.0. tanhPolynomial uses it both to strip the
// sign from its arguments and to put it back on the results.
constexpr uint64_t signMask = 0x8000000000000000;

// Serves twice: as the whole loop where AVX is absent, and as the tail of eachWide, so its
// parameter list must match both uses. Each x[i] is read before y[i] is written, which lets y be
// x. A y that starts partway into x would overwrite inputs not yet read. A count of zero does
// nothing.
void tanhOfEachPlain(const double* x, double* y, int64_t count) {
  for (int64_t i = 0; i < count; ++i) y[i] = tanhOf(x[i]);
}

// Same role and same signature as tanhOfEachPlain. The choice by ?: further down needs this loop
// and the matching eachWide instance to have one common pointer type, so a change to the
// parameters must be made in both.
void log10OfEachPlain(const double* x, double* y, int64_t count) {
  for (int64_t i = 0; i < count; ++i) y[i] = log10Of(x[i]);
}

// The scalar loop for powers of ten. exp10OfFour leaves arguments beyond ±300 to the same exp10Of,
// so both paths share one treatment of large, infinite and NaN arguments.
void exp10OfEachPlain(const double* x, double* y, int64_t count) {
  for (int64_t i = 0; i < count; ++i) y[i] = exp10Of(x[i]);
}

#if defined(__x86_64__) && defined(__GNUC__)

// The polynomial pieces of tanhOf for |x| < 2, the same entries as its own:
// one about 0 for |x| < 2^−6, then one about the centre of each sixteenth of
// the binades [2^−6, 2). An entry is three rows of four doubles.
struct tanhEntry {
  // hi is tanh c as a double and lo the part that rounding cut off. In the second entry hi is near
  // 2^−6, where doubles are 2^−58 apart, and lo is about 2^−60, less than half that spacing.
  // Adding lo to the small terms before hi keeps this remainder from being lost.
  double centre, hi, lo;  // c and tanh c = hi + lo
  // a[k] belongs to d^(k+1), so a[0] is the slope of tanh at c, 1 − tanh²(c). For c = 1.03125,
  // tanh c is about 0.774 and a[0] about 0.400. In the entry about 0 the even powers vanish
  // because tanh is odd, which leaves 1, −1/3, 2/15 and so on.
  double a[9];            // Taylor coefficients of d^1 … d^9 about c
};
// tanhPolynomial reads an entry as twelve consecutive doubles in rows of four: centre, hi, lo,
// a[0], then a[1] to a[4], then a[5] to a[8]. Padding or another field would shift the rows and
// mix up coefficients without any other error, so the build stops here instead.
static_assert(sizeof(tanhEntry) == 12 * sizeof(double));

// Copied from the scalar routine's table (made by scripts/math-tables.py);
// the tests compare every piece with the scalar routine.
constexpr tanhEntry tanhTable[113] = {
    {0x0.0p+0, 0x0.0p+0, 0x0.0p+0, {0x1p+0, 0x0.0p+0, -0x1.5555555555555p-2, 0x0.0p+0, 0x1.1111111111111p-3, 0x0.0p+0, -0x1.ba1ba1ba1ba1cp-5, 0x0.0p+0, 0x1.664f4882c10fap-6}},
    {0x1.0800000000000p-6, 0x1.07fa26c7ce701p-6, -0x1.4a00344284cefp-60, {0x1.ffddf981fc363p-1, -0x1.07e89bd254337p-6, -0x1.54fa9de05a33cp-2, 0x1.5fbdbc2d0cf4bp-7, 0x1.1076e396c408cp-3, -0x1.8e6e113abb2bap-8, -0x1.b86f5bfb3c966p-5, 0x1.9ee4dac05e25bp-9, 0x1.643d2539dd823p-6}},
    {0x1.1800000000000p-6, 0x1.17f905c0169f2p-6, -0x1.0585028d11eb1p-62, {0x1.ffd9b9e86763ep-1, -0x1.17e417f0b6712p-6, -0x1.54ef4acf4b3c8p-2, 0x1.7506476de54cfp-7, 0x1.1063a5ef2d248p-3, -0x1.a682b5ec4d4d8p-8, -0x1.b839eeb387e93p-5, 0x1.b7eeda3a2170fp-9, 0x1.63fb0a780d139p-6}},
    {0x1.2800000000000p-6, 0x1.27f7c1bbdd452p-6, 0x1.44867ea1bbf15p-61, {0x1.ffd53a61f733ap-1, -0x1.27df082cca466p-6, -0x1.54e34d80039bdp-2, 0x1.8a4d46946f3d5p-7, 0x1.104f4761bd67dp-3, -0x1.be9458bc94228p-8, -0x1.b8016077b5256p-5, 0x1.d0f4110a545a9p-9, 0x1.63b5128f78deep-6}},
    {0x1.3800000000000p-6, 0x1.37f658bbc46fep-6, -0x1.7e237844db2a4p-60, {0x1.ffd07af0eb242p-1, -0x1.37d9648bf0b96p-6, -0x1.54d6a5ff3e681p-2, 0x1.9f92a310258e3p-7, 0x1.1039c81392215p-3, -0x1.d6a2cde279e17p-8, -0x1.b7c5b1e531e26p-5, 0x1.e9f439addbd10p-9, 0x1.636b3e944bcd3p-6}},
    {0x1.4800000000000p-6, 0x1.47f4c8c080a8ap-6, 0x1.80c1b57759700p-60, {0x1.ffcb7b97a29d6p-1, -0x1.47d3251427d01p-6, -0x1.54c9545a6b301p-2, 0x1.b4d646537dd72p-7, 0x1.1023282bd5d82p-3, -0x1.eeade99dc18c5p-8, -0x1.b786e3a21adebp-5, 0x1.0177875ac84a7p-8, 0x1.631d8fa9e31d3p-6}},
    {0x1.5800000000000p-6, 0x1.57f30fcad9f3cp-6, 0x1.9dbc475cff0d7p-61, {0x1.ffc63c589cee0p-1, -0x1.57cc41cc13058p-6, -0x1.54bb589fade28p-2, 0x1.ca1819d41182ep-7, 0x1.100b67d3bfdeap-3, -0x1.035ac01bc0397p-7, -0x1.b744f65d39704p-5, 0x1.0df22563a8468p-8, 0x1.62cc0702c857fp-6}},
    {0x1.6800000000000p-6, 0x1.67f12bdbaccf7p-6, 0x1.8736413b5115ep-60, {0x1.ffc0bd367948cp-1, -0x1.67c4b2bb03bdcp-6, -0x1.54acb2dddeb44p-2, 0x1.df58070ac6cacp-7, 0x1.0ff2873693e01p-3, -0x1.0f5cb3014bc7fp-7, -0x1.b6ffeace00d2dp-5, 0x1.1a69d44f87d5ap-8, 0x1.6276a5e0aaf4ap-6}},
    {0x1.7800000000000p-6, 0x1.77ef1af3eb332p-6, 0x1.f25be9e63302cp-64, {0x1.ffbafe33f6c1dp-1, -0x1.77bc6fe901b86p-6, -0x1.549d63248a052p-2, 0x1.f495f773f9a91p-7, 0x1.0fd88681a167ep-3, -0x1.1b5cb7ae16603p-7, -0x1.b6b7c1b48b53ep-5, 0x1.26de7187f42dap-8, 0x1.621d6d9459ac9p-6}},
    {0x1.8800000000000p-6, 0x1.87ecdb149d8e4p-6, 0x1.160edd3a0f948p-63, {0x1.ffb4ff53f44bap-1, -0x1.87b3715ed381fp-6, -0x1.548d6983f043bp-2, 0x1.04e8ea47d260ep-6, 0x1.0fbd65e44363dp-3, -0x1.275ab85611e8fp-7, -0x1.b66c7bd9975d4p-5, 0x1.334fda8295bb6p-8, 0x1.61c05f7dbb7f0p-6}},
    {0x1.9800000000000p-6, 0x1.97ea6a3ee3c75p-6, 0x1.fad4fd35d11a0p-60, {0x1.ffaec09970b41p-1, -0x1.97a9af2606e3fp-6, -0x1.547cc60d05cfep-2, 0x1.0f85c3f0c5207p-6, 0x1.0fa1258fdfa02p-3, -0x1.33569f32cbb35p-7, -0x1.b61e1a0e845d0p-5, 0x1.3fbdecc1b7dcdp-8, 0x1.615f7d0bc8658p-6}},
    {0x1.a800000000000p-6, 0x1.a7e7c673f63acp-6, -0x1.870c7091115f3p-60, {0x1.ffa842078aa12p-1, -0x1.a79f2148f9537p-6, -0x1.546b78d172dbap-2, 0x1.1a217d78ae576p-6, 0x1.0f83c5b7e63e2p-3, -0x1.3f505683a8d68p-7, -0x1.b5cc9d2d4f8bep-5, 0x1.4c2885d4d057ap-8, 0x1.60fac7bc81b7ep-6}},
    {0x1.b800000000000p-6, 0x1.b7e4edb526b94p-6, -0x1.9ca70ad810bc3p-64, {0x1.ffa183a1808dcp-1, -0x1.b793bfd2e05e3p-6, -0x1.545981e3934b3p-2, 0x1.24bc0ba573dc6p-6, 0x1.0f654691d1254p-3, -0x1.4b47c88e2274ep-7, -0x1.b57806189091dp-5, 0x1.588f8359068a1p-8, 0x1.6092411cea41ep-6}},
    {0x1.c800000000000p-6, 0x1.c7e1de03e186ep-6, 0x1.44af9ec092d09p-62, {0x1.ff9a856ab0c62p-1, -0x1.c78782cfd2160p-6, -0x1.5446e15676938p-2, 0x1.2f55633f1c77bp-6, 0x1.0f45a855236e4p-3, -0x1.573cdf9e01e8cp-7, -0x1.b52055bb7608ap-5, 0x1.64f2c2f9ba538p-8, 0x1.6025eac8fe089p-6}},
    {0x1.d800000000000p-6, 0x1.d7de9561ae593p-6, 0x1.af6a31c425d87p-61, {0x1.ff93476699648p-1, -0x1.d77a624ccd7b0p-6, -0x1.5433973ddf976p-2, 0x1.39ed790fe43c2p-6, 0x1.0f24eb3b68c8ep-3, -0x1.632f86059cd87p-7, -0x1.b4c58d09c1dd2p-5, 0x1.715222710ab0fp-8, 0x1.5fb5c66ba9c1ap-6}},
    {0x1.e800000000000p-6, 0x1.e7db11d03155cp-6, 0x1.a961685877b40p-60, {0x1.ff8bc998d84d2p-1, -0x1.e76c5657c2e3fp-6, -0x1.541fa3ae4483fp-2, 0x1.448441e450d97p-6, 0x1.0f030f8034dbfp-3, -0x1.6f1fa61e11306p-7, -0x1.b467acffc58e7p-5, 0x1.7dad7f885c0bfp-8, 0x1.5f41d5bec1fb4p-6}},
    {0x1.f800000000000p-6, 0x1.f7d751512c107p-6, -0x1.80dbeb4794f7ap-60, {0x1.ff840c052b2a9p-1, -0x1.f75d56ff9c647p-6, -0x1.540b06bcceaaep-2, 0x1.4f19b28b45e95p-6, 0x1.0ee01561229fbp-3, -0x1.7b0d2a478102dp-7, -0x1.b406b6a25e4c0p-5, 0x1.8a04b818de382p-8, 0x1.5eca1a8af9f61p-6}},
    {0x1.0800000000000p-5, 0x1.07e89cfcb39eap-5, 0x1.657ce56682cc1p-59, {0x1.ff77f81d09ee5p-1, -0x1.07a27f2255d65p-5, -0x1.53eaddeb2689dp-2, 0x1.5ef73dbb11345p-6, 0x1.0ea985c305a1bp-3, -0x1.8cec5ce9b0c36p-7, -0x1.b36f7d897b957p-5, 0x1.9c7f7de83dfa6p-8, 0x1.5e0f6a0beff69p-6}},
    {0x1.1800000000000p-5, 0x1.17e419811c612p-5, 0x1.4788ce7736e76p-59, {0x1.ff66fe829591dp-1, -0x1.17907506fbe0cp-5, -0x1.53bdaccf01704p-2, 0x1.74198512d8717p-6, 0x1.0e5cde4ad9544p-3, -0x1.a4b6b557018c5p-7, -0x1.b29b1808b20e8p-5, 0x1.b51372e191e28p-8, 0x1.5d094b8cbf5f6p-6}},
    {0x1.2800000000000p-5, 0x1.27df0a3d61e1cp-5, -0x1.10925edfa82cbp-59, {0x1.ff55061a09d89p-1, -0x1.277c3cc61f845p-5, -0x1.538dd7cb9e483p-2, 0x1.8935a2c133c18p-6, 0x1.0e0bc1fe3d194p-3, -0x1.bc751a473d66ep-7, -0x1.b1ba6d3f85ecep-5, 0x1.cd94725d6070ep-8, 0x1.5bf425f94c202p-6}},
    {0x1.3800000000000p-5, 0x1.37d9673ba192ap-5, -0x1.ac6dc0482f1a0p-59, {0x1.ff420f0746786p-1, -0x1.3765b6b59f5cdp-5, -0x1.535b5fabc3563p-2, 0x1.9e4b3dbc5e39bp-6, 0x1.0db6332aef1f3p-3, -0x1.d426e03405629p-7, -0x1.b0cd86ec3c98fp-5, 0x1.e6016e742c8d0p-8, 0x1.5ad00a5a46593p-6}},
    {0x1.4800000000000p-5, 0x1.47d328871fcd5p-5, 0x1.d8fa92564aff4p-59, {0x1.ff2e1970257bdp-1, -0x1.474cc3351e0cdp-5, -0x1.5326454555291p-2, 0x1.b359fd29e7106p-6, 0x1.0d5c343ec9c19p-3, -0x1.ebcb5c23119a5p-7, -0x1.afd46f53c1349p-5, 0x1.fe595a7948d05p-8, 0x1.599d0aa162360p-6}},
    {0x1.5800000000000p-5, 0x1.57cc462c57a32p-5, 0x1.371798a76c10ap-60, {0x1.ff19257c7aa1ap-1, -0x1.573142ae87850p-5, -0x1.52ee89795086fp-2, 0x1.c861886132c56p-6, 0x1.0cfdc7c7a8945p-3, -0x1.01b0f1d6c4f1ep-6, -0x1.aecf3141031cep-5, 0x1.0b4d958596498p-7, 0x1.585b39a7dc596p-6}},
    {0x1.6800000000000p-5, 0x1.67c4b8390aa7cp-5, -0x1.cabbc84c73c54p-61, {0x1.ff03335612b42p-1, -0x1.6713159696011p-5, -0x1.52b42d33c40abp-2, 0x1.dd6186edfa216p-6, 0x1.0c9af0734c0f1p-3, -0x1.0d74e683aab83p-6, -0x1.adbdd8044c482p-5, 0x1.1762eb11d6cf5p-7, 0x1.570aab2ceb67fp-6}},
    {0x1.7800000000000p-5, 0x1.77bc76bc50b72p-5, 0x1.9a6e640d3f8e8p-60, {0x1.feec4328b2d7fp-1, -0x1.76f21c6d56b59p-5, -0x1.5277316bc971ep-2, 0x1.f259a092c6f0ep-6, 0x1.0c33b10f3bda9p-3, -0x1.193137833077bp-6, -0x1.aca06f728f8dfp-5, 0x1.236c29940e99bp-7, 0x1.55ab73d41edc1p-6}},
    {0x1.8800000000000p-5, 0x1.87b379c6a7b57p-5, 0x1.3f0ca70e65de1p-60, {0x1.fed4552217d30p-1, -0x1.86ce37beae2bcp-5, -0x1.523797237e9a7p-2, 0x1.03a4bea5b72ffp-5, 0x1.0bc80c88a7c1fp-3, -0x1.24e59094ed5f8p-6, -0x1.ab7703e4aee8dp-5, 0x1.2f68cd7ca388dp-7, 0x1.543da923ab4fap-6}},
    {0x1.9800000000000p-5, 0x1.97a9b96a03490p-5, -0x1.06b29904b4dd5p-60, {0x1.febb6971f54aap-1, -0x1.96a74822dc47cp-5, -0x1.51f55f67fe324p-2, 0x1.0e1862a7c46d4p-5, 0x1.0b5805ec47497p-3, -0x1.30919dd0b25efp-6, -0x1.aa41a236b9bf8p-5, 0x1.3b585401a89d8p-7, 0x1.52c16182a46a3p-6}},
    {0x1.a800000000000p-5, 0x1.a79f2db9dc8e2p-5, 0x1.6af96eb9a5366p-60, {0x1.fea18049f4fa1p-1, -0x1.a67d2e3efff4bp-5, -0x1.51b08b5158171p-2, 0x1.1887908a73ac2p-5, 0x1.0ae3a06637ed2p-3, -0x1.3c350baa1da65p-6, -0x1.a90057c723469p-5, 0x1.473a3b26bd910p-7, 0x1.5136b43724a3ep-6}},
    {0x1.b800000000000p-5, 0x1.b793cecb41c4bp-5, 0x1.37dc3dee681a3p-59, {0x1.fe8699ddb5e00p-1, -0x1.b64fcac59a73bp-5, -0x1.51691c0289684p-2, 0x1.22f21ca902fb7p-5, 0x1.0a6adf41da08cp-3, -0x1.47cf86f42888fp-6, -0x1.a7b33275f10afp-5, 0x1.530e01c4dd81cp-7, 0x1.4f9db964630f6p-6}},
    {0x1.c800000000000p-5, 0x1.c78794b4e5f6cp-5, -0x1.f6c1f1bf73aafp-59, {0x1.fe6ab662cb64bp-1, -0x1.c61efe77124a0p-5, -0x1.511f12a9744aap-2, 0x1.2d57db803de4cp-5, 0x1.09edc5e9ac6c6p-3, -0x1.5360bce4af8a1p-6, -0x1.a65a40a3e1b6bp-5, 0x1.5ed327921c147p-7, 0x1.4df68a08b75efp-6}},
    {0x1.d800000000000p-5, 0x1.d77a778f30983p-5, -0x1.e5fddb66f50b3p-59, {0x1.fe4dd610bc777p-1, -0x1.d5eaaa2235c9fp-5, -0x1.50d2707ed75e0p-2, 0x1.37b8a1afb3e15p-5, 0x1.096c57e7269e5p-3, -0x1.5ee85b17f45d8p-6, -0x1.a4f591318c213p-5, 0x1.6a892d2950697p-7, 0x1.4c413ffb8c5b0p-6}},
    {0x1.e800000000000p-5, 0x1.e76c6f744d1f9p-5, -0x1.bfc2cf56a136fp-60, {0x1.fe2ff92102a3fp-1, -0x1.e5b2aea4bd344p-5, -0x1.508336c644e58p-2, 0x1.421443faed4efp-5, 0x1.08e698e291cdbp-3, -0x1.6a660f9419a78p-6, -0x1.a385337e76be1p-5, 0x1.762f9411ad4adp-7, 0x1.4a7df5eb4101ap-6}},
    {0x1.f800000000000p-5, 0x1.f75d74803a971p-5, 0x1.3524377b665c2p-59, {0x1.fe111fcf091fdp-1, -0x1.f576ecebcc6d3p-5, -0x1.503166ce19a34p-2, 0x1.4c6a974a9ed82p-5, 0x1.085c8ca2e0783p-3, -0x1.75d988cc98460p-6, -0x1.a2093768277d9p-5, 0x1.81c5dec645f6ep-7, 0x1.48acc75af8886p-6}},
    {0x1.0800000000000p-4, 0x1.07a291be6696cp-4, -0x1.0304db871b89bp-65, {0x1.fde101229c028p-1, -0x1.068af96a78925p-4, -0x1.4fb1d81879e0ep-2, 0x1.5be1c2464c05ep-5, 0x1.07857202b7120p-3, -0x1.86f2de35712f4p-6, -0x1.9fb99834abe69p-5, 0x1.930809cd9f48dp-7, 0x1.45d93346ebbd8p-6}},
    {0x1.1800000000000p-4, 0x1.17908dfe6aab8p-4, 0x1.95d41665761fcp-59, {0x1.fd9d6731becd0p-1, -0x1.16432755b5a41p-4, -0x1.4efec38be4471p-2, 0x1.706c82567d07ap-5, 0x1.0657bae44bebbp-3, -0x1.9d988f7e3b3f6p-6, -0x1.9c7cb6447a545p-5, 0x1.a9ce0955d63e1p-7, 0x1.41e4dd56d1032p-6}},
    {0x1.2800000000000p-4, 0x1.277c5db990809p-4, -0x1.5e220cc296678p-60, {0x1.fd55e04726cdcp-1, -0x1.25f2b2c2029b7p-4, -0x1.4e416fa01af84p-2, 0x1.84df06b07c7a0p-5, 0x1.051918d002677p-3, -0x1.b40faee87e885p-6, -0x1.991290c597e6bp-5, 0x1.c04af8105fde6p-7, 0x1.3dbb0d93053a1p-6}},
    {0x1.3800000000000p-4, 0x1.3765e190d5afcp-4, 0x1.8a3bb7eaa3f6cp-60, {0x1.fd0a6e9accab9p-1, -0x1.35992100edd95p-4, -0x1.4d79e8c754dedp-2, 0x1.9937fe5c86333p-5, 0x1.03c9af9fe1158p-3, -0x1.ca55c6d2cfb21p-6, -0x1.957bbd9634dd4p-5, 0x1.d67b1c6f97fcfp-7, 0x1.395cc665083b6p-6}},
    {0x1.4800000000000p-4, 0x1.474cfa3772143p-4, 0x1.f21c18867c3bfp-60, {0x1.fcbb148341aa3p-1, -0x1.4535f7fd50627p-4, -0x1.4ca83c1b8e748p-2, 0x1.ad761b423c095p-5, 0x1.0269a50307ceep-3, -0x1.e0686a01b9fb5p-6, -0x1.91b8d9f527f7cp-5, 0x1.ec5acf7f1103ep-7, 0x1.34cb165b16267p-6}},
    {0x1.5800000000000p-4, 0x1.57318873cbf33p-4, -0x1.ae30997960c4dp-59, {0x1.fc67d475885cdp-1, -0x1.54c8be43225fdp-4, -0x1.4bcc775d10f0ap-2, 0x1.c198124d0bcdep-5, 0x1.00f920773cc28p-3, -0x1.f6453405fffe9p-6, -0x1.8dca8a5be37d2p-5, 0x1.00f33edd8c1d5p-6, 0x1.300717d0533cbp-6}},
    {0x1.6800000000000p-4, 0x1.67136d206ae30p-4, -0x1.8fe3b2defde14p-58, {0x1.fc10b104eb65cp-1, -0x1.6450fb073d87ep-4, -0x1.4ae6a8f0e7642p-2, 0x1.d59c9b9011558p-5, 0x1.fef096845b3a4p-4, -0x1.05f4e4d05e18bp-5, -0x1.89b17a56c17c9p-5, 0x1.0b8d53f0f64d0p-6, 0x1.2b11f09160c4bp-6}},
    {0x1.7800000000000p-4, 0x1.76f2892ce95fep-4, 0x1.692c615462ddcp-60, {0x1.fbb5ace2d2476p-1, -0x1.73ce362f0c9a5p-4, -0x1.49f6dfdf42068p-2, 0x1.e98272696eacfp-5, 0x1.fbcea0d4ccd71p-4, -0x1.10a9ec92a51e5p-5, -0x1.856e5c5bb423bp-5, 0x1.15f9f1df34742p-6, 0x1.25ecd17d81258p-6}},
    {0x1.8800000000000p-4, 0x1.86cebd9ee5001p-4, 0x1.9d471f8439a04p-60, {0x1.fb56cade944c3p-1, -0x1.833ff8582719ep-4, -0x1.48fd2bd1c7fa8p-2, 0x1.fd4855a514bf4p-5, 0x1.f88cb95fffd39p-4, -0x1.1b408d6c7181fp-5, -0x1.8101e99f677f9p-5, 0x1.20376e75f246dp-6, 0x1.2098f62472bbfp-6}},
    {0x1.9800000000000p-4, 0x1.96a7eb92ed373p-4, -0x1.fd3a0e1020d1ap-60, {0x1.faf40de5498a4p-1, -0x1.92a5cadfd8736p-4, -0x1.47f99d11d7d36p-2, 0x1.087683cf7b695p-4, 0x1.f52b3d0a0e01ap-4, -0x1.25b7a8a7eaf73p-5, -0x1.7c6ce1e8e275ap-5, 0x1.2a442ac988b55p-6, 0x1.1b17a4612a24ap-6}},
    {0x1.a800000000000p-4, 0x1.a67df43d709a8p-4, -0x1.25a9390be94ffp-58, {0x1.fa8d79019a078p-1, -0x1.a1ff37ea91c5cp-4, -0x1.46ec4486b7272p-2, 0x1.1237a73251b36p-4, 0x1.f1aa8c0b3e89dp-4, -0x1.300e24e425662p-5, -0x1.77b00b63b5326p-5, 0x1.341e938fcfed6p-6, 0x1.156a2bf195dcap-6}},
    {0x1.b800000000000p-4, 0x1.b650b8eba896cp-4, 0x1.cdc7ea8505c5cp-59, {0x1.fa230f5b8b048p-1, -0x1.b14bca6b457f9p-4, -0x1.45d533b3b17bap-2, 0x1.1be6f9eb1e90fp-4, 0x1.ee0b09dfc4ab1p-4, -0x1.3a42ee413c3c4p-5, -0x1.72cc3270c3b47p-5, 0x1.3dc521773a875p-6, 0x1.0f91e60b962a2p-6}},
    {0x1.c800000000000p-4, 0x1.c6201b0483894p-4, -0x1.675a5ab6a956cp-58, {0x1.f9b4d4384a72fp-1, -0x1.c08b0e2aac0e8p-4, -0x1.44b47cb626e0ep-2, 0x1.2583e2e367515p-4, 0x1.ea4d1d36fc1cfp-4, -0x1.4454f68b1e95dp-5, -0x1.6dc22975bb829p-5, 0x1.4736597a2179cp-6, 0x1.099034ef55383p-6}},
    {0x1.d800000000000p-4, 0x1.d5ebfc098d2cep-4, -0x1.603c81d0d8bd1p-58, {0x1.f942caf9f89e2p-1, -0x1.cfbc8fce70dd3p-4, -0x1.438a32438a8b4p-2, 0x1.2f0dcb0dfa194p-4, 0x1.e6712fe2270f7p-4, -0x1.4e43356303227p-5, -0x1.6892c8ab43f59p-5, 0x1.5070cd2e29fedp-6, 0x1.036683772c345p-6}},
    {0x1.e800000000000p-4, 0x1.e5b43d97d54dep-4, 0x1.750e55ad03b30p-61, {0x1.f8ccf71f700aep-1, -0x1.dedfdce046e1ep-4, -0x1.425667a751c49p-2, 0x1.38841d766b3e8p-4, 0x1.e277aec2b1decp-4, -0x1.580ca8677b175p-5, -0x1.633eede9f8db7p-5, 0x1.59731b0fb02cdp-6, 0x1.fa2c894a8612ap-7}},
    {0x1.f800000000000p-4, 0x1.f578c168d4b54p-4, -0x1.f6739cc9afddcp-59, {0x1.f8535c440b961p-1, -0x1.edf483d4e4048p-4, -0x1.411930c0d38cbp-2, 0x1.41e6475038cd4p-4, 0x1.de6109b800a9bp-4, -0x1.61b0535b1beebp-5, -0x1.5dc77c763f869p-5, 0x1.623beec922a1bp-6, 0x1.ed41e65e3210bp-7}},
    {0x1.0800000000000p-3, 0x1.068c20b6ba2adp-3, 0x1.1ce70f5f68200p-57, {0x1.f795e702b1773p-1, -0x1.023b8860a3616p-3, -0x1.3f2be03a625bfp-2, 0x1.4fd27e6243e18p-4, 0x1.d8096ab201ab5p-4, -0x1.6fdce463b12abp-5, -0x1.555395a698bfdp-5, 0x1.6efa9ffd69187p-6, 0x1.d95d8852d6cdfp-7}},
    {0x1.1800000000000p-3, 0x1.1644b3188c2dcp-3, -0x1.08efeb6c9be3cp-57, {0x1.f68c35c4b869bp-1, -0x1.11218f9b1137fp-3, -0x1.3c79e7f967d11p-2, 0x1.62170795bb99cp-4, 0x1.cf32dffb66caep-4, -0x1.8235fd8db8f9ap-5, -0x1.499a759da6044p-5, 0x1.7f243e7a5b95ep-6, 0x1.bdf0c657199e9p-7}},
    {0x1.2800000000000p-3, 0x1.25f4bc8402985p-3, -0x1.bf4f8c00b2da0p-58, {0x1.f573aef40f5ccp-1, -0x1.1fe66561cfb54p-3, -0x1.39a3c0732bd13p-2, 0x1.74010f67d3127p-4, 0x1.c5f032041669ep-4, -0x1.93e78004b76a8p-5, -0x1.3d63ef8150604p-5, 0x1.8e52bbc4e03f8p-6, 0x1.a19350e4ef80ep-7}},
    {0x1.3800000000000p-3, 0x1.359bc6d38dd2ep-3, -0x1.a4a838b6403e1p-57, {0x1.f44c7499d7684p-1, -0x1.2e885bcc6e41cp-3, -0x1.36aa22d698028p-2, 0x1.858c705f2b848p-4, 0x1.bc4562783b891p-4, -0x1.a4eac7bc9c559p-5, -0x1.30b7fcff08eeep-5, 0x1.9c7e15c9b9743p-6, 0x1.845f14e9c4459p-7}},
    {0x1.4800000000000p-3, 0x1.45395cf8933c6p-3, -0x1.59ddd1ea9800cp-58, {0x1.f316aa68b28dap-1, -0x1.3d05cdd1cf1e0p-3, -0x1.338dd074f56fdp-2, 0x1.96b52dd5f426fp-4, 0x1.b2369989ebcdfp-4, -0x1.b539a2002d671p-5, -0x1.239ed42903f00p-5, 0x1.a99f36303156cp-6, 0x1.666e828b1cc47p-7}},
    {0x1.5800000000000p-3, 0x1.54cd0b089533ap-3, -0x1.2f3439b0c87cfp-59, {0x1.f1d275b3b43bbp-1, -0x1.4b5d1fa7d4067p-3, -0x1.304f926ecd1c5p-2, 0x1.a777756dbd27cp-4, 0x1.a7c8233f9d94ep-4, -0x1.c4ce508aa711bp-5, -0x1.1620e0076c655p-5, 0x1.b5aff6689ae18p-6, 0x1.47dc6d7749d25p-7}},
    {0x1.6800000000000p-3, 0x1.64565e4a112b0p-3, -0x1.2f8498b5ba85cp-58, {0x1.f07ffd64f41e1p-1, -0x1.598cbf1f145d0p-3, -0x1.2cf0395dfc1cbp-2, 0x1.b7cfa0680255cp-4, 0x1.9cfe6cb13e115p-4, -0x1.d3a38c387ff68p-5, -0x1.0846b90d998dcp-5, 0x1.c0ab229d4325ep-6, 0x1.28c3ed27692bfp-7}},
    {0x1.7800000000000p-3, 0x1.73d4e54110e95p-3, -0x1.fc18164848a8fp-58, {0x1.ef1f69f3c73f5p-1, -0x1.679323fa7c8bfp-3, -0x1.29709cfd326bfp-2, 0x1.c7ba34e2cc13ap-4, 0x1.91de013660c99p-4, -0x1.e1b4874e05574p-5, -0x1.f4323af86523bp-6, 0x1.ca8c7b8625375p-6, 0x1.09403d4248ff7p-7}},
    {0x1.8800000000000p-3, 0x1.83482fbb6c3adp-3, -0x1.e2875c8d98588p-59, {0x1.edb0e55aa3a39p-1, -0x1.756ed042b8f4cp-3, -0x1.25d19bcd14db9p-2, 0x1.d733e6f8de0b2p-4, 0x1.866b878807fb1p-4, -0x1.eefcef5303e0cp-5, -0x1.d741d37246f2dp-6, 0x1.d350b7215b201p-6, 0x1.d2d93c9d7a91ep-8}},
    {0x1.9800000000000p-3, 0x1.92afcedcb8772p-3, -0x1.c38f3de863ebdp-57, {0x1.ec349b0cb29dfp-1, -0x1.831e509551673p-3, -0x1.22141ab73b781p-2, 0x1.e63999c504277p-4, 0x1.7aabbed888ce1p-4, -0x1.fb78ee832bfa8p-5, -0x1.b9ce214c6065fp-6, 0x1.daf58053e377ap-6, 0x1.92c86dc53a7bbp-8}},
    {0x1.a800000000000p-3, 0x1.a20b5529e3630p-3, 0x1.8d72409480865p-57, {0x1.eaaab7eb163c1p-1, -0x1.90a03c6f5cd1ep-3, -0x1.1e3904af467ebp-2, 0x1.f4c86048277dap-4, 0x1.6ea37be40eb36p-4, -0x1.03929669ad8acp-4, -0x1.9be927fd9ee0cp-6, 0x1.e1797577e2db3p-6, 0x1.5283eaf3ee020p-8}},
    {0x1.b800000000000p-3, 0x1.b15a569477193p-3, -0x1.5feec3ae8e984p-58, {0x1.e9136a39e63b9p-1, -0x1.9df33673b79b5p-3, -0x1.1a414a524496ep-2, 0x1.016ebf18f6f15p-3, 0x1.6257a5fc3ee4ep-4, -0x1.08ff684635bf8p-4, -0x1.7da4f98b8fb19p-6, 0x1.e6dc25df08024p-6, 0x1.1240e6402bee3p-8}},
    {0x1.c800000000000p-3, 0x1.c09c688584c74p-3, -0x1.345edd6d49211p-57, {0x1.e76ee194e90f0p-1, -0x1.ab15ecaca9d44p-3, -0x1.162de184a5627p-2, 0x1.083b3445dff0cp-3, 0x1.55cd341177d80p-4, -0x1.0e01bf3e50b01p-4, -0x1.5f13a7959e31ap-6, 0x1.eb1e0e5125e23p-6, 0x1.a4675c4707ed8p-9}},
    {0x1.d800000000000p-3, 0x1.cfd121e834330p-3, 0x1.a0f60a6696fd5p-58, {0x1.e5bd4ee40d8c6p-1, -0x1.b80718c8ed3b1p-3, -0x1.11ffc50ef3a69p-2, 0x1.0ec8632314ba2p-3, 0x1.490929bc20916p-4, -0x1.1298ace09e979p-4, -0x1.404734a048a4ap-6, 0x1.ee4094906f10ap-6, 0x1.251eedf6a6741p-9}},
    {0x1.e800000000000p-3, 0x1.def81b33f61f2p-3, 0x1.7e7bc4811a6a4p-62, {0x1.e3fee44fa9ea9p-1, -0x1.c4c5805405cf2p-3, -0x1.0db7f43992504p-2, 0x1.15153854511b7p-3, 0x1.3c109448714dfp-4, -0x1.16c3819514aa4p-4, -0x1.215185af9dfefp-6, 0x1.f04601edfe382p-6, 0x1.4e189c29f0762p-10}},
    {0x1.f800000000000p-3, 0x1.ee10ee7657cc7p-3, -0x1.cd6c15482b4b4p-57, {0x1.e233d53484c1ep-1, -0x1.d14ff4e9e2791p-3, -0x1.09577267b764ep-2, 0x1.1b20b9d1f0d60p-3, 0x1.2ee887c711f5cp-4, -0x1.1a81cc1d10ccep-4, -0x1.0244543fa29e4p-6, 0x1.f1317cfa7f357p-6, 0x1.548253ad6faa1p-12}},
    {0x1.0800000000000p-2, 0x1.024d6483719acp-2, 0x1.3269f68970d98p-57, {0x1.df6bfd402e0f6p-1, -0x1.e3bbc4f232a98p-3, -0x1.029aa4439d221p-2, 0x1.23b59ac7c4995p-3, 0x1.1ade9a7a95335p-4, -0x1.1f5358a4d0a66p-4, -0x1.a755569723e05p-7, 0x1.f08b0083cab39p-6, -0x1.18c7d7457332dp-10}},
    {0x1.1800000000000p-2, 0x1.1139667b93944p-2, 0x1.e8883072a2179p-58, {0x1.db8c90d1b465fp-1, -0x1.fb8b871b70742p-3, -0x1.f2a45b029f132p-3, 0x1.2e3ac72f8acb9p-3, 0x1.ff603a593aa78p-5, -0x1.244449c2a046cp-4, -0x1.2bae28b124985p-7, 0x1.ebfe13ee58cf7p-6, -0x1.777cb6573dc9bp-9}},
    {0x1.2800000000000p-2, 0x1.2005b0e9757c0p-2, 0x1.395f3beda0cd3p-56, {0x1.d77e663a4a891p-1, -0x1.093c572739d90p-2, -0x1.df73a48b1f82fp-3, 0x1.37ae1531af203p-3, 0x1.c83e7e5f324d3p-5, -0x1.278707c463d8cp-4, -0x1.6358795001077p-8, 0x1.e36a4341f6cebp-6, -0x1.2b14f17a62f7fp-8}},
    {0x1.3800000000000p-2, 0x1.2eb0d5041755cp-2, 0x1.5006e07e8b223p-57, {0x1.d34349e898424p-1, -0x1.143e1220d3d50p-2, -0x1.cbb45d95d5d45p-3, 0x1.400c75a618d9dp-3, 0x1.90a80497feca4p-5, -0x1.29230f8b60794p-4, -0x1.d24ef9bb235ecp-10, 0x1.d70ca15aec86ep-6, -0x1.931568fb115d2p-8}},
    {0x1.4800000000000p-2, 0x1.3d39729c7841dp-2, -0x1.c979e949173efp-58, {0x1.cedd15a88825fp-1, -0x1.1ec7d1226f752p-2, -0x1.b777e31ea40d2p-3, 0x1.4754656d4009ep-3, 0x1.58eb18c5e7df1p-5, -0x1.29232ddfb81fdp-4, 0x1.cc78e8ca5adecp-10, 0x1.c72bb0832cf0dp-6, -0x1.f2c7c08bfc300p-8}},
    {0x1.5800000000000p-2, 0x1.4b9e3881fffc7p-2, 0x1.f7d3949e640e8p-56, {0x1.ca4daf02c0e30p-1, -0x1.28d6d9322666ep-2, -0x1.a2cf9e3485ea1p-3, 0x1.4d85e35502ff0p-3, 0x1.2153b588e8949p-5, -0x1.279541d9aa926p-4, 0x1.520f1b1fe0f7dp-8, 0x1.b415ed126a2d2p-6, -0x1.24af3c5971f03p-7}},
    {0x1.6800000000000p-2, 0x1.59dde4d9de193p-2, 0x1.88acdd4e322d8p-56, {0x1.c597059afb544p-1, -0x1.3268d7b51d837p-2, -0x1.8dccec3eebf76p-3, 0x1.52a2631cdc25ap-3, 0x1.d455ee87d9ee0p-6, -0x1.2489f8512c16cp-4, 0x1.135cbd625c29cp-7, 0x1.9e2048863b196p-6, -0x1.4b1bea6b71d09p-7}},
    {0x1.7800000000000p-2, 0x1.67f745695ed14p-2, 0x1.3529496657440p-56, {0x1.c0bb118f6e7d4p-1, -0x1.3b7be1e499ff5p-2, -0x1.7881082830491p-3, 0x1.56acbdd9a52e1p-3, 0x1.676d38d427840p-6, -0x1.201481a77fed2p-4, 0x1.77e1d98e892fbp-7, 0x1.85a49d76906a3p-6, -0x1.6c6f18ebb6064p-7}},
    {0x1.8800000000000p-2, 0x1.75e937d346b38p-2, -0x1.85f912553becap-56, {0x1.bbbbd1db7526cp-1, -0x1.440e73bd296fdp-2, -0x1.62fcf4950675ep-3, 0x1.59a91ffe5f67fp-3, 0x1.f8e2508abcbccp-7, -0x1.1a4a4344ca5efp-4, 0x1.d600f9a336b30p-7, 0x1.6b00247185a02p-6, -0x1.8883bf4638f54p-7}},
    {0x1.9800000000000p-2, 0x1.83b2a9c8573e6p-2, -0x1.566fbb33b2805p-56, {0x1.b69b4abf77a0cp-1, -0x1.4c1f6e6e970edp-2, -0x1.4d51674c4f0e6p-3, 0x1.5b9cf553809c2p-3, 0x1.27ba6fc7649b5p-7, -0x1.13428622cd925p-4, 0x1.169de353439a5p-6, 0x1.4e91f1431b9bdp-6, -0x1.9f49f3b2f731bp-7}},
    {0x1.a800000000000p-2, 0x1.9152992b2e51cp-2, 0x1.561292552a603p-57, {0x1.b15b843007b2bp-1, -0x1.53ae16542f1d1p-2, -0x1.378eb5ee07069p-3, 0x1.5c8ed32907e80p-3, 0x1.711ecd34bf6d1p-9, -0x1.0b1623b6b287dp-4, 0x1.3e95e18a43e41p-6, 0x1.30b97f808b83bp-6, -0x1.b0c5e51d77108p-7}},
    {0x1.b800000000000p-2, 0x1.9ec81427c159ep-2, 0x1.443f094ce8755p-56, {0x1.abfe884dfd5dap-1, -0x1.5aba107d7b2cbp-2, -0x1.21c4c4133973cp-3, 0x1.5c866111260d9p-3, -0x1.a2908090100c6p-9, -0x1.01df327e73651p-4, 0x1.62c11c464498ep-6, 0x1.11d5546336ddbp-6, -0x1.bd0e852a2ebafp-7}},
    {0x1.c800000000000p-2, 0x1.ac12393ec304ep-2, -0x1.14e7f323518a6p-56, {0x1.a68661e94148fp-1, -0x1.61435fd02ee2cp-2, -0x1.0c02f2ebf8fc4p-3, 0x1.5b8c40719cb75p-3, -0x1.264b33b0ab6f4p-7, -0x1.ef7166c7ce1e3p-5, 0x1.8303e895a4d7fp-6, 0x1.e483763968fdbp-7, -0x1.c44bef6bf340bp-7}},
    {0x1.d800000000000p-2, 0x1.b93037454f2ccp-2, 0x1.c894ec397f42dp-61, {0x1.a0f51b0fcde97p-1, -0x1.674a61cc6c417p-2, -0x1.ecb024d711c4bp-4, 0x1.59a9f33931b77p-3, -0x1.dc042fca6d49bp-7, -0x1.d97c8220ab833p-5, 0x1.9f4df1de2dedcp-6, 0x1.a4af3fb82b2ffp-7, -0x1.c6b59b77140cbp-7}},
    {0x1.e800000000000p-2, 0x1.c6214d5944548p-2, -0x1.f497b150faa8fp-58, {0x1.9b4cbbaa4b284p-1, -0x1.6ccfcafcd9125p-2, -0x1.c1a4a81c29dc4p-4, 0x1.56e9c204c3e26p-3, -0x1.449d49116adfdp-6, -0x1.c21784616ac5ep-5, 0x1.b799bd6e1fd9fp-6, 0x1.64d71987fc03fp-7, -0x1.c49067af9a920p-7}},
    {0x1.f800000000000p-2, 0x1.d2e4cacabc9adp-2, 0x1.a4dd6ad9af90ep-56, {0x1.958f482781f30p-1, -0x1.71d4a31c35425p-2, -0x1.96fe7e7d66d65p-4, 0x1.5356a1fccfd76p-3, -0x1.96b765599a8a9p-6, -0x1.a97a3f1a177cdp-5, 0x1.cbec0feab6330p-6, 0x1.25999631b7ecfp-7, -0x1.be2c8a7c70374p-7}},
    {0x1.0800000000000p-1, 0x1.e5b32dc3c1d4fp-2, -0x1.a634608a8e596p-56, {0x1.8ccff2e5e7740p-1, -0x1.786dd9c231656p-2, -0x1.57faf21316dfcp-4, 0x1.4c87cc53e89e3p-3, -0x1.047d5106126e0p-5, -0x1.82bd80dd86348p-5, 0x1.e3158269a8ecbp-6, 0x1.9238dbd7a2b6bp-8, -0x1.ad66ee80619c8p-7}},
    {0x1.1800000000000p-1, 0x1.fe216fd16fb12p-2, -0x1.036a3a955aa7ep-56, {0x1.80eed84370448p-1, -0x1.7f870ce15a87dp-2, -0x1.063bc7c792236p-4, 0x1.410108f36b065p-3, -0x1.47fa03462c3fep-5, -0x1.4ccc6aba5b39fp-5, 0x1.f4daf4f864a3cp-6, 0x1.534163b557bcep-9, -0x1.8ba7bf743ce47p-7}},
    {0x1.2800000000000p-1, 0x1.0ae80133b8541p-1, 0x1.61481220cb727p-56, {0x1.74dc859f2b98ep-1, -0x1.84bf0c70ac799p-2, -0x1.6f5cd66d09d15p-5, 0x1.330a74e044220p-3, -0x1.81374c93fc396p-5, -0x1.15af443baeb6dp-5, 0x1.f8bf05bf46284p-6, -0x1.481717524e7adp-11, -0x1.5fe38ffac0877p-7}},
    {0x1.3800000000000p-1, 0x1.165e245365733p-1, 0x1.94627b4226840p-55, {0x1.68a7b33e16a1ep-1, -0x1.882abd664fe06p-2, -0x1.b387c51d9fb7ep-6, 0x1.230b2d34e2f01p-3, -0x1.b02013b175f4bp-5, -0x1.bdabf7b907027p-6, 0x1.f04923814304ap-6, -0x1.c1f7d32ad7a61p-9, -0x1.2d61163596d2ep-7}},
    {0x1.4800000000000p-1, 0x1.217245dba2f99p-1, -0x1.eb4d8aa30842bp-55, {0x1.5c5e65a1e7adbp-1, -0x1.89e211d55c912p-2, -0x1.325d48e331a6fp-7, 0x1.1169d711a523cp-3, -0x1.d4dffd095c38dp-5, -0x1.5304324427e53p-6, 0x1.dd3d8e78a7dcbp-6, -0x1.7b621a298d5ccp-8, -0x1.ee779ffe60c62p-8}},
    {0x1.5800000000000p-1, 0x1.2c23f76a651a5p-1, -0x1.60b29de449143p-55, {0x1.500dd788866a2p-1, -0x1.89ff6f417a96bp-2, 0x1.bb878c0398aa8p-8, 0x1.fd148b152a580p-4, -0x1.efda30954a47ep-5, -0x1.db06837db108fp-7, 0x1.c1817d92b2df7p-6, -0x1.f6f73fc7d4f9ep-8, -0x1.807baa6095c35p-8}},
    {0x1.6800000000000p-1, 0x1.367331116da01p-1, 0x1.6b1b2bf45b829p-58, {0x1.43c268aa55b81p-1, -0x1.889f192188e73p-2, 0x1.639b9227bb229p-6, 0x1.d596ff6bbe684p-4, -0x1.00cfb8bad638ep-4, -0x1.1db381e2dda4ep-7, 0x1.9f02171039f32p-6, -0x1.29f8c784f556bp-7, -0x1.158bb91ea09c5p-8}},
    {0x1.7800000000000p-1, 0x1.40604a4866019p-1, -0x1.4d03a0919d28ep-56, {0x1.378791099a90dp-1, -0x1.85dea287aefe8p-2, 0x1.22260ee971ed2p-5, 0x1.ad0c5618f6d91p-4, -0x1.0572051dff762p-4, -0x1.c26c33b34cc5ep-9, 0x1.779f26bf58914p-6, -0x1.49dd5af619364p-7, -0x1.62e3dab4d9682p-9}},
    {0x1.8800000000000p-1, 0x1.49ebf28adfb20p-1, -0x1.03884bc1e3d80p-57, {0x1.2b67d88fee238p-1, -0x1.81dc694f5b7dap-2, 0x1.884b15fdb71cep-5, 0x1.8416b31d776a9p-4, -0x1.063afeb92327ep-4, 0x1.5417de0f21ccap-10, 0x1.4d1a133fead28p-6, -0x1.5c54f1df39eb5p-7, -0x1.5bf5453d7396fp-10}},
    {0x1.9800000000000p-1, 0x1.531729c3659d8p-1, 0x1.3a2d6d778eb42p-55, {0x1.1f6cd2a5fc7a3p-1, -0x1.7cb71c9c89f75p-2, 0x1.e434a7ab2e8ebp-5, 0x1.5b476e6087683p-4, -0x1.0399e9e441f1ap-4, 0x1.65449923ed240p-8, 0x1.210936ccf9449p-6, -0x1.62df0e5350875p-7, -0x1.0161a689dbd15p-13}},
    {0x1.a800000000000p-1, 0x1.5be338a1f8694p-1, 0x1.504145ba2f24ep-56, {0x1.139f1d65b6667p-1, -0x1.768d4fe92060cp-2, 0x1.1afe573b9669ap-4, 0x1.331e1e06eea84p-4, -0x1.fc044a67dc625p-5, 0x1.27655af7914d7p-7, 0x1.e99ee76f7dd80p-7, -0x1.5f2e846d14d55p-7, 0x1.d31d2a3a40c4fp-11}},
    {0x1.b800000000000p-1, 0x1.6451a8f92e46bp-1, 0x1.a3129a46f1526p-55, {0x1.080663ff4d0a0p-1, -0x1.6f7d1b59da7a3p-2, 0x1.3eed5bb403313p-4, 0x1.0c083ce6886c1p-4, -0x1.ebcf0dcada9ecp-5, 0x1.88fdb7930a415p-7, 0x1.932f46d02dac9p-7, -0x1.530c9d2e4ff48p-7, 0x1.c02c361ac269dp-10}},
    {0x1.c800000000000p-1, 0x1.6c643e39dfb64p-1, 0x1.4c84a9faebdafp-55, {0x1.f952c7cabf7adp-2, -0x1.67a3c99f4e6efp-2, 0x1.5e0fb71a28057p-4, 0x1.ccc2ae1528477p-5, -0x1.d776994fb12cap-5, 0x1.d813287ab7d36p-7, 0x1.40a6b0ddddf32p-7, -0x1.4040ddcc386b8p-7, 0x1.3283ee986b1aap-9}},
    {0x1.d800000000000p-1, 0x1.741cee21e9a6cp-1, 0x1.792e9a371f387p-55, {0x1.e31be8a87c052p-2, -0x1.5f1d93431c3cep-2, 0x1.789819754a6bbp-4, 0x1.84e74a17c7565p-5, -0x1.bfd3424e43beap-5, 0x1.0ad56b28f37a0p-6, 0x1.e6f15de5aaaa6p-8, -0x1.287dd9ad1e028p-7, 0x1.6daaf42f1fd7fp-9}},
    {0x1.e800000000000p-1, 0x1.7b7dd9af34108p-1, -0x1.ea21391d6eb7dp-57, {0x1.cd721f94eda3dp-2, -0x1.560566ee3995bp-2, 0x1.8ec170ee9ff67p-4, 0x1.40f1fe184e29bp-5, -0x1.a5af673e1f59dp-5, 0x1.2187cc5c1c13dp-6, 0x1.596094825d73bp-8, -0x1.0d530a4c2d982p-7, 0x1.93cc41c7f89b7p-9}},
    {0x1.f800000000000p-1, 0x1.82894664ef419p-1, -0x1.76a25c71d7fb0p-55, {0x1.b85dbe1b331afp-2, -0x1.4c74bdf380e37p-2, 0x1.a0ccf0775babcp-4, 0x1.01382256faecfp-5, -0x1.89c4b08859555p-5, 0x1.30de14540ac83p-6, 0x1.b3e863ddfaca2p-9, -0x1.e046af412e56fp-8, 0x1.a790a18f61434p-9}},
    {0x1.0800000000000p+0, 0x1.8c7f5c6b80f6ap-1, -0x1.71b370ec91b18p-55, {0x1.99e5bab694fdbp-2, -0x1.3d6da4e25fd45p-2, 0x1.b4bf6a793d12ep-4, 0x1.5410acb6e1474p-6, -0x1.5df822eb389b2p-5, 0x1.3bd206cb6d2f8p-6, 0x1.b5c6d185907e3p-11, -0x1.863f614aa81a5p-8, 0x1.a9087b123268ap-9}},
    {0x1.1800000000000p+0, 0x1.98b3463a09192p-1, 0x1.560b0c0e4bbe7p-55, {0x1.7384129bba935p-2, -0x1.288f5475c53aap-2, 0x1.c38d74e20b79dp-4, 0x1.17b78752c0d5cp-7, -0x1.22ceeabdc6fa2p-5, 0x1.38354be6cf659p-6, -0x1.bc9c5af270d3bp-10, -0x1.12f32efbd88f8p-8, 0x1.8523d022595b0p-9}},
    {0x1.2800000000000p+0, 0x1.a3bea98556b96p-1, -0x1.9b8cfcaf0a87ep-55, {0x1.4fc6531573ef3p-2, -0x1.1345d6c34ba75p-2, 0x1.c6fd8bcd1a40fp-4, -0x1.7e88e800f345dp-10, -0x1.d3aab78451aadp-6, 0x1.257e9a8a0b575p-6, -0x1.bd3037558a9ddp-9, -0x1.5b5c0f394ddcfp-9, 0x1.484ebca272a17p-9}},
    {0x1.3800000000000p+0, 0x1.adb6c58dad580p-1, -0x1.1020452864c6ep-56, {0x1.2eb1eb65ab214p-2, -0x1.fc18438d29289p-3, 0x1.c1478603e2e12p-4, -0x1.32bfbeee5ca2ap-7, -0x1.6ab07a58dfe58p-6, 0x1.0932571707e4fp-6, -0x1.1ff900f935904p-8, -0x1.6c820bc463a95p-10, 0x1.023d44d962be0p-9}},
    {0x1.4800000000000p+0, 0x1.b6b0cbeed122bp-1, -0x1.e9c077a0ec757p-55, {0x1.103e8c11c1894p-2, -0x1.d28707863ef61p-3, 0x1.b477274178ed3p-4, -0x1.f79fada400627p-7, -0x1.0d662b4498aeep-6, 0x1.cfa661b9de5adp-7, -0x1.3d0408442f6aap-8, -0x1.c4356dbdf7a2fp-12, 0x1.7b65bfbc4bba1p-10}},
    {0x1.5800000000000p+0, 0x1.bec17f1db121ep-1, 0x1.d0ae2c53984f1p-55, {0x1.e8b26da741d4ap-3, -0x1.aa6c1e1ba144cp-3, 0x1.a25e6299c223bp-4, -0x1.43190111706a8p-6, -0x1.7a0a4d00991d0p-7, 0x1.89a5eff4f60b1p-7, -0x1.3f49bb7cbee25p-8, 0x1.05420a8cf0d25p-12, 0x1.0216eece16e65p-10}},
    {0x1.6800000000000p+0, 0x1.c5fce81840af9p-1, -0x1.28dd9110ad39cp-55, {0x1.b5cdf180d1cedp-3, -0x1.8432f7ff656e5p-3, 0x1.8c8f11f579a27p-4, -0x1.734f48f4d661fp-6, -0x1.e6b2edf2d51b8p-8, 0x1.454a4e2bd3af5p-7, -0x1.2f48ff20e3f13p-8, 0x1.6ac61532ec851p-11, 0x1.3cdbe798bb1eap-11}},
    {0x1.7800000000000p+0, 0x1.cc76206c07027p-1, 0x1.20c589ef7aa80p-56, {0x1.878e89f3be3b2p-3, -0x1.602466964e22ap-3, 0x1.745a34695a03ep-4, -0x1.907011983f30ap-6, -0x1.0aec0e6ec5e6cp-8, 0x1.05c7726f75f6bp-7, -0x1.14021ff6b9dd6p-8, 0x1.efadd41aaaa5ep-11, 0x1.4642c6f0297bep-12}},
    {0x1.8800000000000p+0, 0x1.d23f2d8db047cp-1, 0x1.365bdeafadee5p-55, {0x1.5dabdd216cc5bp-3, -0x1.3e6c920580c4cp-3, 0x1.5ad2f918fdf85p-4, -0x1.9e31bcbfaa7a2p-6, -0x1.7165247263802p-10, 0x1.99eba2f9258f0p-8, -0x1.e5bebc6c3e6eep-9, 0x1.151b78b886f85p-10, 0x1.9c5a77785b54bp-14}},
    {0x1.9800000000000p+0, 0x1.d768ea89a3c41p-1, 0x1.efc95fc1af182p-55, {0x1.37d98bf4415efp-3, -0x1.1f208749e22bep-3, 0x1.40d427e07ff84p-4, -0x1.9fe78f89a3493p-6, 0x1.533aa047cc0c1p-11, 0x1.37517372d9d36p-8, -0x1.9fa3ac8756373p-9, 0x1.1830fd8cfa3a0p-10, -0x1.83fbf8e2cc490p-15}},
    {0x1.a800000000000p+0, 0x1.dc02fd4857b49p-1, -0x1.c15a240d79e15p-55, {0x1.15c9c424143e6p-3, -0x1.0243338ec2574p-3, 0x1.2706ca7bdaf90p-4, -0x1.9874f0ba8edb9p-6, 0x1.1e194c2d20cbep-9, 0x1.c7ec249c8523ap-9, -0x1.5b125e1be1e77p-9, 0x1.0a235ee951f65p-10, -0x1.1e2a72f3e3a12p-13}},
    {0x1.b800000000000p+0, 0x1.e01bd4e9861a7p-1, 0x1.77432b96951eep-55, {0x1.ee5e7a36bb1b8p-4, -0x1.cf9372235b624p-4, 0x1.0de945513ec7ep-4, -0x1.8a4b869798ef3p-6, 0x1.ae617eae81f79p-9, 0x1.3e39d817d32e1p-9, -0x1.1b68ad90e14f9p-9, 0x1.e3eaefec0f0a3p-11, -0x1.857834928b620p-13}},
    {0x1.c800000000000p+0, 0x1.e3c0af0bf0a5bp-1, -0x1.e1f559105b979p-55, {0x1.b77d69c7a1527p-4, -0x1.9f3e34931af64p-4, 0x1.ebaca142c7efbp-5, -0x1.77707fd268de7p-6, 0x1.0809574aa06b9p-8, 0x1.9de5ecba02600p-10, -0x1.c50168e9aaf35p-10, 0x1.a99a8d759bf5cp-11, -0x1.af7bbb8cfd742p-13}},
    {0x1.d800000000000p+0, 0x1.e6fda22bcd27bp-1, -0x1.5fb02a87993bap-56, {0x1.866003defef99p-4, -0x1.734e85c45c6d7p-4, 0x1.be16ef2f88f19p-5, -0x1.6186244fa616dp-6, 0x1.26402541ff4bep-8, 0x1.dbbda4e4b6351p-11, -0x1.623e0bb544d28p-10, 0x1.6c7d59ce267e1p-11, -0x1.b03ddc8e1f352p-13}},
    {0x1.e800000000000p+0, 0x1.e9ddab92c4e2bp-1, 0x1.11ff3adc2e0dbp-59, {0x1.5a7d9a5e75c29p-4, -0x1.4b82f9429f5b3p-4, 0x1.935dd57659394p-5, -0x1.49d78c13c7c7fp-6, 0x1.35e2228a76a42p-8, 0x1.96e7f9fe6357cp-12, -0x1.0e99aa782434dp-10, 0x1.313d06ed4eaa8p-11, -0x1.9734e72fedc1ep-13}},
    {0x1.f800000000000p+0, 0x1.ec6abf9e59874p-1, 0x1.e100690ce0504p-56, {0x1.33560bd065411p-4, -0x1.2794c3305a250p-4, 0x1.6ba920184e943p-5, -0x1.3164fefefebb4p-6, 0x1.3a5e4f4ebd1fap-8, -0x1.fa52719acdfd9p-19, -0x1.9276e9141a235p-11, 0x1.f544681f9569ap-12, -0x1.6fbf4f8f54a65p-13}},
};

// The piece of tanhOf for |x| < 2 (magnitude bits below those of 2).
inline int tanhPiece(uint64_t magnitude) {
  // The shift keeps the exponent and the top four fraction bits, so consecutive values number the
  // sixteenths of consecutive binades. 2^−6 has 0x3f90 there and gets piece 1. For 0.75 it is
  // 0x3fe8, and 0x3fe8 − 0x3f8f = 89, the piece over [0.75, 0.78125) with centre 0.765625. Just
  // below 2 it is 0x3fff, giving 112, the last of 1 + 7·16 = 113 entries. A magnitude of 2 would
  // give 113, past the table, so the caller must test the range first.
  return magnitude < 0x3f90000000000000 ? 0 : static_cast<int>((magnitude >> 48) - 0x3f8f);
}

// Compared as an integer against bits whose sign is cleared. Infinities and NaNs have larger
// patterns than 2.0, so this one comparison also sends them to the scalar routine, with no
// separate test.
constexpr uint64_t tanhPolynomialEnd = 0x4000000000000000;  // |x| = 2

// Four doubles from each of four places as four vectors: out[f] holds
// field f of every place, lane l from row[l].
[[gnu::target("avx"), gnu::always_inline]] inline void transposed(const double* const row[4], __m256d out[4]) {
  // The loads are unaligned because table entries are only guaranteed the alignment of a double, 8
  // bytes, not the 32 bytes that an aligned load would need. Each row must have four readable
  // doubles.
  const __m256d r0 = _mm256_loadu_pd(row[0]), r1 = _mm256_loadu_pd(row[1]);
  const __m256d r2 = _mm256_loadu_pd(row[2]), r3 = _mm256_loadu_pd(row[3]);
  // Unpacking interleaves two rows within each 128-bit half, not across the whole vector. low01
  // becomes r0[0], r1[0], r0[2], r1[2], and high01 becomes r0[1], r1[1], r0[3], r1[3]. Fields 0
  // and 2 therefore still share a vector, as do 1 and 3, until the halves are regrouped below.
  const __m256d low01 = _mm256_unpacklo_pd(r0, r1), high01 = _mm256_unpackhi_pd(r0, r1);
  const __m256d low23 = _mm256_unpacklo_pd(r2, r3), high23 = _mm256_unpackhi_pd(r2, r3);
  // Selector 0x20 joins the low halves of its two operands: r0[0], r1[0] from the first and r2[0],
  // r3[0] from the second, which is field 0 in lane order. The same selector on the high01 and
  // high23 vectors gives field 1.
  out[0] = _mm256_permute2f128_pd(low01, low23, 0x20);
  out[1] = _mm256_permute2f128_pd(high01, high23, 0x20);
  // Selector 0x31 joins the high halves instead, which hold fields 2 and 3. Swapping the operands
  // here would exchange lanes 0 and 1 with lanes 2 and 3, and an argument would then be paired
  // with another argument's table values.
  out[2] = _mm256_permute2f128_pd(low01, low23, 0x31);
  out[3] = _mm256_permute2f128_pd(high01, high23, 0x31);
}

// The polynomial of tanhOf for four arguments whose magnitudes lie below 2
// in the lanes that matter (the others read piece 0 and are replaced later).
[[gnu::target("avx"), gnu::always_inline]] inline __m256d tanhPolynomial(const uint64_t bits[4], __m256d v,
                                                                        bool& outside) {
  // Entries are looked up through ordinary pointers because AVX has neither gather loads nor
  // 256-bit integer arithmetic; both came with AVX2. The four entries are then turned into vectors
  // by transposed.
  const tanhEntry* e[4];
  for (int l = 0; l < 4; ++l) {
    // Dropping the sign lets x and −x share a piece. The table covers only arguments from 0 up,
    // and the sign is put back at the end.
    const uint64_t magnitude = bits[l] & magnitudeMask;
    const bool polynomial = magnitude < tanhPolynomialEnd;
    // The flag is only ever set here, never cleared, so the caller can pass the same variable for
    // both halves of its eight arguments and test it once. It must be false before the first call.
    outside |= !polynomial;
    // A lane outside the range still needs a readable entry, so it takes piece 0 and the index
    // stays within the table. Its result is meaningless, but the lanes of a vector do not
    // influence one another, and tanhOfEight replaces it.
    e[l] = &tanhTable[polynomial ? tanhPiece(magnitude) : 0];
  }
  // Holds the twelve fields of a tanhEntry in declaration order, one vector for each field and one
  // lane for each argument: f[0] to f[2] are centre, hi and lo, and f[3] to f[11] the nine
  // coefficients.
  __m256d f[12];
  for (int r = 0; r < 3; ++r) {
    const double* row[4];
    // Row r of an entry starts 4·r doubles into it. This depends on the layout that the
    // static_assert on tanhEntry pins down. Rows 0, 1 and 2 fill f[0…3], f[4…7] and f[8…11].
    for (int l = 0; l < 4; ++l) row[l] = reinterpret_cast<const double*>(e[l]) + 4 * r;
    transposed(row, f + 4 * r);
  }
  const __m256d& centre = f[0];
  const __m256d& hi = f[1];
  const __m256d& lo = f[2];
  // Names the coefficients by their place in the array a, so c[k] goes with d^(k+1). c[0] is kept
  // out of the polynomial q below and added separately, because it belongs to the largest of the
  // small terms.
  const __m256d* c = f + 3;
  // The cast from integer to double vector changes only the type, not the bits, so each lane holds
  // −0.0. An and with it extracts a sign, and an and-not removes one.
  const __m256d sign = _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<int64_t>(signMask)));
  const __m256d a = _mm256_andnot_pd(sign, v);
  // This subtraction is exact in the lanes that count. An argument and its centre lie in the same
  // binade, so neither is more than twice the other and the difference of two such doubles needs
  // no rounding; in piece 0 the centre is 0. For 0.75 the result is 0.75 − 0.765625 = −0.015625.
  // In the top binade |d| is at most 1/32, half a piece.
  const __m256d d = _mm256_sub_pd(a, centre);
  // The even powers are computed once and shared. Pairing the terms around d² and d⁴ lets the four
  // pairs below be worked out independently, where a plain nested form would make each step wait
  // for the one before.
  const __m256d d2 = _mm256_mul_pd(d, d);
  const __m256d d4 = _mm256_mul_pd(d2, d2);
  // ((c1 + c2·d) + d²·(c3 + c4·d)) + d⁴·((c5 + c6·d) + d²·(c7 + c8·d))
  const __m256d p12 = _mm256_add_pd(c[1], _mm256_mul_pd(c[2], d));
  // The grouping is part of the result. Floating-point addition is not associative, so another
  // bracketing could change the last bits and make these values differ from those of the scalar
  // routine that the tests compare with.
  const __m256d p34 = _mm256_add_pd(c[3], _mm256_mul_pd(c[4], d));
  const __m256d p56 = _mm256_add_pd(c[5], _mm256_mul_pd(c[6], d));
  const __m256d p78 = _mm256_add_pd(c[7], _mm256_mul_pd(c[8], d));
  // q stands for everything from d² upwards with d² taken out, so the full sum is hi + lo + c[0]·d
  // + d²·q. The small terms are added first and hi last, which leaves the final addition as the
  // main source of rounding.
  const __m256d q = _mm256_add_pd(_mm256_add_pd(p12, _mm256_mul_pd(d2, p34)),
                                  _mm256_mul_pd(d4, _mm256_add_pd(p56, _mm256_mul_pd(d2, p78))));
  // hi + (lo + (c0·d + d²·q)), then the argument's sign
  const __m256d t = _mm256_add_pd(hi, _mm256_add_pd(lo, _mm256_add_pd(_mm256_mul_pd(c[0], d), _mm256_mul_pd(d2, q))));
  // Because t approximates tanh of a magnitude, its sign bit is clear, and a bitwise or is enough
  // to give it the sign of the argument. This holds for zero as well: −0.0 runs through piece 0,
  // where all terms are 0, gives +0.0, and becomes −0.0 again here.
  return _mm256_or_pd(t, _mm256_and_pd(sign, v));
}

// Eight arguments, as two independent fours whose chains of dependent
// operations the processor overlaps; lanes at or beyond 2 get the scalar
// routine's value.
[[gnu::target("avx")]] void tanhOfEight(const double* x, double* y) {
  // The integer copy has two uses: it selects the table pieces, and it keeps the original
  // arguments for the repair loop at the end. When y is x, the stores below have already
  // overwritten x by then, so that loop must read from here.
  uint64_t bits[8];
  // memcpy is the defined way to view the bytes of doubles as integers; reading them through a
  // uint64_t pointer would break the aliasing rules.
  std::memcpy(bits, x, sizeof(bits));
  bool outside = false;
  // Both halves are loaded and evaluated before either is stored. Storing the low half first would
  // still work for y equal to x, but keeping the two calls next to each other is what lets their
  // instructions run side by side.
  const __m256d low = tanhPolynomial(bits, _mm256_loadu_pd(x), outside);
  const __m256d high = tanhPolynomial(bits + 4, _mm256_loadu_pd(x + 4), outside);
  _mm256_storeu_pd(y, low);
  _mm256_storeu_pd(y + 4, high);
  // With all eight magnitudes below 2 the stored values are final. A single lane outside is enough
  // to reach the loop, which still leaves the other lanes as the polynomial computed them.
  if (!outside) return;
  for (int l = 0; l < 8; ++l)
    if ((bits[l] & magnitudeMask) >= tanhPolynomialEnd) y[l] = tanhOf(std::bit_cast<double>(bits[l]));
}

// 2^(j/128) = expTable[j].hi + expTable[j].lo, and F = 1 + j/128, 1/F and
// ln F = hi + lo (hi a multiple of 2^−42): the scalar routines' tables and
// constants, copied (made by scripts/math-tables.py).
struct pair {
  // The two must stay adjacent and in this order, since exp10OfFour loads both with one 128-bit
  // load that starts at hi. lo is below half a unit in the last place of hi and supplies digits
  // that a single double cannot hold: entry 64 is √2 as 0x1.6a09e667f3bcdp+0 plus a correction of
  // about −2^−54.
  double hi, lo;
};
// log10OfFour passes the address of `point` to transposed, which reads four consecutive doubles
// from it. The order of the fields therefore decides what its field[0] to field[3] mean, and
// reordering them here would silently change the formula there.
struct logEntry {
  double point, inverse, hi, lo;
};
// Indexed by the low seven bits of a rounded integer k, so j runs from 0 to 127 and the entries
// cover [1, 2). No entry for j = 128 is needed: that would be 2, which the power of two taken from
// the remaining bits of k already provides.
constexpr pair expTable[128] = {
    {0x1p+0, 0x0.0p+0},
    {0x1.0163da9fb3335p+0, 0x1.b61299ab8cdb7p-54},
    {0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56},
    {0x1.04315e86e7f85p+0, -0x1.0a31c1977c96ep-54},
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55},
    {0x1.0706b29ddf6dep+0, -0x1.c91dfe2b13c27p-55},
    {0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57},
    {0x1.09e3ecac6f383p+0, 0x1.1487818316136p-54},
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54},
    {0x1.0cc922b7247f7p+0, 0x1.01edc16e24f71p-54},
    {0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b53p-59},
    {0x1.0fb66affed31bp+0, -0x1.b9bedc44ebd7bp-57},
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54},
    {0x1.12abdc06c31ccp+0, -0x1.1b514b36ca5c7p-58},
    {0x1.1429aaea92de0p+0, -0x1.32fbf9af1369ep-54},
    {0x1.15a98c8a58e51p+0, 0x1.2406ab9eeab0ap-55},
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55},
    {0x1.18af9388c8deap+0, -0x1.11023d1970f6cp-54},
    {0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55},
    {0x1.1bbe084045cd4p+0, -0x1.95386352ef607p-54},
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54},
    {0x1.1ed5022fcd91dp+0, -0x1.1df98027bb78cp-54},
    {0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55},
    {0x1.21f49917ddc96p+0, 0x1.2a97e9494a5eep-55},
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54},
    {0x1.251ce4fb2a63fp+0, 0x1.ac155bef4f4a4p-55},
    {0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55},
    {0x1.284dfe1f56381p+0, -0x1.a4c3a8c3f0d7ep-54},
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55},
    {0x1.2b87fd0dad990p+0, -0x1.10adcd6381aa4p-59},
    {0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54},
    {0x1.2ecafa93e2f56p+0, 0x1.1ca0f45d52383p-56},
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55},
    {0x1.32170fc4cd831p+0, 0x1.a9ce78e18047cp-55},
    {0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54},
    {0x1.356c55f929ff1p+0, -0x1.b5cee5c4e4628p-55},
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54},
    {0x1.38cae6d05d866p+0, -0x1.e958d3c9904bdp-54},
    {0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56},
    {0x1.3c32dc313a8e5p+0, -0x1.efff8375d29c3p-54},
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55},
    {0x1.3fa4504ac801cp+0, -0x1.7d023f956f9f3p-54},
    {0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58},
    {0x1.431f5d950a897p+0, -0x1.1c7dde35f7999p-55},
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80d0p-59},
    {0x1.46a41ed1d0057p+0, 0x1.c944bd1648a76p-54},
    {0x1.486a2b5c13cd0p+0, 0x1.3c1a3b69062f0p-56},
    {0x1.4a32af0d7d3dep+0, 0x1.9cb62f3d1be56p-54},
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56},
    {0x1.4dcb299fddd0dp+0, 0x1.8ecdbbc6a7833p-54},
    {0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54},
    {0x1.516daa2cf6642p+0, -0x1.f768569bd93efp-55},
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55},
    {0x1.551a4ca5d920fp+0, -0x1.d689cefede59bp-55},
    {0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54},
    {0x1.58d12d497c7fdp+0, 0x1.295e15b9a1de8p-55},
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54},
    {0x1.5c9268a5946b7p+0, 0x1.c4b1b816986a2p-60},
    {0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54},
    {0x1.605e1b976dc09p+0, -0x1.3e2429b56de47p-54},
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54},
    {0x1.6434634ccc320p+0, -0x1.c483c759d8933p-55},
    {0x1.6623882552225p+0, -0x1.bb60987591c34p-54},
    {0x1.68155d44ca973p+0, 0x1.038ae44f73e65p-57},
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54},
    {0x1.6c012750bdabfp+0, -0x1.2895667ff0b0dp-56},
    {0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57},
    {0x1.6ff7df9519484p+0, -0x1.83c0f25860ef6p-55},
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55},
    {0x1.73f9a48a58174p+0, -0x1.0a8d96c65d53cp-54},
    {0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54},
    {0x1.780694fde5d3fp+0, 0x1.866b80a02162dp-54},
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55},
    {0x1.7c1ed0130c132p+0, 0x1.f124cd1164dd6p-54},
    {0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56},
    {0x1.80427543e1a12p+0, -0x1.27c86626d972bp-54},
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54},
    {0x1.8471a4623c7adp+0, -0x1.8d684a341cdfbp-55},
    {0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54},
    {0x1.88ac7d98a6699p+0, 0x1.994c2f37cb53ap-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54},
    {0x1.8cf3216b5448cp+0, -0x1.0d55e32e9e3aap-56},
    {0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55},
    {0x1.9145b0b91ffc6p+0, -0x1.dd6792e582524p-54},
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57},
    {0x1.95a44cbc8520fp+0, -0x1.64b7c96a5f039p-56},
    {0x1.97d829fde4e50p+0, -0x1.d185b7c1b85d1p-54},
    {0x1.9a0f170ca07bap+0, -0x1.173bd91cee632p-54},
    {0x1.9c49182a3f090p+0, 0x1.c7c46b071f2bep-56},
    {0x1.9e86319e32323p+0, 0x1.824ca78e64c6ep-56},
    {0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54},
    {0x1.a309bec4a2d33p+0, 0x1.6305c7ddc36abp-54},
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54},
    {0x1.a799e1330b358p+0, 0x1.bcb7ecac563c7p-54},
    {0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54},
    {0x1.ac36bbfd3f37ap+0, -0x1.f9234cae76cd0p-55},
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54},
    {0x1.b0e07298db666p+0, -0x1.bdef54c80e425p-54},
    {0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57},
    {0x1.b59728de5593ap+0, -0x1.c71dfbbba6de3p-54},
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56},
    {0x1.ba5b030a1064ap+0, -0x1.efcd30e54292ep-54},
    {0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55},
    {0x1.bf2c25bd71e09p+0, -0x1.efdca3f6b9c73p-54},
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55},
    {0x1.c40ab5fffd07ap+0, 0x1.b4537e083c60ap-54},
    {0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54},
    {0x1.c8f6d9406e7b5p+0, 0x1.1acbc48805c44p-56},
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56},
    {0x1.cdf0b555dc3fap+0, -0x1.dd83b53829d72p-55},
    {0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54},
    {0x1.d2f87080d89f2p+0, -0x1.d487b719d8578p-54},
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55},
    {0x1.d80e316c98398p+0, -0x1.11ec18beddfe8p-54},
    {0x1.da9e603db3285p+0, 0x1.c2300696db532p-54},
    {0x1.dd321f301b460p+0, 0x1.2da5778f018c3p-54},
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54},
    {0x1.e264614f5a129p+0, -0x1.7b627817a1496p-54},
    {0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55},
    {0x1.e7a51fbc74c83p+0, 0x1.2d522ca0c8de2p-54},
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54},
    {0x1.ecf482d8e67f1p+0, -0x1.c93f3b411ad8cp-54},
    {0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6b0p-54},
    {0x1.f252b376bba97p+0, 0x1.3a1a5bf0d8e43p-54},
    {0x1.f50765b6e4540p+0, 0x1.9d3e12dd8a18bp-54},
    {0x1.f7bfdad9cbe14p+0, -0x1.dbb12d006350ap-54},
    {0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55},
    {0x1.fd3c22b8f71f1p+0, 0x1.2eb74966579e7p-57},
};
// Has 129 entries, not 128, because the mantissa is rounded to the nearest 1/128 and can round up
// to 2. The last row, F = 2, has the same hi and lo as ln2Hi and ln2Lo. Just below x = 1 the
// exponent is −1 and F is 2, so the two logarithms cancel to exactly 0 and only the small term
// ln(1 + u) is left, with its full relative precision.
constexpr logEntry logTable[129] = {
    {0x1p+0, 0x1p+0, 0x0.0p+0, 0x0.0p+0},
    {0x1.0200000000000p+0, 0x1.fc07f01fc07f0p-1, 0x1.fe02a6b100000p-8, 0x1.9e23f0dda40e4p-46},
    {0x1.0400000000000p+0, 0x1.f81f81f81f820p-1, 0x1.fc0a8b0fc0000p-7, 0x1.f1e7cf6d3a69cp-50},
    {0x1.0600000000000p+0, 0x1.f44659e4a4271p-1, 0x1.7b91b07d60000p-6, -0x1.3b955b602ace4p-44},
    {0x1.0800000000000p+0, 0x1.f07c1f07c1f08p-1, 0x1.f829b0e780000p-6, 0x1.980267c7e09e4p-45},
    {0x1.0a00000000000p+0, 0x1.ecc07b301ecc0p-1, 0x1.39e87b9fe8000p-5, 0x1.eafd480ad9015p-44},
    {0x1.0c00000000000p+0, 0x1.e9131abf0b767p-1, 0x1.77458f6330000p-5, -0x1.181dce586af09p-44},
    {0x1.0e00000000000p+0, 0x1.e573ac901e574p-1, 0x1.b42dd71198000p-5, -0x1.c827ae5d6704cp-46},
    {0x1.1000000000000p+0, 0x1.e1e1e1e1e1e1ep-1, 0x1.f0a30c0118000p-5, -0x1.d599e83368e91p-45},
    {0x1.1200000000000p+0, 0x1.de5d6e3f8868ap-1, 0x1.16536eea38000p-4, -0x1.47c5e768fa309p-46},
    {0x1.1400000000000p+0, 0x1.dae6076b981dbp-1, 0x1.341d7961bc000p-4, 0x1.1d09299837610p-44},
    {0x1.1600000000000p+0, 0x1.d77b654b82c34p-1, 0x1.51b073f060000p-4, 0x1.83f69278e686ap-44},
    {0x1.1800000000000p+0, 0x1.d41d41d41d41dp-1, 0x1.6f0d28ae58000p-4, -0x1.4b4641b664613p-44},
    {0x1.1a00000000000p+0, 0x1.d0cb58f6ec074p-1, 0x1.8c345d6318000p-4, 0x1.b20f5acb42a66p-44},
    {0x1.1c00000000000p+0, 0x1.cd85689039b0bp-1, 0x1.a926d3a4ac000p-4, 0x1.563650bd22a9cp-44},
    {0x1.1e00000000000p+0, 0x1.ca4b3055ee191p-1, 0x1.c5e548f5bc000p-4, 0x1.d0c57585fbe06p-46},
    {0x1.2000000000000p+0, 0x1.c71c71c71c71cp-1, 0x1.e27076e2b0000p-4, -0x1.a342c2af0003cp-45},
    {0x1.2200000000000p+0, 0x1.c3f8f01c3f8f0p-1, 0x1.fec9131dc0000p-4, -0x1.54555d1ae6607p-44},
    {0x1.2400000000000p+0, 0x1.c0e070381c0e0p-1, 0x1.0d77e7cd08000p-3, 0x1.cb2cd2ee2f482p-44},
    {0x1.2600000000000p+0, 0x1.bdd2b899406f7p-1, 0x1.1b72ad52f6000p-3, 0x1.e80a41811a396p-45},
    {0x1.2800000000000p+0, 0x1.bacf914c1bad0p-1, 0x1.29552f8200000p-3, -0x1.5b967f4471dfcp-44},
    {0x1.2a00000000000p+0, 0x1.b7d6c3dda338bp-1, 0x1.371fc201e8000p-3, 0x1.ee8779b2d8abcp-44},
    {0x1.2c00000000000p+0, 0x1.b4e81b4e81b4fp-1, 0x1.44d2b6ccb8000p-3, -0x1.70cc16135783cp-46},
    {0x1.2e00000000000p+0, 0x1.b2036406c80d9p-1, 0x1.526e5e3a1c000p-3, -0x1.790ba37fc5238p-44},
    {0x1.3000000000000p+0, 0x1.af286bca1af28p-1, 0x1.5ff3070a7a000p-3, -0x1.8586f183bebf2p-44},
    {0x1.3200000000000p+0, 0x1.ac5701ac5701bp-1, 0x1.6d60fe719e000p-3, -0x1.bc6e557134767p-44},
    {0x1.3400000000000p+0, 0x1.a98ef606a63bep-1, 0x1.7ab890210e000p-3, -0x1.bdb9072534a58p-45},
    {0x1.3600000000000p+0, 0x1.a6d01a6d01a6dp-1, 0x1.87fa06520c000p-3, 0x1.22120401202fcp-44},
    {0x1.3800000000000p+0, 0x1.a41a41a41a41ap-1, 0x1.9525a9cf46000p-3, -0x1.297137d9f158fp-44},
    {0x1.3a00000000000p+0, 0x1.a16d3f97a4b02p-1, 0x1.a23bc1fe2c000p-3, -0x1.539cd91dc9f0bp-44},
    {0x1.3c00000000000p+0, 0x1.9ec8e951033d9p-1, 0x1.af3c94e80c000p-3, -0x1.a4e633fcd9066p-52},
    {0x1.3e00000000000p+0, 0x1.9c2d14ee4a102p-1, 0x1.bc286742d8000p-3, 0x1.9ac53f39d121cp-44},
    {0x1.4000000000000p+0, 0x1.999999999999ap-1, 0x1.c8ff7c79aa000p-3, -0x1.7794f689f8434p-45},
    {0x1.4200000000000p+0, 0x1.970e4f80cb872p-1, 0x1.d5c216b4fc000p-3, -0x1.1ba91bbca681bp-45},
    {0x1.4400000000000p+0, 0x1.948b0fcd6e9e0p-1, 0x1.e27076e2b0000p-3, -0x1.a342c2af0003cp-44},
    {0x1.4600000000000p+0, 0x1.920fb49d0e229p-1, 0x1.ef0adcbdc6000p-3, -0x1.b26b79c86af24p-45},
    {0x1.4800000000000p+0, 0x1.8f9c18f9c18fap-1, 0x1.fb9186d5e4000p-3, -0x1.d572aab993c87p-47},
    {0x1.4a00000000000p+0, 0x1.8d3018d3018d3p-1, 0x1.0402594b4d000p-2, 0x1.036b89ef42d7fp-48},
    {0x1.4c00000000000p+0, 0x1.8acb90f6bf3aap-1, 0x1.0a324e2739000p-2, 0x1.c6bee7ef4030ep-47},
    {0x1.4e00000000000p+0, 0x1.886e5f0abb04ap-1, 0x1.1058bf9ae5000p-2, -0x1.4ab9d817d52cdp-44},
    {0x1.5000000000000p+0, 0x1.8618618618618p-1, 0x1.1675cababa000p-2, 0x1.8380e731f55c4p-44},
    {0x1.5200000000000p+0, 0x1.83c977ab2beddp-1, 0x1.1c898c169a000p-2, -0x1.81410e5c62affp-44},
    {0x1.5400000000000p+0, 0x1.8181818181818p-1, 0x1.22941fbcf8000p-2, -0x1.a6976f5eb0963p-44},
    {0x1.5600000000000p+0, 0x1.7f405fd017f40p-1, 0x1.2895a13de8000p-2, 0x1.a8d7ad24c13f0p-44},
    {0x1.5800000000000p+0, 0x1.7d05f417d05f4p-1, 0x1.2e8e2bae12000p-2, -0x1.67b1e99b72bd8p-45},
    {0x1.5a00000000000p+0, 0x1.7ad2208e0ecc3p-1, 0x1.347dd9a988000p-2, -0x1.5594dd4c58092p-45},
    {0x1.5c00000000000p+0, 0x1.78a4c8178a4c8p-1, 0x1.3a64c55694000p-2, 0x1.7a71cbcd735d0p-44},
    {0x1.5e00000000000p+0, 0x1.767dce434a9b1p-1, 0x1.404308686a000p-2, 0x1.f8ef43049f7d3p-44},
    {0x1.6000000000000p+0, 0x1.745d1745d1746p-1, 0x1.4618bc21c6000p-2, -0x1.3d82f484c84ccp-46},
    {0x1.6200000000000p+0, 0x1.724287f46debcp-1, 0x1.4be5f95778000p-2, -0x1.d7c92cd9ad824p-44},
    {0x1.6400000000000p+0, 0x1.702e05c0b8170p-1, 0x1.51aad872e0000p-2, -0x1.f4bd8db0a7cc1p-44},
    {0x1.6600000000000p+0, 0x1.6e1f76b4337c7p-1, 0x1.5767717456000p-2, -0x1.64ead9524d7cap-44},
    {0x1.6800000000000p+0, 0x1.6c16c16c16c17p-1, 0x1.5d1bdbf581000p-2, -0x1.8d6bdc9c7c238p-44},
    {0x1.6a00000000000p+0, 0x1.6a13cd1537290p-1, 0x1.62c82f2b9c000p-2, 0x1.e54bdbd7c8a98p-44},
    {0x1.6c00000000000p+0, 0x1.6816816816817p-1, 0x1.686c81e9b1000p-2, 0x1.2bb110af84054p-44},
    {0x1.6e00000000000p+0, 0x1.661ec6a5122f9p-1, 0x1.6e08eaa2ba000p-2, 0x1.e38c139318d71p-46},
    {0x1.7000000000000p+0, 0x1.642c8590b2164p-1, 0x1.739d7f6bbd000p-2, 0x1.a7389314feb50p-52},
    {0x1.7200000000000p+0, 0x1.623fa77016240p-1, 0x1.792a55fdd4000p-2, 0x1.e89f057691feap-44},
    {0x1.7400000000000p+0, 0x1.6058160581606p-1, 0x1.7eaf83b82b000p-2, -0x1.e4da62d0c25adp-49},
    {0x1.7600000000000p+0, 0x1.5e75bb8d015e7p-1, 0x1.842d1da1e9000p-2, -0x1.3a2db13ae687cp-44},
    {0x1.7800000000000p+0, 0x1.5c9882b931057p-1, 0x1.89a3386c14000p-2, 0x1.2d5ad38c40882p-45},
    {0x1.7a00000000000p+0, 0x1.5ac056b015ac0p-1, 0x1.8f11e87366000p-2, 0x1.63bf0bb4eab4cp-45},
    {0x1.7c00000000000p+0, 0x1.58ed2308158edp-1, 0x1.947941c211000p-2, 0x1.beae9337451f4p-44},
    {0x1.7e00000000000p+0, 0x1.571ed3c506b3ap-1, 0x1.99d958117e000p-2, 0x1.1597525dd88f0p-47},
    {0x1.8000000000000p+0, 0x1.5555555555555p-1, 0x1.9f323ecbfa000p-2, -0x1.ed03525ca2643p-44},
    {0x1.8200000000000p+0, 0x1.5390948f40febp-1, 0x1.a484090e5c000p-2, -0x1.3d7500d6523c5p-44},
    {0x1.8400000000000p+0, 0x1.51d07eae2f815p-1, 0x1.a9cec9a9a1000p-2, -0x1.ed9cadec02b43p-44},
    {0x1.8600000000000p+0, 0x1.5015015015015p-1, 0x1.af12932478000p-2, -0x1.e53bb31eed7a9p-44},
    {0x1.8800000000000p+0, 0x1.4e5e0a72f0539p-1, 0x1.b44f77bcc9000p-2, -0x1.3ae68224aa2cep-47},
    {0x1.8a00000000000p+0, 0x1.4cab88725af6ep-1, 0x1.b985896931000p-2, 0x1.f6b31f629f11ep-47},
    {0x1.8c00000000000p+0, 0x1.4afd6a052bf5bp-1, 0x1.beb4d9da72000p-2, -0x1.21021e78b2151p-44},
    {0x1.8e00000000000p+0, 0x1.49539e3b2d067p-1, 0x1.c3dd7a7cdb000p-2, -0x1.5946261f5a42bp-45},
    {0x1.9000000000000p+0, 0x1.47ae147ae147bp-1, 0x1.c8ff7c79aa000p-2, -0x1.7794f689f8434p-44},
    {0x1.9200000000000p+0, 0x1.460cbc7f5cf9ap-1, 0x1.ce1af0b85f000p-2, 0x1.f5bdbe95e5568p-45},
    {0x1.9400000000000p+0, 0x1.446f86562d9fbp-1, 0x1.d32fe7e00f000p-2, -0x1.0aa7884dcd050p-44},
    {0x1.9600000000000p+0, 0x1.42d6625d51f87p-1, 0x1.d83e7258a3000p-2, -0x1.835f5d48ba26dp-47},
    {0x1.9800000000000p+0, 0x1.4141414141414p-1, 0x1.dd46a04c1c000p-2, 0x1.282fb989a9274p-44},
    {0x1.9a00000000000p+0, 0x1.3fb013fb013fbp-1, 0x1.e24881a7c7000p-2, -0x1.ecf1a1385d356p-45},
    {0x1.9c00000000000p+0, 0x1.3e22cbce4a902p-1, 0x1.e744261d68000p-2, 0x1.e1f8df68dbcf3p-44},
    {0x1.9e00000000000p+0, 0x1.3c995a47babe7p-1, 0x1.ec399d2469000p-2, -0x1.9ff45188d6065p-45},
    {0x1.a000000000000p+0, 0x1.3b13b13b13b14p-1, 0x1.f128f5faf0000p-2, 0x1.bb2cd720ec44cp-44},
    {0x1.a200000000000p+0, 0x1.3991c2c187f63p-1, 0x1.f6123fa703000p-2, -0x1.d4e7aea4f0d25p-44},
    {0x1.a400000000000p+0, 0x1.3813813813814p-1, 0x1.faf588f78f000p-2, 0x1.8f6cd7d9f2754p-45},
    {0x1.a600000000000p+0, 0x1.3698df3de0748p-1, 0x1.ffd2e0857f000p-2, 0x1.261565f40d932p-44},
    {0x1.a800000000000p+0, 0x1.3521cfb2b78c1p-1, 0x1.02552a5a5d000p-1, 0x1.fd8d38d2bafddp-46},
    {0x1.aa00000000000p+0, 0x1.33ae45b57bcb2p-1, 0x1.04bdf9da92800p-1, -0x1.2d9a033eff74ep-45},
    {0x1.ac00000000000p+0, 0x1.323e34a2b10bfp-1, 0x1.0723e5c1ce000p-1, -0x1.7f6350d38edddp-46},
    {0x1.ae00000000000p+0, 0x1.30d190130d190p-1, 0x1.0986f4f573800p-1, -0x1.6fa37012b5806p-44},
    {0x1.b000000000000p+0, 0x1.2f684bda12f68p-1, 0x1.0be72e4252800p-1, 0x1.415b4c4bdd99fp-44},
    {0x1.b200000000000p+0, 0x1.2e025c04b8097p-1, 0x1.0e44985d1d000p-1, -0x1.ba048a8d10b4bp-44},
    {0x1.b400000000000p+0, 0x1.2c9fb4d812ca0p-1, 0x1.109f39e2d5000p-1, -0x1.b4810e09b27a4p-44},
    {0x1.b600000000000p+0, 0x1.2b404ad012b40p-1, 0x1.12f719593f000p-1, -0x1.0eb3fb7398e0cp-47},
    {0x1.b800000000000p+0, 0x1.29e4129e4129ep-1, 0x1.154c3d2f4d800p-1, -0x1.0b2b38662e34dp-44},
    {0x1.ba00000000000p+0, 0x1.288b01288b013p-1, 0x1.179eabbd89800p-1, 0x1.a0bfc60e6fa08p-45},
    {0x1.bc00000000000p+0, 0x1.27350b8812735p-1, 0x1.19ee6b467c800p-1, 0x1.6ecc5cbdd7782p-45},
    {0x1.be00000000000p+0, 0x1.25e22708092f1p-1, 0x1.1c3b81f714000p-1, -0x1.eda1b58389902p-44},
    {0x1.c000000000000p+0, 0x1.2492492492492p-1, 0x1.1e85f5e704000p-1, 0x1.a07bd8b34be7cp-46},
    {0x1.c200000000000p+0, 0x1.23456789abcdfp-1, 0x1.20cdcd192a800p-1, 0x1.b6c9a81e87baep-44},
    {0x1.c400000000000p+0, 0x1.21fb78121fb78p-1, 0x1.23130d7bec000p-1, -0x1.7afa4392f1ba7p-46},
    {0x1.c600000000000p+0, 0x1.20b470c67c0d9p-1, 0x1.2555bce98f800p-1, -0x1.a61fde292977ep-48},
    {0x1.c800000000000p+0, 0x1.1f7047dc11f70p-1, 0x1.2795e1289b000p-1, 0x1.1aeb783f3db97p-45},
    {0x1.ca00000000000p+0, 0x1.1e2ef3b3fb874p-1, 0x1.29d37fec2b000p-1, 0x1.1590b9ad974bap-46},
    {0x1.cc00000000000p+0, 0x1.1cf06ada2811dp-1, 0x1.2c0e9ed449000p-1, -0x1.74468563ce45dp-45},
    {0x1.ce00000000000p+0, 0x1.1bb4a4046ed29p-1, 0x1.2e47436e40000p-1, 0x1.34202a10c3491p-44},
    {0x1.d000000000000p+0, 0x1.1a7b9611a7b96p-1, 0x1.307d7334f1000p-1, 0x1.7c3f6b2143eadp-46},
    {0x1.d200000000000p+0, 0x1.19453808ca29cp-1, 0x1.32b1339122000p-1, -0x1.4766fd54a4c27p-44},
    {0x1.d400000000000p+0, 0x1.1811811811812p-1, 0x1.34e289d9ce000p-1, 0x1.d316eb92d885dp-45},
    {0x1.d600000000000p+0, 0x1.16e0689427379p-1, 0x1.37117b5474800p-1, -0x1.28e88bf6deec9p-47},
    {0x1.d800000000000p+0, 0x1.15b1e5f75270dp-1, 0x1.393e0d3562800p-1, 0x1.0cd4e221301b7p-44},
    {0x1.da00000000000p+0, 0x1.1485f0e0acd3bp-1, 0x1.3b6844a000000p-1, -0x1.eea838909f3d3p-44},
    {0x1.dc00000000000p+0, 0x1.135c81135c811p-1, 0x1.3d9026a715800p-1, -0x1.055bfbd9c2f53p-45},
    {0x1.de00000000000p+0, 0x1.12358e75d3033p-1, 0x1.3fb5b84d17000p-1, -0x1.7b4962c55f46bp-46},
    {0x1.e000000000000p+0, 0x1.1111111111111p-1, 0x1.41d8fe8467000p-1, 0x1.5732325e617a3p-44},
    {0x1.e200000000000p+0, 0x1.0fef010fef011p-1, 0x1.43f9fe2f9d000p-1, -0x1.98858d84649f1p-45},
    {0x1.e400000000000p+0, 0x1.0ecf56be69c90p-1, 0x1.4618bc21c6000p-1, -0x1.3d82f484c84ccp-45},
    {0x1.e600000000000p+0, 0x1.0db20a88f4696p-1, 0x1.48353d1ea8800p-1, 0x1.bee7abd176604p-46},
    {0x1.e800000000000p+0, 0x1.0c9714fbcda3bp-1, 0x1.4a4f85db04000p-1, -0x1.44fdd840b8591p-45},
    {0x1.ea00000000000p+0, 0x1.0b7e6ec259dc8p-1, 0x1.4c679afccf000p-1, -0x1.c64e971322ce8p-45},
    {0x1.ec00000000000p+0, 0x1.0a6810a6810a7p-1, 0x1.4e7d811b75800p-1, 0x1.d84e584c2b22cp-44},
    {0x1.ee00000000000p+0, 0x1.0953f39010954p-1, 0x1.50913cc016800p-1, 0x1.ad2f2ce96c2d6p-47},
    {0x1.f000000000000p+0, 0x1.0842108421084p-1, 0x1.52a2d265bc800p-1, -0x1.2a88c41ba8752p-44},
    {0x1.f200000000000p+0, 0x1.073260a47f7c6p-1, 0x1.54b2467999800p-1, -0x1.b42b755eba5e1p-44},
    {0x1.f400000000000p+0, 0x1.0624dd2f1a9fcp-1, 0x1.56bf9d5b3f000p-1, 0x1.cca08e310b9b2p-44},
    {0x1.f600000000000p+0, 0x1.05197f7d73404p-1, 0x1.58cadb5cd7800p-1, 0x1.893092f25d931p-45},
    {0x1.f800000000000p+0, 0x1.0410410410410p-1, 0x1.5ad404c35a000p-1, -0x1.a609acaab41fcp-46},
    {0x1.fa00000000000p+0, 0x1.03091b51f5e1ap-1, 0x1.5cdb1dc6c1800p-1, -0x1.36e612387451fp-46},
    {0x1.fc00000000000p+0, 0x1.0204081020408p-1, 0x1.5ee02a9241800p-1, -0x1.8a8f29f6a02dcp-45},
    {0x1.fe00000000000p+0, 0x1.0101010101010p-1, 0x1.60e32f4478800p-1, 0x1.b194f912b416ap-46},
    {0x1p+1, 0x1p-1, 0x1.62e42fefa3800p-1, 0x1.ef35793c76730p-45},
};
// The step log10(2)/128 cut to 32 significant bits. In exp10OfFour it is multiplied by an integer
// of at most 17 bits, so the product needs at most 49 of a double's 53 bits and is exact. A
// full-length constant here would add a rounding error just where nearly equal numbers are
// subtracted.
constexpr double log10Of2By128Hi = 0x1.3441350a00000p-9;
// What the shortened constant above leaves out. It is subtracted in a second step, when the
// remainder is already small, so the rounding of its own product hardly matters.
constexpr double log10Of2By128Lo = -0x1.0c0219dc1da99p-46;
// The number of table steps per unit of argument, 128/log10(2), about 425.2. Its rounding matters
// little, because it only selects k; the remainder is computed from the split constant above with
// whatever k was chosen.
constexpr double by128Log10Of2 = 0x1.a934f0979a371p+8;
constexpr double ln10 = 0x1.26bb1bbb55516p+1;
// ln 2 cut to 42 significant bits, a multiple of 2^−42 like the hi column of logTable. Times an
// exponent of at most 10 bits it is exact, and so is the sum with the table's hi: a multiple of
// 2^−42 below 2^10 in size takes at most 52 bits.
constexpr double ln2Hi = 0x1.62e42fefa3800p-1;
constexpr double ln2Lo = 0x1.ef35793c76730p-45;
// 1/ln 10 cut to 26 significant bits. log10OfFour multiplies it by halves of a split double, which
// have at most 26 bits each, so both products fit into 53 bits and are exact.
constexpr double invLn10Hi = 0x1.bcb7b18000000p-2;
// The remainder of 1/ln 10, negative because the shortened part above is slightly too large. It
// must be changed together with invLn10Hi: only the sum of the two is the constant.
constexpr double invLn10Lo = -0x1.6c8d78e6acaa4p-29;
// This is 2^52 + 2^51. Doubles between 2^52 and 2^53 are exactly 1 apart, which is why the
// addition rounds to an integer. The extra 2^51 keeps negative arguments in that same range: with
// 2^52 alone, a negative summand would drop into the binade below, where the spacing is 1/2.
// Relies on the default rounding to nearest.
constexpr double shifter = 0x1.8p52;  // adding it rounds to an integer held in the low bits

// These four short names keep the nested formulas below readable. They carry the same target
// attribute as their callers, so that they can be inlined there, and each arithmetic one is a
// single operation with one rounding. The nesting of the calls therefore states the order in which
// roundings happen.
[[gnu::target("avx"), gnu::always_inline]] inline __m256d broadcast(double v) { return _mm256_set1_pd(v); }
[[gnu::target("avx"), gnu::always_inline]] inline __m256d add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
[[gnu::target("avx"), gnu::always_inline]] inline __m256d sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
[[gnu::target("avx"), gnu::always_inline]] inline __m256d mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }

// Whether x is a positive normal double (else the scalar routine's special
// cases apply).
inline bool positiveNormal(uint64_t bits) { return bits - 0x0010000000000000 < 0x7fe0000000000000; }

// Four arguments: log10Of's path for positive normal numbers in every lane;
// the other lanes read F = 1 and are replaced by the scalar routine's value.
[[gnu::target("avx")]] void log10OfFour(const double* x, double* y) {
  // Taken before the result is stored, so the repair loop at the end still has the original
  // arguments when y is x.
  uint64_t bits[4];
  std::memcpy(bits, x, sizeof(bits));
  // Filled lane by lane in scalar code and then loaded as vectors. Plain AVX has no instruction to
  // convert 64-bit integers to doubles, nor 256-bit integer shifts to take the fields apart.
  double mantissa[4], exponent[4];
  const double* e[4];
  bool outside = false;
  for (int l = 0; l < 4; ++l) {
    const bool normal = positiveNormal(bits[l]);
    outside |= !normal;
    // A zero, negative, subnormal, infinite or NaN lane is replaced by the bits of 1.0. Its
    // fraction and exponent are then 0 and its table index is 0, so the lane does harmless work
    // until its result is overwritten.
    const uint64_t b = normal ? bits[l] : 0x3ff0000000000000;
    const uint64_t fraction = b & 0x000fffffffffffff;
    // Setting the exponent field to that of 1.0 gives m in [1, 2) with x = m · 2^exponent. For x =
    // 10 this is 1.25 and exponent 3.
    mantissa[l] = std::bit_cast<double>(fraction | 0x3ff0000000000000);
    exponent[l] = static_cast<double>(static_cast<int64_t>(b >> 52) - 1023);  // exact, as the scalar routine's
    // The top seven of the 52 fraction bits count 128ths, and adding 2^44, half of one such step,
    // makes the shift round to the nearest instead of down. For x = 10 the fraction is 2^50, the
    // index 32 and F = 1.25, so nothing is left over. A fraction from 127.5/128 up gives index
    // 128, the extra last entry. Rounding to nearest keeps |m − F| within 1/256.
    e[l] = &logTable[(fraction + (uint64_t{1} << 44)) >> 45].point;
  }
  __m256d field[4];
  // Afterwards field[0] to field[3] hold point, inverse, hi and lo, with each argument's entry in
  // its own lane. The plan from here on is ln x = exponent · ln 2 + ln F + ln(1 + f/F), followed
  // by a division by ln 10.
  transposed(e, field);
  const __m256d& F = field[0];
  const __m256d& inverse = field[1];
  const __m256d m = _mm256_loadu_pd(mantissa), ed = _mm256_loadu_pd(exponent);
  const __m256d split = broadcast(134217729.0);  // 2^27 + 1
  // Exact, since m and F are within 1/256 of each other and neither is more than twice the other.
  // From here on the precision of the result depends only on how well f/F and its logarithm are
  // represented.
  const __m256d f = sub(m, F);
  // Approximates f/F without a division. It has two errors, from the rounded inverse and from the
  // rounding of the product; both are measured below and carried along as uError. |u| is at most
  // about 1/256.
  const __m256d u = mul(f, inverse);
  // This and the next two lines split u into two parts of at most 26 bits that add up to u exactly
  // (Veltkamp's splitting). The steps must be evaluated as bracketed: simplified algebraically, c
  // − (c − u) would just be u, so this code must not be built with options that let the compiler
  // reorder floating-point arithmetic.
  const __m256d c = mul(u, split);
  const __m256d uHigh = sub(c, sub(c, u));
  const __m256d uLow = sub(u, uHigh);
  // Finds f − u·F, what u misses, scaled by F. F has at most 8 significant bits, so its products
  // with the 26-bit halves are exact. Computing u·F in one rounded multiplication would lose the
  // very digits wanted here.
  const __m256d residue = sub(sub(f, mul(uHigh, F)), mul(uLow, F));
  // Turns the residue back into a correction to u, so that u + uError is f/F to well beyond double
  // precision. Its square and higher effects are far too small to matter, so it is simply added to
  // the low-order part t.
  const __m256d uError = mul(residue, inverse);
  const __m256d u2 = mul(u, u);
  // The series of ln(1 + u) without its first term: −u²/2 + u³/3 − u⁴/4 + u⁵/5 − u⁶/6 + u⁷/7. The
  // missing u is added separately, because it is large enough for its rounding error to count.
  // With |u| near 2^−8 at most, the first omitted term, u⁸/8, is about 2^−67.
  const __m256d q = mul(
      u2, add(add(broadcast(-0.5), mul(u, broadcast(0x1.5555555555555p-2))),
              mul(u2, add(add(broadcast(-0.25), mul(u, broadcast(0x1.999999999999ap-3))),
                          mul(u2, add(broadcast(-0x1.5555555555555p-3), mul(u, broadcast(0x1.2492492492492p-3))))))));
  // Exact by the choice of the constants: product and sum are multiples of 2^−42 and stay below
  // 2^10. For x = 0.999 the exponent is −1 and F = 2, so the sum is exactly 0 and the logarithm
  // comes entirely from u, about −0.001.
  const __m256d high = add(mul(ed, broadcast(ln2Hi)), field[2]);
  // Collects the parts of the two logarithms that did not fit into the high words. They are small,
  // so ordinary rounding is good enough here.
  const __m256d low = add(mul(ed, broadcast(ln2Lo)), field[3]);
  // s is the leading part of ln x and t, computed next, everything that s leaves out. The sum s +
  // t is never formed as one double before the conversion to base 10, since that would round once
  // too often.
  const __m256d s = add(high, u);
  // (high − s) + u recovers the rounding error of s exactly, provided that |high| is at least |u|
  // or that high is 0. The table guarantees this: the smallest nonzero |high| is about 0.0039, for
  // exponent −1 and F = 255/128, where |u| is below 0.002. The order of these operations must be
  // kept, as a rearranged sum would give 0.
  const __m256d t = add(add(sub(high, s), u), add(low, add(uError, q)));
  // Splits s in the same way as u above, so that its two halves can be multiplied exactly by the
  // 26-bit constant invLn10Hi.
  const __m256d cs = mul(s, split);
  const __m256d sHigh = sub(cs, sub(cs, s));
  const __m256d sLow = sub(s, sHigh);
  const __m256d hiInv = broadcast(invLn10Hi);
  // Multiplies s + t by 1/ln 10. The two products with hiInv are exact, the others are tiny
  // corrections, and the sum runs from the smallest terms to the largest, so only the last
  // addition contributes noticeable rounding. For x = 1 the values of s and t are 0, and so is the
  // result.
  _mm256_storeu_pd(y, add(mul(sHigh, hiInv), add(mul(sLow, hiInv), add(mul(s, broadcast(invLn10Lo)),
                                                                      mul(t, broadcast(invLn10Hi + invLn10Lo))))));
  // Nothing to repair when all four arguments were positive normal numbers, the usual case.
  if (!outside) return;
  // Repeats the test made at the top on the saved bits, so exactly the lanes that were computed as
  // if x were 1 get the scalar value. The lanes next to them keep theirs.
  for (int l = 0; l < 4; ++l)
    if (!positiveNormal(bits[l])) y[l] = log10Of(std::bit_cast<double>(bits[l]));
}

// exp10Of without its scaling's far ends: |y| ≤ 300 keeps the power of two
// within ±1000, where the scalar routine scales in one step.
constexpr double exp10WideLimit = 300.0;

// Four arguments: exp10Of's path for |y| ≤ 300 in every lane; the other lanes
// are replaced by the scalar routine's value.
[[gnu::target("avx")]] void exp10OfFour(const double* x, double* y) {
  double arguments[4];  // y may be x
  std::memcpy(arguments, x, sizeof(arguments));
  // Loads from the copy, so that later steps and the repair loop see the same values even after y
  // has been written.
  const __m256d v = _mm256_loadu_pd(arguments);
  const __m256d limit = broadcast(exp10WideLimit);
  const __m256d magnitude = _mm256_andnot_pd(broadcast(-0.0), v);
  // One bit for each lane, set when the wide formula applies. The comparison is an ordered one,
  // which is false when an operand is NaN.
  const int inside = _mm256_movemask_pd(_mm256_cmp_pd(magnitude, limit, _CMP_LE_OQ));  // NaN: outside
  // Lanes outside are set to 0 before anything is derived from them. Without this, a huge or NaN
  // argument would put arbitrary bits into k and thus into the exponent field. With 0 such a lane
  // computes 10^0 = 1 until it is replaced.
  const __m256d safe = _mm256_blendv_pd(_mm256_setzero_pd(), v, _mm256_cmp_pd(magnitude, limit, _CMP_LE_OQ));
  const __m256d shift = broadcast(shifter);
  // Rounds x · 128/log10(2) to the nearest integer k, so that 10^x = 2^(k/128) · 10^r with a small
  // r. For x = 2 the product is about 850.4 and k is 850.
  const __m256d rounded = add(mul(safe, broadcast(by128Log10Of2)), shift);
  // Taking the shifter away again leaves k as a double, exactly. As with the splitting in
  // log10OfFour, the compiler must not cancel the addition against the subtraction, or kd would no
  // longer be an integer.
  const __m256d kd = sub(rounded, shift);
  double roundedValues[4];
  _mm256_storeu_pd(roundedValues, rounded);
  uint64_t roundedBits[4];
  // Moves the rounded sums over to integers by way of memory. Their low bits already contain k, so
  // no conversion instruction is needed.
  std::memcpy(roundedBits, roundedValues, sizeof(roundedBits));
  const double* entry[4];
  double power[4];
  for (int l = 0; l < 4; ++l) {
    // In the binade of the shifter, neighbouring doubles differ by 1 in value and by 1 in bit
    // pattern, so the difference of the patterns is k itself. For negative k the unsigned
    // subtraction wraps and the cast restores the sign: x = −1 gives k = −425.
    const int64_t k = static_cast<int64_t>(roundedBits[l] - std::bit_cast<uint64_t>(shifter));
    // k & 127 is the remainder from 0 to 127 for negative k too, and it pairs with the arithmetic
    // shift below, which rounds down. For 850 that is 82 with 850 >> 7 = 6; for −425 it is 87 with
    // a shift result of −4, and −4 · 128 + 87 = −425.
    entry[l] = &expTable[k & 127].hi;
    // Builds 2^(k >> 7) directly by writing the biased exponent over an empty fraction. This is
    // only a valid normal number because |x| ≤ 300 bounds k, which is the reason for the limit
    // above.
    power[l] = std::bit_cast<double>(static_cast<uint64_t>((k >> 7) + 1023) << 52);
  }
  // Subtracts k · log10(2)/128 in two steps. The first product is exact, so the leading digits
  // cancel cleanly, and the second step brings in the rest of the constant. Reversing the steps or
  // merging the constants would lose digits. For x = 2 the result is about 0.00097; in general |r|
  // is about 0.0012 at most, half a table step.
  const __m256d r = sub(sub(safe, mul(kd, broadcast(log10Of2By128Hi))), mul(kd, broadcast(log10Of2By128Lo)));
  // Changes the base, as 10^r = e^(r · ln 10). |rr| is at most about 0.0027, which is why so short
  // a series is enough.
  const __m256d rr = mul(r, broadcast(ln10));
  // e^rr − 1 to rr^5
  const __m256d p = add(
      rr, mul(mul(rr, rr),
              add(broadcast(0.5),
                  mul(rr, add(broadcast(0x1.5555555555555p-3),
                              mul(rr, add(broadcast(0x1.5555555555555p-5), mul(rr, broadcast(0x1.1111111111111p-7)))))))));
  // The entries' (hi, lo) pairs: lanes 0 and 2, 1 and 3 in one vector each.
  const __m256d even = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(entry[0])), _mm_loadu_pd(entry[2]), 1);
  // Lanes are paired as 0 with 2 and 1 with 3 because unpacking works within 128-bit halves.
  // Pairing 0 with 1 and 2 with 3 would deliver the unpacked values in the order 0, 2, 1, 3.
  const __m256d odd = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(entry[1])), _mm_loadu_pd(entry[3]), 1);
  // From hi0, lo0, hi2, lo2 and hi1, lo1, hi3, lo3 this picks hi0, hi1, hi2, hi3, in the same lane
  // order as p and power. The matching high unpack in the next line gives the lo values.
  const __m256d hi = _mm256_unpacklo_pd(even, odd);
  // Gathers all the small parts of (hi + lo)(1 + p) except lo·p, which is negligible. They are
  // summed before hi is added, so that hi + lo has essentially one rounding.
  const __m256d lo = add(_mm256_unpackhi_pd(even, odd), mul(hi, p));
  // Scaling by a power of two is exact here because results between about 10^−300 and 10^300 are
  // normal numbers. For x = 2 it is 2^6 times about 1.5625, which gives 100 to rounding. For x = 0
  // the factors are all exactly 1 and p is 0, so the result is exactly 1.
  _mm256_storeu_pd(y, mul(add(hi, lo), _mm256_loadu_pd(power)));
  // All four mask bits set means that no lane was replaced by 0 and the stored values stand.
  if (inside == 0xf) return;
  // Reads the saved arguments, not x, whose values are already gone when y is x. The mask bit
  // decides, so a lane is recomputed exactly when it was set to 0 above; NaN lanes are among them.
  for (int l = 0; l < 4; ++l)
    if (!(inside >> l & 1)) y[l] = exp10Of(arguments[l]);
}

// Runs of `width` through the wide routine, the rest one at a time.
template <int width, void wide(const double*, double*), void plain(const double*, double*, int64_t)>
void eachWide(const double* x, double* y, int64_t count) {
  // The index carries over from the wide loop to the tail. With width 8 and count 19 the wide
  // routine runs at 0 and 8, and the plain loop finishes the 3 values from 16 on. The routines are
  // template arguments, so calls to them are direct and only the choice of the whole loop goes
  // through a pointer.
  int64_t i = 0;
  // The test looks at the end of the group, so a wide routine, which reads and writes `width`
  // values without checking, is never started on an incomplete one. A count below the width skips
  // this loop entirely.
  for (; i + width <= count; i += width) wide(x + i, y + i);
  // Gets between 0 and width − 1 values for a count that is not negative. The plain routine
  // accepts 0, so a count that divides evenly needs no special case.
  plain(x + i, y + i, count - i);
}

// Must stay above the three constants that use it, since variables of one source file are
// initialised in the order of their definitions. The processor is asked once, not for each array.
const bool haveAvx = processorHasAvx();
// Holds the address of one complete loop, so the test for AVX costs nothing per call beyond an
// indirect jump. The AVX code is reached only through these pointers, which keeps its instructions
// away from processors that lack them. They may be set at run time during start-up, so
// initialisers of global objects in other source files should not count on them.
const auto tanhOfEachForThisProcessor = haveAvx ? eachWide<8, tanhOfEight, tanhOfEachPlain> : tanhOfEachPlain;
// The width given to eachWide must equal the number of values that the wide routine handles: 4
// here and for exp10, 8 for tanh. A larger number would leave gaps in y, and a smaller one would
// let the routine run past the end of the arrays.
const auto log10OfEachForThisProcessor = haveAvx ? eachWide<4, log10OfFour, log10OfEachPlain> : log10OfEachPlain;
const auto exp10OfEachForThisProcessor = haveAvx ? eachWide<4, exp10OfFour, exp10OfEachPlain> : exp10OfEachPlain;

#else
// On other processors or compilers the same three names refer to the plain loops, so the public
// functions below need no conditional code of their own.
const auto tanhOfEachForThisProcessor = tanhOfEachPlain;
const auto log10OfEachForThisProcessor = log10OfEachPlain;
const auto exp10OfEachForThisProcessor = exp10OfEachPlain;
#endif

}  // namespace

// Both arrays need room for count values, and y may be x itself but must not overlap it with an
// offset. Arguments of magnitude 2 and above, infinities and NaNs take the scalar path, so arrays
// dominated by them gain little from the wide loop.
void tanhOfEach(const double* x, double* y, int64_t count) { tanhOfEachForThisProcessor(x, y, count); }
// Same rules for the arrays as tanhOfEach. Zeros, negative numbers, subnormals, infinities and
// NaNs are answered by log10Of, whichever loop was chosen, so their handling is changed there and
// not here.
void log10OfEach(const double* x, double* y, int64_t count) { log10OfEachForThisProcessor(x, y, count); }
// Same rules for the arrays as tanhOfEach. Arguments beyond ±300 and NaNs are answered by exp10Of,
// including those whose result overflows or falls below the normal range.
void exp10OfEach(const double* x, double* y, int64_t count) { exp10OfEachForThisProcessor(x, y, count); }

}  // namespace kavrimot
