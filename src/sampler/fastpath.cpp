#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "sampler/fastpath.h"
#include "host/rapi.h"
#include "model/likely.h"
#include "model/state.h"
#include "sampler/pool.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

std::size_t at(int r, int m, int N) {
  return static_cast<std::size_t>(r) * static_cast<std::size_t>(N) + static_cast<std::size_t>(m);
}

std::size_t row(int j, int T) { return static_cast<std::size_t>(j) * static_cast<std::size_t>(T); }

// Rows with a guard slot before and after: row j starts at j*(T+2) + 1.
std::size_t prow(int j, int T) {
  return static_cast<std::size_t>(j) * static_cast<std::size_t>(T + 2) + 1;
}

// Bit for bit, so that -0.0 and 0.0 count as different inputs.
bool samebits(const double* a, const double* b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n * sizeof(double)) == 0;
}

template <typename X>
void swap(X& a, X& b) {
  X t = a;
  a = b;
  b = t;
}

Pathstate newstate(int N, int T, bool masked) {
  const std::size_t NT = row(N, T);
  Pathstate p;
  p.inner = scratch<double>(NT);
  p.warped = scratch<double>(prow(N, T));
  p.slope = scratch<double>(prow(N, T));
  p.wvar = scratch<double>(NT);
  p.sa = scratch<double>(at(N, 0, N));
  p.sb = scratch<double>(static_cast<std::size_t>(N));
  p.yv = nullptr;
  p.sbpair = masked ? scratch<double>(at(N, 0, N)) : nullptr;
  p.lterm = masked ? scratch<double>(NT) : nullptr;
  p.head = 0.0;
  p.prior = 0.0;
  p.lastshift = 0.0;
  return p;
}

// Curve j's shifted times through the warp into w, with likely()'s
// arguments. warp3 moves the times component by component, so it is run in
// two parts: the older components, whose result `inner` keeps (or supplies,
// when `keep` says the older components and the shifts are those of the
// current state), then the newest.
void warprow(const Sampler* s, double* theta, int j, bool keep, const double* kept, double* inner,
             double* w, double* curamp) {
  const int N = s->N, T = s->T, K = s->K;
  for (int k = 0; k < K; ++k) {
    curamp[k] = j < N - 1 ? theta[amp_at(K, N, k, j)] : s->lastamp[k];
  }
  if (keep) {
    copyn(w, kept, static_cast<std::size_t>(T));
  } else {
    const double* t = s->tobs + row(j, T);
    const double sh = s->shiftprop[j];
    for (int i = 0; i < T; ++i) w[i] = t[i] + sh;
    warp3(theta, curamp, s->lwidth, s->rwidth, w, T, N, K - 1, s->tmin, s->tmax);
    copyn(inner, w, static_cast<std::size_t>(T));
  }
  const int k = K - 1;
  warp3(theta + k, curamp + k, s->lwidth + k, s->rwidth + k, w, T, N, 1, s->tmin, s->tmax);
  w[-1] = w[0];
  w[T] = HUGE_VAL;
}

// The slope of every segment, formed as likely()'s interpolation forms it,
// so that its division leaves the per-pair loop.
void sloperow(const double* g, const double* y, int T, double* slope) {
  slope[-1] = 0.0;
  for (int e = 0; e < T - 1; ++e) slope[e] = (y[e + 1] - y[e]) / (g[e + 1] - g[e]);
  slope[T - 1] = 0.0;
}

// The sum of the reciprocals of twice the variances, in the order of the
// times: sp of offsetsa() and offsetsb().
double precisionsum(const double* wvar, int T) {
  double sp = 0.0;
  for (int V = 0; V < T; ++V) sp = sp + 1 / wvar[V];
  return sp;
}

// Twice the variance at each reference time (the divisor of the squared
// difference) and the sum of the log terms, in the order of the times; with
// the offsets integrated out, that sum with the log of their integral.
// lterm (null: not kept) takes each time's log term.
double noiserow(const double* x, double sigma, const double* vweight, double* vbump, int B, int T,
                bool offset, double* wvar, double* lterm) {
  double sb = 0.0;
  for (int V = 0; V < T; ++V) {
    const double v = noisevar(sigma, kernel(vbump, x[V], B), vweight, B);
    wvar[V] = 2 * v;
    const double l = std::log(std::sqrt(6.283185307 * v));
    if (lterm) lterm[V] = l;
    sb = sb + l;
  }
  return offset ? offsetsb(sb, precisionsum(wvar, T)) : sb;
}

