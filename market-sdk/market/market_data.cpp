/*
 * Turns a list of bars into column lists and checks such columns against the rules evaluators rely
 * on. Validate first runs a quick yes-or-no pass, four bars at a time where the CPU has AVX2 and
 * one at a time otherwise, and returns at once when it finds nothing. After a hit, ordered scalar
 * loops look for the fault to report. The rules thus stand in faultIn, faultLanes and Validate
 * alike and must change together: one missing from the quick pass would go unreported when it is
 * the sole fault.
 */
#include "market-sdk/market/market_data.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "core/fmt/fmt.h"

namespace market_sdk::market {

MarketData FromBars(std::span<const Bar> bars) {
  const size_t n = bars.size();
  MarketData md;
  // Uninitialized leaves the entries unset, so the loop below has to write every list at every
  // index up to n.
  md.Time = value::Buffer<int64_t>::Uninitialized(n);
  value::FloatSeries* series[] = {&md.Open, &md.High, &md.Low, &md.Close, &md.Volume, &md.Amount};
  for (value::FloatSeries* s : series) {
    s->Values = value::Buffer<double>::Uninitialized(n);
    s->Valid = value::Buffer<uint8_t>(n, 1);
  }
  // Write pointers are taken after the lists above have been assigned; a later reassignment would
  // leave them pointing at the old storage.
  int64_t* time = md.Time.mutableData();
  double* open = md.Open.Values.mutableData();
  double* high = md.High.Values.mutableData();
  double* low = md.Low.Values.mutableData();
  double* close = md.Close.Values.mutableData();
  double* volume = md.Volume.Values.mutableData();
  double* amount = md.Amount.Values.mutableData();
  for (size_t i = 0; i < n; ++i) {
    const Bar& b = bars[i];
    time[i] = b.Time;
    open[i] = b.Open;
    high[i] = b.High;
    low[i] = b.Low;
    close[i] = b.Close;
    volume[i] = b.Volume;
    amount[i] = b.Amount;
  }
  return md;
}

namespace {

// Borrowed pointers into the lists of one MarketData, with vo to va as the validity flags. They
// carry no length, so anyFault compares the list sizes before filling this.
struct Columns {
  const int64_t* t;
  const double *o, *h, *l, *c, *v, *a;
  const uint8_t *vo, *vh, *vl, *vc, *vv, *va;
};

// Whether bars [from, to) break any rule (bar `from` is compared with the bar
// before it when from > 0).
bool faultIn(const Columns& d, size_t from, size_t to) {
  // x - x is 0 exactly when x is finite.
  auto bad = [](uint8_t valid, double x) { return (valid != 0) & !(x - x == 0); };
  bool fault = false;
  for (size_t i = from; i < to; ++i) {
    bool f = bad(d.vo[i], d.o[i]) | bad(d.vh[i], d.h[i]) | bad(d.vl[i], d.l[i]) | bad(d.vc[i], d.c[i]) |
             bad(d.vv[i], d.v[i]) | bad(d.va[i], d.a[i]);
    // The && has to short-circuit: at bar 0 there is no earlier time to read.
    f |= (i > 0) && (d.t[i - 1] >= d.t[i]);
    const bool prices = (d.vo[i] != 0) & (d.vh[i] != 0) & (d.vl[i] != 0) & (d.vc[i] != 0);
    // The signs of volume and amount also count only when all four prices are valid, matching the
    // continue in Validate.
    f |= prices & ((d.h[i] < d.l[i]) | (d.h[i] < d.o[i]) | (d.h[i] < d.c[i]) | (d.o[i] < d.l[i]) |
                   (d.c[i] < d.l[i]) | ((d.vv[i] != 0) & (d.v[i] < 0)) | ((d.va[i] != 0) & (d.a[i] < 0)));
    fault |= f;
  }
  return fault;
}

// Lets the helpers use AVX2 without building the whole file for it. Being always_inline, they need
// a caller with the same target, as faultLanes has, or the build fails.
#define RAVU_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Four validity flags as lanes of all ones (set) or zeros.
RAVU_AVX2 __m256d flags(const uint8_t* p) {
  // Reads exactly four bytes, through memcpy since p has no alignment promise. Each byte is
  // widened without sign and compared with 0, so flags 1,0,1,1 become ones, zeros, ones, ones, and
  // any nonzero byte counts as set, as in the scalar check.
  int32_t four;
  std::memcpy(&four, p, sizeof four);
  return _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_cvtepu8_epi64(_mm_cvtsi32_si128(four)), _mm256_setzero_si256()));
}

