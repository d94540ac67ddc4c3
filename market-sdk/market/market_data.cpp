#include "market-sdk/market/market_data.h"

#include <cmath>

#include "core/fmt/fmt.h"

namespace market_sdk::market {

MarketData FromBars(std::span<const Bar> bars) {
  const size_t n = bars.size();
  MarketData md;
  md.Time = value::Buffer<int64_t>::Uninitialized(n);
  value::FloatSeries* series[] = {&md.Open, &md.High, &md.Low, &md.Close, &md.Volume, &md.Amount};
  for (value::FloatSeries* s : series) {
    s->Values = value::Buffer<double>::Uninitialized(n);
    s->Valid = value::Buffer<uint8_t>(n, 1);
  }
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

// One pass over every list that only tells whether any rule of Validate is
// broken; the exact first fault is then found by the ordered checks.
bool anyFault(const MarketData& d) {
  const size_t n = d.Time.size();
  const value::FloatSeries* all[] = {&d.Open, &d.High, &d.Low, &d.Close, &d.Volume, &d.Amount};
  for (const value::FloatSeries* s : all) {
    if (s->Values.size() != n || s->Valid.size() != n) return true;
  }
  if (n == 0) return false;
  const int64_t* t = d.Time.data();
  const double *o = d.Open.Values.data(), *h = d.High.Values.data(), *l = d.Low.Values.data(),
               *c = d.Close.Values.data(), *v = d.Volume.Values.data(), *a = d.Amount.Values.data();
  const uint8_t *vo = d.Open.Valid.data(), *vh = d.High.Valid.data(), *vl = d.Low.Valid.data(),
                *vc = d.Close.Valid.data(), *vv = d.Volume.Valid.data(), *va = d.Amount.Valid.data();
  // x - x is 0 exactly when x is finite.
  auto bad = [](uint8_t valid, double x) { return (valid != 0) & !(x - x == 0); };
  bool fault = false;
  for (size_t i = 0; i < n; ++i) {
    bool f = bad(vo[i], o[i]) | bad(vh[i], h[i]) | bad(vl[i], l[i]) | bad(vc[i], c[i]) | bad(vv[i], v[i]) |
             bad(va[i], a[i]);
    f |= (i > 0) & (t[i - 1] >= t[i]);
    const bool prices = (vo[i] != 0) & (vh[i] != 0) & (vl[i] != 0) & (vc[i] != 0);
    f |= prices & ((h[i] < l[i]) | (h[i] < o[i]) | (h[i] < c[i]) | (o[i] < l[i]) | (c[i] < l[i]) |
                   ((vv[i] != 0) & (v[i] < 0)) | ((va[i] != 0) & (a[i] < 0)));
    fault |= f;
  }
  return fault;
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