// Curve j's values with the guards of its warped rows.
void guardvalues(const double* yobs, int N, int T, double* ypad) {
  for (int j = 0; j < N; ++j) {
    double* y = ypad + prow(j, T);
    copyn(y, yobs + row(j, T), static_cast<std::size_t>(T));
    y[-1] = y[0];
    y[T] = y[T - 1];
  }
}

// A curve read at increasing times: its warped times g, segment slopes and
// values, and the segment where the last time read was found.
struct Track {
  const double* g;
  const double* slope;
  const double* y;
  int e;
};

Track track(const Pathstate& p, int m, int T) {
  return {p.warped + prow(m, T), p.slope + prow(m, T), p.yv + prow(m, T), -1};
}

// Curve j's compared values under kAmplitudeScale, (y - alpha_j) /
// exp(lambda_j) as scaledrow() forms them, with guards, into row j of yv;
// height's last slots must hold the derived terms.
void heightrow(const Sampler* s, const double* height, int j, double* yv) {
  const int N = s->N, T = s->T;
  double* y = yv + prow(j, T);
  scaledrow(s->yobs, height, N, T, j, y - row(j, T));
  y[-1] = y[0];
  y[T] = y[T - 1];
}

// likely()'s interpolation at X. With X not decreasing and g increasing, the
// first segment from the last one found whose closed interval holds X is the
// first whose right end is not below X. The guards extend that rule to both
// ends: up to the first time, segment -1 (slope 0, the first value), beyond
// the last one, segment T-1 (slope 0, the last value, right end +infinity),
// which give likely()'s end values (the first time itself gives y[0] + 0 in
// place of y[0] + slope * 0, the same value).
inline double valueat(Track* c, double X) {
  int e = c->e;
  while (X > c->g[e + 1]) ++e;
  c->e = e;
  return c->y[e] + c->slope[e] * (X - c->g[e]);
}

// Two pairs with one reference curve, one in each lane: the lanes hold
// separate sums, each added in the order of the times with likely()'s
// expression, so each is the double likely() forms, and the two divisions of
// a time go through the divider together.
typedef double Lanes __attribute__((vector_size(16)));

void scoretwo(const double* x, const double* wvar, const double* yr, int T, Track a, Track b,
              double* sa, double* sb) {
  Lanes sum = {0.0, 0.0};
  for (int V = 0; V < T; ++V) {
    const double X = x[V];
    const Lanes iv = {valueat(&a, X), valueat(&b, X)};
    const Lanes ref = {yr[V], yr[V]};
    const Lanes w = {wvar[V], wvar[V]};
    const Lanes d = ref - iv;
    sum = sum + d * d / w;
  }
  *sa = sum[0];
  *sb = sum[1];
}

double scoreone(const double* x, const double* wvar, const double* yr, int T, Track a) {
  double sa = 0.0;
  for (int V = 0; V < T; ++V) {
    const double d = yr[V] - valueat(&a, x[V]);
    sa = sa + d * d / wvar[V];
  }
  return sa;
}

// scoretwo() and scoreone() with the offsets integrated out: beside each
// pair's sum of d^2/(2v) its sum of d/(2v), then offsetsa() with the
// reference curve's sp.
void scoretwooffset(const double* x, const double* wvar, const double* yr, int T, double sp,
                    Track a, Track b, double* sa, double* sb) {
  Lanes sum = {0.0, 0.0};
  Lanes sumd = {0.0, 0.0};
  for (int V = 0; V < T; ++V) {
    const double X = x[V];
    const Lanes iv = {valueat(&a, X), valueat(&b, X)};
    const Lanes ref = {yr[V], yr[V]};
    const Lanes w = {wvar[V], wvar[V]};
    const Lanes d = ref - iv;
    sum = sum + d * d / w;
    sumd = sumd + d / w;
  }
  *sa = offsetsa(sum[0], sumd[0], sp);
  *sb = offsetsa(sum[1], sumd[1], sp);
}