// Lanes holding NaN or an infinity: x - x is not 0.
RAVU_AVX2 __m256d infinite(__m256d x) {
  // Infinity minus infinity and NaN minus NaN are both NaN, so the compare must be the unordered
  // kind, which is true for NaN. Building with finite-math assumptions could fold x - x to 0 and
  // lose this test.
  return _mm256_cmp_pd(_mm256_sub_pd(x, x), _mm256_setzero_pd(), _CMP_NEQ_UQ);
}

#undef RAVU_AVX2

// The same rules four bars at a time; returns the first bar it did not check.
__attribute__((target("avx2"))) size_t faultLanes(const Columns& d, size_t n, bool& fault) {
  const __m256d zero = _mm256_setzero_pd();
  __m256d acc = zero;
  // Starting at 1 gives each block an earlier time to load; bar 0 is left to faultIn. With n = 6
  // one block covers bars 1 to 4 and 5 is returned; with n = 4 no block fits and 1 is returned.
  size_t i = 1;
  for (; i + 4 <= n; i += 4) {
    const __m256d o = _mm256_loadu_pd(d.o + i), h = _mm256_loadu_pd(d.h + i), l = _mm256_loadu_pd(d.l + i),
                  c = _mm256_loadu_pd(d.c + i), v = _mm256_loadu_pd(d.v + i), a = _mm256_loadu_pd(d.a + i);
    const __m256d fo = flags(d.vo + i), fh = flags(d.vh + i), fl = flags(d.vl + i), fc = flags(d.vc + i),
                  fv = flags(d.vv + i), fa = flags(d.va + i);
    __m256d f = _mm256_or_pd(
        _mm256_or_pd(_mm256_and_pd(fo, infinite(o)), _mm256_and_pd(fh, infinite(h))),
        _mm256_or_pd(_mm256_or_pd(_mm256_and_pd(fl, infinite(l)), _mm256_and_pd(fc, infinite(c))),
                     _mm256_or_pd(_mm256_and_pd(fv, infinite(v)), _mm256_and_pd(fa, infinite(a)))));
    const __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d.t + i));
    // The same list loaded one entry earlier, so each lane pairs a bar with the one before it,
    // across block borders too.
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d.t + i - 1));
    // Not strictly increasing: not (now > before).
    f = _mm256_or_pd(f, _mm256_castsi256_pd(_mm256_xor_si256(_mm256_cmpgt_epi64(now, before),
                                                             _mm256_set1_epi64x(-1))));
    const __m256d prices = _mm256_and_pd(_mm256_and_pd(fo, fh), _mm256_and_pd(fl, fc));
    // These ordered compares are false on NaN, like the scalar <; a valid NaN has already been
    // caught by the finite test.
    const __m256d inconsistent = _mm256_or_pd(
        _mm256_or_pd(_mm256_cmp_pd(h, l, _CMP_LT_OQ), _mm256_cmp_pd(h, o, _CMP_LT_OQ)),
        _mm256_or_pd(_mm256_or_pd(_mm256_cmp_pd(h, c, _CMP_LT_OQ), _mm256_cmp_pd(o, l, _CMP_LT_OQ)),
                     _mm256_or_pd(_mm256_cmp_pd(c, l, _CMP_LT_OQ),
                                  _mm256_or_pd(_mm256_and_pd(fv, _mm256_cmp_pd(v, zero, _CMP_LT_OQ)),
                                               _mm256_and_pd(fa, _mm256_cmp_pd(a, zero, _CMP_LT_OQ))))));
    f = _mm256_or_pd(f, _mm256_and_pd(prices, inconsistent));
    acc = _mm256_or_pd(acc, f);
  }
  // Each lane of acc is all ones or all zeros, so its sign bit alone tells whether a rule broke
  // there.
  fault = _mm256_movemask_pd(acc) != 0;
  return i;
}

