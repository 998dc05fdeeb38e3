// The 32-bit x86 build's steps of the checksum, on the vector unit: the
// same sums as the plain steps, two lanes to a register. Chosen at run
// time, as a processor of that build may be older than the vector unit.
#include "common/checksum.h"

#if defined(__i386__)

#include <cpuid.h>
#include <emmintrin.h>

namespace ql {
namespace {

// The low 64 bits of each lane times `k`, whose low halves are in `k_low`
// and high ones in `k_high`: low by low, and the two cross products moved
// up; high by high falls off the end.
__attribute__((target("sse2"))) __m128i MultiplyLanes(__m128i x, __m128i k_low,
                                                      __m128i k_high) {
  const __m128i low = _mm_mul_epu32(x, k_low);
  const __m128i cross = _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(x, 32), k_low),
                                      _mm_mul_epu32(x, k_high));
  return _mm_add_epi64(low, _mm_slli_epi64(cross, 32));
}

__attribute__((target("sse2"))) __m128i MixLanes(__m128i hash, __m128i words,
                                                 __m128i k_low, __m128i k_high) {
  hash = MultiplyLanes(_mm_xor_si128(hash, words), k_low, k_high);
  return _mm_xor_si128(hash, _mm_srli_epi64(hash, 29));
}

}  // namespace

bool Checksum::HasSse2() {
  static const bool has = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & bit_SSE2) != 0;
  }();
  return has;
}

// The host is little-endian: sixteen bytes loaded are the words of two
// lanes, in order.
__attribute__((target("sse2"))) void Checksum::AddStepsSse2(uint64_t* lanes,
                                                            const uint8_t* data,
                                                            size_t steps) {
  const __m128i k_low = _mm_set1_epi64x(static_cast<int64_t>(kMultiplier & 0xFFFFFFFFu));
  const __m128i k_high = _mm_set1_epi64x(static_cast<int64_t>(kMultiplier >> 32));
  __m128i ab = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
  __m128i cd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + 2));
  for (; steps > 0; data += kStep, --steps) {
    ab = MixLanes(ab, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), k_low,
                  k_high);
    cd = MixLanes(cd, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), k_low,
                  k_high);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), ab);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 2), cd);
}

}  // namespace ql

#endif