double scoreoneoffset(const double* x, const double* wvar, const double* yr, int T, double sp,
                      Track a) {
  double sa = 0.0, sd = 0.0;
  for (int V = 0; V < T; ++V) {
    const double d = yr[V] - valueat(&a, x[V]);
    sa = sa + d * d / wvar[V];
    sd = sd + d / wvar[V];
  }
  return offsetsa(sa, sd, sp);
}

// One pair's sums with missing points left out, as maskedpair() forms them:
// curve m (track a, its observed points obm, first and last observed points
// first and last) at the reference times x of curve r (observed points
// obr), with twice the variance wvar and the log term lterm at each time.
// valueat() finds maskedpair()'s segment: the first whose right end is not
// below X, segment 0 for X at the first time.
void scoremasked(const double* x, const double* wvar, const double* lterm, const double* yr,
                 const unsigned char* obr, Track a, const unsigned char* obm, int first, int last,
                 int T, bool offset, double* psa, double* psb) {
  const double gf = a.g[first], gl = a.g[last];
  double sa = 0.0, sb = 0.0, sd = 0.0, sp = 0.0;
  int n = 0;
  for (int V = 0; V < T; ++V) {
    const double X = x[V];
    double value = valueat(&a, X);
    bool enters = true;
    if (X > gl) {
      value = a.y[last];
    } else if (X < gf) {
      value = a.y[first];
    } else {
      const int seg = a.e < 0 ? 0 : a.e;
      enters = obm[seg] && obm[seg + 1];
    }
    if (!enters || !obr[V]) continue;
    const double d = yr[V] - value;
    sa = sa + d * d / wvar[V];
    sb = sb + lterm[V];
    if (offset) {
      sd = sd + d / wvar[V];
      sp = sp + 1 / wvar[V];
    }
    ++n;
  }
  if (offset && n > 0) {
    sa = offsetsa(sa, sd, sp);
    sb = offsetsb(sb, sp);
  }
  *psa = sa;
  *psb = sb;
}

// Scores reference curve r of state `ref` (its warped times and values)
// against the n curves in todo, each read from `cur` or `prop` as `moved`
// says, into prop.sa; with the
// offsets integrated out when `offset` says so. With missing points each
// pair's log terms go into prop.sbpair, from lterm (the log terms at r's
// times, beside wvar).
void scorerow(const Fastpath* f, const Pathstate& ref, int r, const double* wvar,
              const double* lterm, const int* todo, int n, bool offset) {
  const int N = f->N, T = f->T;
  const double* x = ref.warped + prow(r, T);
  const double* yr = ref.yv + prow(r, T);
  double* sa = f->prop.sa + at(r, 0, N);
  int q = 0;
  if (f->observed.point) {
    const unsigned char* ob = f->observed.point;
    double* sb = f->prop.sbpair + at(r, 0, N);
    for (; q < n; ++q) {
      const int m = todo[q];
      const Track a = track(f->moved[m] ? f->prop : f->cur, m, T);
      scoremasked(x, wvar, lterm, yr, ob + row(r, T), a, ob + row(m, T), f->observed.first[m],
                  f->observed.last[m], T, offset, &sa[m], &sb[m]);
    }
    return;
  }
  if (offset) {
    const double sp = precisionsum(wvar, T);
    for (; q + 1 < n; q += 2) {
      const int m1 = todo[q], m2 = todo[q + 1];
      const Track a = track(f->moved[m1] ? f->prop : f->cur, m1, T);
      const Track b = track(f->moved[m2] ? f->prop : f->cur, m2, T);
      scoretwooffset(x, wvar, yr, T, sp, a, b, &sa[m1], &sa[m2]);
    }
    if (q < n) {
      const int m = todo[q];
      sa[m] = scoreoneoffset(x, wvar, yr, T, sp, track(f->moved[m] ? f->prop : f->cur, m, T));
    }
    return;
  }
  for (; q + 1 < n; q += 2) {
    const int m1 = todo[q], m2 = todo[q + 1];
    const Track a = track(f->moved[m1] ? f->prop : f->cur, m1, T);
    const Track b = track(f->moved[m2] ? f->prop : f->cur, m2, T);
    scoretwo(x, wvar, yr, T, a, b, &sa[m1], &sa[m2]);
  }
  if (q < n) {
    const int m = todo[q];
    sa[m] = scoreone(x, wvar, yr, T, track(f->moved[m] ? f->prop : f->cur, m, T));
  }
}