bool haveLanes() {
  // The CPU is asked once and the answer kept. Running faultLanes without AVX2 would stop the
  // process on an illegal instruction.
  static const bool ok = __builtin_cpu_supports("avx2");
  return ok;
}

// One pass over every list that only tells whether any rule of Validate is
// broken; the exact first fault is then found by the ordered checks.
bool anyFault(const MarketData& d) {
  const size_t n = d.Time.size();
  const value::FloatSeries* all[] = {&d.Open, &d.High, &d.Low, &d.Close, &d.Volume, &d.Amount};
  for (const value::FloatSeries* s : all) {
    // Has to come before any entry is read, since the checks below index all lists up to n through
    // raw pointers.
    if (s->Values.size() != n || s->Valid.size() != n) return true;
  }
  // The lane path reads bar 0 without a test of its own, so an empty series must leave here.
  if (n == 0) return false;
  const Columns c{d.Time.data(),       d.Open.Values.data(),  d.High.Values.data(),   d.Low.Values.data(),
                  d.Close.Values.data(), d.Volume.Values.data(), d.Amount.Values.data(), d.Open.Valid.data(),
                  d.High.Valid.data(),  d.Low.Valid.data(),    d.Close.Valid.data(),   d.Volume.Valid.data(),
                  d.Amount.Valid.data()};
  if (!haveLanes()) return faultIn(c, 0, n);
  bool fault = faultIn(c, 0, 1);
  const size_t done = faultLanes(c, n, fault);
  return fault || faultIn(c, done, n) || faultIn(c, 0, 1);
}

}  // namespace

core::errors::Status MarketData::Validate() const {
  if (!anyFault(*this)) return {};
  using core::errors::Error;
  using core::fmt::Sprintf;
  const size_t n = Time.size();

  // Series are visited in their declared order so the reported fault is stable.
  struct Named {
    const char* name;
    const value::FloatSeries* s;
  } named[] = {{"open", &Open},   {"high", &High},     {"low", &Low},
               {"close", &Close}, {"volume", &Volume}, {"amount", &Amount}};
  for (const Named& e : named) {
    // Length and finiteness are checked series by series, so a NaN in open is reported ahead of a
    // high list that is too short.
    if (e.s->Values.size() != n || e.s->Valid.size() != n) {
      return core::errors::Fail(Error::New(Sprintf("%s length does not match time", e.name)));
    }
    for (size_t i = 0; i < n; ++i) {
      if (e.s->Valid[i] && !std::isfinite(e.s->Values[i])) {
        return core::errors::Fail(Error::New(Sprintf("%s[%d] must be finite when valid", e.name, i)));
      }
    }
  }

  for (size_t i = 1; i < n; ++i) {
    if (Time[i - 1] >= Time[i]) {
      return core::errors::Fail(Error::New(Sprintf("time must be strictly increasing at index %d", i)));
    }
  }

  for (size_t j = 0; j < n; ++j) {
    // One price without a value takes the whole bar out of this loop, its volume and amount signs
    // included.
    if (!Open.Valid[j] || !High.Valid[j] || !Low.Valid[j] || !Close.Valid[j]) continue;
    const double o = Open.Values[j], h = High.Values[j], l = Low.Values[j], c = Close.Values[j];
    if (h < l || h < o || h < c || o < l || c < l) {
      return core::errors::Fail(Error::New(Sprintf("OHLC values are inconsistent at index %d", j)));
    }
    if (Volume.Valid[j] && Volume.Values[j] < 0) {
      return core::errors::Fail(Error::New(Sprintf("volume[%d] must be non-negative", j)));
    }
    if (Amount.Valid[j] && Amount.Values[j] < 0) {
      return core::errors::Fail(Error::New(Sprintf("amount[%d] must be non-negative", j)));
    }
  }
  return {};
}

}  // namespace market_sdk::market