// likely()'s last steps: the pairs in order, then the prior, with the
// log-likelihood weighted as the run asks. A one-curve change scores only
// the pairs that hold a moved curve, into prop; every other pair sum and
// log-term sum is read from cur where it stands. With `every` (a change of
// all curves or of the noise) prop holds them all.
double total(const Fastpath* f, double weight, bool logprior, bool every) {
  const int N = f->N;
  const Pathstate& p = f->prop;
  const Pathstate& c = f->cur;
  const unsigned char* moved = f->moved;
  const double pairs = static_cast<double>(static_cast<long long>(N) * (N - 1));
  double ell = 0.0;
  if (f->observed.point) {
    for (int r = 0; r < N; ++r) {
      const bool all = every || moved[r];
      const double* alt = p.sa + at(r, 0, N);
      const double* altsb = p.sbpair + at(r, 0, N);
      const double* kept = c.sa + at(r, 0, N);
      const double* keptsb = c.sbpair + at(r, 0, N);
      for (int m = 0; m < N; ++m) {
        if (m == r) continue;
        const double v = all || moved[m] ? alt[m] + altsb[m] : kept[m] + keptsb[m];
        ell = ell - (1 / pairs) * v;
      }
    }
    return (logprior ? p.prior : std::log(p.prior)) + weight * ell;
  }
  for (int r = 0; r < N; ++r) {
    const double* alt = p.sa + at(r, 0, N);
    if (every || moved[r]) {
      const double sb = p.sb[r];
      for (int m = 0; m < N; ++m) {
        if (m == r) continue;
        ell = ell - (1 / pairs) * (alt[m] + sb);
      }
      continue;
    }
    const double sb = c.sb[r];
    const double* kept = c.sa + at(r, 0, N);
    for (int m = 0; m < N; ++m) {
      if (m == r) continue;
      const double v = moved[m] ? alt[m] : kept[m];
      ell = ell - (1 / pairs) * (v + sb);
    }
  }
  return (logprior ? p.prior : std::log(p.prior)) + weight * ell;
}

// The same with the pair terms totalled exactly (model.exactsum): a change
// of all curves or of the noise adds all N(N-1) terms; a one-curve change
// starts from the current total, takes off the old terms of the pairs that
// hold a moved curve and adds their new ones.
double exacttotal(Fastpath* f, double weight, bool logprior, bool every) {
  const int N = f->N;
  const Pathstate& p = f->prop;
  const Pathstate& c = f->cur;
  const double pairs = static_cast<double>(static_cast<long long>(N) * (N - 1));
  Exactsum* t = f->proptotal;
  // A pair's log-term sum: the reference curve's, or with missing points
  // the pair's own.
  const bool masked = f->observed.point != nullptr;
  auto sbof = [&](const Pathstate& q, int r, int m) {
    return masked ? q.sbpair[at(r, m, N)] : q.sb[r];
  };
  if (every) {
    exactclear(t);
    for (int r = 0; r < N; ++r) {
      const double* sa = p.sa + at(r, 0, N);
      for (int m = 0; m < N; ++m) {
        if (m != r) exactadd(t, sa[m] + sbof(p, r, m));
      }
    }
  } else {
    *t = *f->curtotal;
    const int moved[2] = {f->curve, N - 1};
    auto trade = [&](int r, int m) {
      exactadd(t, c.sa[at(r, m, N)] + sbof(c, r, m), -1);
      const double sb = masked || f->moved[r] ? sbof(p, r, m) : c.sb[r];
      exactadd(t, p.sa[at(r, m, N)] + sb);
    };
    for (int j : moved) {
      for (int m = 0; m < N; ++m) {
        if (m != j) trade(j, m);
      }
    }
    for (int r = 0; r < N; ++r) {
      if (f->moved[r]) continue;
      for (int m : moved) trade(r, m);
    }
  }
  const double ell = -((1 / pairs) * exactvalue(t));
  return (logprior ? p.prior : std::log(p.prior)) + weight * ell;
}

// The total the run asks for, with the height terms' prior under
// kAmplitudeScale added last, as logposteriorh() adds it.
double pairtotal(Sampler* s, Fastpath* f, bool every) {
  const double lp = s->model.exactsum ? exacttotal(f, s->weight, s->model.logprior, every)
                                      : total(f, s->weight, s->model.logprior, every);
  return f->heights ? lp + heightprior(s->model, s->heightprop) : lp;
}

// The log-space prior's head sum of the proposal, from the cached logs of
// the current state: a change of all curves looks at every factor and forms
// again only those whose input changed; a one-curve change looks at the
// factors of its curve only (its older amplitudes, its shift and its newest
// amplitude), writes them in place and notes the old ones (put back by
// fastcommit() on rejection, or here when the prior is zero). The logs are
// added in headfactors() order, as likely() adds them.
double loghead(Sampler* s, Fastpath* f, const double* theta, Change change) {
  const int N = s->N, K = s->K;
  const int H = headfactors(K, N);
  const double* shift = s->shiftprop;
  double sum = 0.0;
  f->nundo = 0;
  if (change == Change::kCurve) {
    const int i = f->curve;
    for (int k = 0; k < K; ++k) {
      const int e = k < K - 1 ? k * (N + 2) + 3 + i : (K - 1) * (N + 2) + 2 * i;
      for (int q = 0; q < (k < K - 1 ? 1 : 2); ++q) {
        const double x = headinput(theta, shift, K, N, e + q);
        if (samebits(&x, &f->hx[e + q], 1)) continue;
        f->undoat[f->nundo] = e + q;
        f->undox[f->nundo] = f->hx[e + q];
        f->undolog[f->nundo] = f->hlog[e + q];
        ++f->nundo;
        f->hx[e + q] = x;
        f->hlog[e + q] = headlog(s->model, e + q, x);
      }
    }
    for (int e = 0; e < H; ++e) sum = sum + f->hlog[e];
    return sum;
  }
  for (int e = 0; e < H; ++e) {
    const double x = headinput(theta, shift, K, N, e);
    f->phx[e] = x;
    f->phlog[e] = f->ready && samebits(&x, &f->hx[e], 1) ? f->hlog[e] : headlog(s->model, e, x);
    sum = sum + f->phlog[e];
  }
  return sum;
}

// Puts back the head factors that a rejected one-curve change wrote.
void undohead(Fastpath* f) {
  for (int u = f->nundo - 1; u >= 0; --u) {
    f->hx[f->undoat[u]] = f->undox[u];
    f->hlog[f->undoat[u]] = f->undolog[u];
  }
  f->nundo = 0;
}

// Whether an evaluation that interpolates and scores `points` points is
// worth splitting over the pool: below this size waking the workers costs
// more than it saves (bench/threads.R measures where).
constexpr double kSplitPoints = 8000;

bool split(const Sampler* s, double points) {
  return s->pool && s->pool->size() > 1 && points >= kSplitPoints;
}

// Points that an evaluation scores: every pair for a change of all curves or
// of the noise, the pairs that hold curve i or the last curve for one
// curve's change.
double scoredpoints(const Sampler* s, Change change) {
  const double N = s->N, T = s->T;
  return change == Change::kCurve ? 4 * (N - 1) * T : N * (N - 1) * T;
}

// Runs body(i, worker) for i = 0..n-1: on the pool when `parallel`, else in
// order on the calling thread. body writes only index i's outputs.
template <typename Body>
void each(Pool* pool, bool parallel, int n, Body& body) {
  if (!parallel) {
    for (int i = 0; i < n; ++i) body(i, 0);
    return;
  }
  pool->run(
      n, [](void* data, int i, int worker) { (*static_cast<Body*>(data))(i, worker); }, &body);
}

// A noise step: every variance changes, no warped time does.
double evalnoise(Sampler* s, Fastpath* f, double* theta, double* vweight, double* vbump) {
  const int N = s->N, T = s->T, K = s->K, B = s->B;
  const Pathstate& cur = f->cur;
  Pathstate& prop = f->prop;
  prop.head = cur.head;
  prop.prior = cur.prior;
  prop.lastshift = cur.lastshift;
  s->shiftprop[N - 1] = cur.lastshift;
  const double sigma = theta[sigma_at(K, N)];
  const bool offset = s->model.amplitude == kAmplitudeOffset;
  for (int j = 0; j < N; ++j) f->moved[j] = 0;
  auto body = [&](int r, int worker) {
    double* wv = prop.wvar + row(r, T);
    double* lt = prop.lterm ? prop.lterm + row(r, T) : nullptr;
    prop.sb[r] = noiserow(cur.warped + prow(r, T), sigma, vweight, vbump, B, T, offset, wv, lt);
    int* todo = f->todo + row(worker, N);
    int n = 0;
    for (int m = 0; m < N; ++m) {
      if (m != r) todo[n++] = m;
    }
    scorerow(f, cur, r, wv, lt, todo, n, offset);
  };
  each(s->pool, split(s, scoredpoints(s, Change::kNoise)), N, body);
  f->pending = true;
  return pairtotal(s, f, true);
}

// A warp step: the curves flagged in f->moved get new warped times; every
// pair that holds one of them is scored again, the others are taken over.
double evalwarp(Sampler* s, Fastpath* f, double* theta, double* vweight, double* vbump,
                Change change) {
  const int N = s->N, T = s->T, K = s->K, B = s->B;
  const Pathstate& cur = f->cur;
  Pathstate& prop = f->prop;
  const unsigned char* moved = f->moved;
  const bool logprior = s->model.logprior;
  lastamps(theta, K, N, s->lastamp);
  double head = 0.0;
  if (logprior) {
    head = loghead(s, f, theta, change);
    if (head == -INFINITY) {
      undohead(f);
      return 0.0;
    }
  } else {
    head = priorhead(theta, s->shiftprop, K, N, s->pt, s->trange, s->priorsd, s->pnormtab,
                     s->model.shiftbound);
    if ((K > 1 || N > 1) && head == 0.0) return 0.0;
  }

  widths(theta, K, s->lwidth, s->rwidth);
  double S = 0.0;
  for (int j = 0; j < N - 1; ++j) S = S - s->shiftprop[j];
  s->shiftprop[N - 1] = S;
  // The cache holds the sampler's current state, theta and shift: when the
  // proposal keeps its shifts and the older components' centres, ends and
  // amplitudes (four runs of theta), it keeps every inner time.
  const std::size_t older = static_cast<std::size_t>(K - 1);
  f->keep = f->ready && samebits(s->shiftprop, s->shift, static_cast<std::size_t>(N - 1));
  for (int part = 0; part < 3; ++part) {
    f->keep = f->keep && samebits(theta + part * K, s->theta + part * K, older);
  }
  f->keep = f->keep && samebits(theta + 3 * K, s->theta + 3 * K, older * (N - 1));
  const double sigma = theta[sigma_at(K, N)];
  const bool offset = s->model.amplitude == kAmplitudeOffset;
  const bool parallel = split(s, scoredpoints(s, change));
  if (f->heights) lastheights(s->heightprop, N);
  // The curves to warp (every curve, or curve i and the last one), then the
  // scoring tasks: rows whose reference curve moved score all N-1 pairs, the
  // others only those with a moved curve. With the pool, each long row of a
  // one-curve change is cut into one part per thread and queued first, so
  // that the two long rows do not finish last.
  int* tasks = f->tasks;
  int nwarp = 0;
  for (int j = 0; j < N; ++j) {
    if (moved[j]) tasks[nwarp++] = j;
  }
  auto warpbody = [&](int t, int worker) {
    const int j = tasks[t];
    double* w = prop.warped + prow(j, T);
    warprow(s, theta, j, f->keep, cur.inner + row(j, T), prop.inner + row(j, T), w,
            f->curamp + row(worker, K));
    if (f->heights) heightrow(s, s->heightprop, j, prop.yv);
    sloperow(w, prop.yv + prow(j, T), T, prop.slope + prow(j, T));
    prop.sb[j] = noiserow(w, sigma, vweight, vbump, B, T, offset, prop.wvar + row(j, T),
                          prop.lterm ? prop.lterm + row(j, T) : nullptr);
  };
  // A one-curve change warps two curves: less work than waking the pool.
  each(s->pool, parallel && change != Change::kCurve, nwarp, warpbody);
  // The rows the change kept were those of an accepted state.
  for (int t = 0; t < nwarp; ++t) {
    if (!inorder(prop.warped + prow(tasks[t], T), 0, 1, T)) {
      undohead(f);
      return 0.0;
    }
  }
  prop.head = head;
  const double bound = s->model.shiftbound;
  prop.prior = logprior
                   ? logtail(head, S, s->lastamp, K, s->trange, s->priorsd, s->pnormtab, bound)
                   : priortail(head, S, s->lastamp, K, s->trange, s->priorsd, s->pnormtab, bound);
  prop.lastshift = S;

  const int parts = parallel && change == Change::kCurve ? s->pool->size() : 1;
  int ntask = 0;
  for (int r = 0; r < N; ++r) {
    if (!moved[r]) continue;
    for (int p = 0; p < parts; ++p) tasks[ntask++] = r * parts + p;
  }
  // The rows that did not move (a one-curve change only) score their two
  // pairs with the moved curves, a few rows to a task (numbered from -1
  // down), so that neither the task list nor the rows' lists of curves cost
  // N^2 on a step that scores O(N) pairs.
  constexpr int kRowsPerTask = 16;
  int* rest = f->rest;
  int nrest = 0;
  for (int r = 0; r < N; ++r) {
    if (!moved[r]) rest[nrest++] = r;
  }
  for (int b = 0; b * kRowsPerTask < nrest; ++b) tasks[ntask++] = -(b + 1);
  auto scorebody = [&](int t, int worker) {
    int* todo = f->todo + row(worker, N);
    if (tasks[t] < 0) {
      const int b = -tasks[t] - 1;
      const int last = (b + 1) * kRowsPerTask < nrest ? (b + 1) * kRowsPerTask : nrest;
      for (int q = b * kRowsPerTask; q < last; ++q) {
        const int r = rest[q];
        todo[0] = f->curve;
        todo[1] = N - 1;
        scorerow(f, cur, r, cur.wvar + row(r, T), cur.lterm ? cur.lterm + row(r, T) : nullptr, todo,
                 2, offset);
      }
      return;
    }
    const int r = tasks[t] / parts, part = tasks[t] % parts;
    int n = 0;
    for (int m = 0; m < N; ++m) {
      if (m != r) todo[n++] = m;
    }
    // The long rows of the moved curves are cut into `parts`.
    const int lo = n * part / parts, hi = n * (part + 1) / parts;
    scorerow(f, prop, r, prop.wvar + row(r, T), prop.lterm ? prop.lterm + row(r, T) : nullptr,
             todo + lo, hi - lo, offset);
  };
  each(s->pool, parallel, ntask, scorebody);
  f->pending = true;
  return pairtotal(s, f, change == Change::kAll);
}

}  // namespace

Fastpath* newfastpath(int N, int T, int K, int threads, bool heights, bool masked) {
  Fastpath* f = scratch<Fastpath>(1);
  f->N = N;
  f->T = T;
  const std::size_t workers = static_cast<std::size_t>(threads > 1 ? threads : 1);
  f->cur = newstate(N, T, masked);
  f->prop = newstate(N, T, masked);
  f->observed = Observed();
  f->keep = false;
  f->ready = false;
  f->pending = false;
  f->change = Change::kAll;
  f->moved = scratch<unsigned char>(static_cast<std::size_t>(N));
  f->rest = scratch<int>(static_cast<std::size_t>(N));
  f->todo = scratch<int>(workers * static_cast<std::size_t>(N));
  f->tasks = scratch<int>((workers + 1) * static_cast<std::size_t>(N));
  f->curamp = scratch<double>(workers * static_cast<std::size_t>(K));
  f->ypad = scratch<double>(prow(N, T));
  f->heights = heights;
  f->cur.yv = heights ? scratch<double>(prow(N, T)) : f->ypad;
  f->prop.yv = heights ? scratch<double>(prow(N, T)) : f->ypad;
  f->curve = -1;
  const std::size_t H = static_cast<std::size_t>(headfactors(K, N) > 0 ? headfactors(K, N) : 1);
  f->hx = scratch<double>(H);
  f->hlog = scratch<double>(H);
  f->phx = scratch<double>(H);
  f->phlog = scratch<double>(H);
  f->undoat = scratch<int>(static_cast<std::size_t>(K) + 1);
  f->undox = scratch<double>(static_cast<std::size_t>(K) + 1);
  f->undolog = scratch<double>(static_cast<std::size_t>(K) + 1);
  f->nundo = 0;
  f->curtotal = scratch<Exactsum>(1);
  f->proptotal = scratch<Exactsum>(1);
  return f;
}

double fastevaluate(Sampler* s, double* theta, double* vweight, double* vbump, Change change,
                    int curve) {
  Fastpath* f = s->fast;
  const int N = s->N;
  // Until a state has been evaluated in full (the start may have a zero
  // prior) there is nothing to take over.
  f->observed = s->model.observed;
  if (!f->ready) {
    change = Change::kAll;
    guardvalues(s->yobs, N, s->T, f->ypad);
  }
  // A step on a curve's height terms moves the values of that curve and of
  // the last one, the rows a shift step of the curve moves: it is scored as
  // that step, its warped times formed again to the same doubles. A step on
  // both is that step too: every moved row takes its values from heightprop.
  if (change == Change::kHeight || change == Change::kCurveHeight) change = Change::kCurve;
  f->pending = false;
  f->change = change;
  if (change == Change::kNoise) return evalnoise(s, f, theta, vweight, vbump);
  for (int j = 0; j < N; ++j) f->moved[j] = change == Change::kAll;
  f->curve = curve;
  if (change == Change::kCurve) {
    f->moved[curve] = 1;
    f->moved[N - 1] = 1;
  }
  return evalwarp(s, f, theta, vweight, vbump, change);
}

void fastcommit(Sampler* s, bool accepted) {
  Fastpath* f = s->fast;
  if (!f->pending) return;
  f->pending = false;
  if (!accepted) {
    undohead(f);
    return;
  }
  f->nundo = 0;
  swap(f->curtotal, f->proptotal);
  Pathstate& cur = f->cur;
  Pathstate& prop = f->prop;
  const int N = f->N, T = f->T;
  if (f->change == Change::kAll) {
    swap(cur, prop);
    if (f->keep) swap(cur.inner, prop.inner);  // the proposal wrote none
    if (s->model.logprior) {
      swap(f->hx, f->phx);
      swap(f->hlog, f->phlog);
    }
    f->ready = true;
    return;
  }
  if (f->change == Change::kNoise) {
    // A noise step rewrote every pair sum and every log-term sum.
    swap(cur.sa, prop.sa);
    swap(cur.sb, prop.sb);
    swap(cur.wvar, prop.wvar);
    swap(cur.sbpair, prop.sbpair);
    swap(cur.lterm, prop.lterm);
    return;
  }
  // A one-curve step wrote the rows and columns of its moved curves only.
  cur.head = prop.head;
  cur.prior = prop.prior;
  cur.lastshift = prop.lastshift;
  const std::size_t n = static_cast<std::size_t>(T);
  const int moved[2] = {f->curve, N - 1};
  const bool masked = cur.sbpair != nullptr;
  for (int r = 0; r < N; ++r) {
    if (f->moved[r]) continue;
    for (int m : moved) cur.sa[at(r, m, N)] = prop.sa[at(r, m, N)];
    if (!masked) continue;
    for (int m : moved) cur.sbpair[at(r, m, N)] = prop.sbpair[at(r, m, N)];
  }
  for (int j : moved) {
    copyn(cur.sa + at(j, 0, N), prop.sa + at(j, 0, N), static_cast<std::size_t>(N));
    if (masked) {
      copyn(cur.sbpair + at(j, 0, N), prop.sbpair + at(j, 0, N), static_cast<std::size_t>(N));
      copyn(cur.lterm + row(j, T), prop.lterm + row(j, T), n);
    }
    cur.sb[j] = prop.sb[j];
    if (!f->keep) copyn(cur.inner + row(j, T), prop.inner + row(j, T), n);
    copyn(cur.warped + prow(j, T) - 1, prop.warped + prow(j, T) - 1, n + 2);
    copyn(cur.slope + prow(j, T) - 1, prop.slope + prow(j, T) - 1, n + 2);
    copyn(cur.wvar + row(j, T), prop.wvar + row(j, T), n);
    if (f->heights) copyn(cur.yv + prow(j, T) - 1, prop.yv + prow(j, T) - 1, n + 2);
  }
}
