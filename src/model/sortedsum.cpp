#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "model/sortedsum.h"
#include "bexolt.h"
#include "model/likely.h"
#include "numeric/exactsum.h"

#include <cmath>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------
// Double-double numbers: hi + lo with |lo| at most half an ulp of hi. Every
// operation below is exact to about 2^-104 of its result and its inputs;
// with contraction off (fparith.h) the error terms are those of the
// algorithms (Dekker, Knuth), on every target.

struct Twofold {
  double hi, lo;
};

constexpr Twofold kZero = {0.0, 0.0};

inline Twofold twosum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// a + b for |a| >= |b| (or a = 0).
inline Twofold fastsum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

inline Twofold twoprod(double a, double b) {
  const double p = a * b;
  const double ta = 134217729.0 * a, tb = 134217729.0 * b;  // 2^27 + 1 splits in halves
  const double ah = ta - (ta - a), al = a - ah;
  const double bh = tb - (tb - b), bl = b - bh;
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

// The error of this sum is about 2^-106 (|a| + |b|), not of |a + b|: where
// a and b cancel it keeps the absolute accuracy of its inputs, which is all
// that sums over many terms can keep.
inline Twofold add(Twofold a, Twofold b) {
  const Twofold s = twosum(a.hi, b.hi);
  return fastsum(s.hi, s.lo + (a.lo + b.lo));
}

inline Twofold neg(Twofold a) { return {-a.hi, -a.lo}; }

inline Twofold sub(Twofold a, Twofold b) { return add(a, neg(b)); }

inline Twofold mul(Twofold a, double b) {
  const Twofold p = twoprod(a.hi, b);
  return fastsum(p.hi, p.lo + a.lo * b);
}

inline Twofold mul(Twofold a, Twofold b) {
  const Twofold p = twoprod(a.hi, b.hi);
  return fastsum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

inline Twofold quot(Twofold a, double b) {
  const double q = a.hi / b;
  const Twofold p = twoprod(q, b);
  return fastsum(q, (((a.hi - p.hi) - p.lo) + a.lo) / b);
}

// Adds both parts of x, times sign, to an exact sum.
inline void exactadd2(Exactsum* s, Twofold x, int sign) {
  exactadd(s, x.hi, sign);
  exactadd(s, x.lo, sign);
}

// ---------------------------------------------------------------------------
// A curve's interpolant piece by piece: piece -1 holds up to its first time
// (the first value), piece k = 0..T-2 its segment k, piece T-1 from its last
// time on (the last value). On piece k the interpolant is a + bX with the
// segment's slope b formed as likely() forms it and a = y_k - b g_k, which
// two doubles hold to within 2^-106 of its size. Each piece enters the sums
// of S1 and S2 through a, b, a^2, ab and b^2.

constexpr int kCoefs = 5;

struct Piece {
  Twofold a;
  double b;
};

inline Piece piece(const double* g, const double* y, int T, int k) {
  if (k < 0) return {{y[0], 0.0}, 0.0};
  if (k >= T - 1) return {{y[T - 1], 0.0}, 0.0};
  const double b = (y[k + 1] - y[k]) / (g[k + 1] - g[k]);
  return {sub({y[k], 0.0}, twoprod(b, g[k])), b};
}

inline void coefs(const Piece& p, Twofold* c) {
  c[0] = p.a;
  c[1] = {p.b, 0.0};
  c[2] = mul(p.a, p.a);
  c[3] = mul(p.a, p.b);
  c[4] = twoprod(p.b, p.b);
}

// The change of the coefficients where the interpolant passes knot s, from
// piece s-1 to piece s.
inline void jump(const double* g, const double* y, int T, int s, Twofold* c) {
  Twofold before[kCoefs];
  coefs(piece(g, y, T, s - 1), before);
  coefs(piece(g, y, T, s), c);
  for (int q = 0; q < kCoefs; ++q) c[q] = sub(c[q], before[q]);
}

// Given the coefficient sums A1, B1, A2, C2, B2 of n curves' pieces at X,
// the sum over them of (y - a - bX)^2: n y^2 - 2y(A1 + B1 X) + A2 + 2 C2 X + B2 X^2.
inline Twofold squares(const Twofold* c, double n, double X, double y) {
  const Twofold s1 = add(c[0], mul(c[1], X));
  const Twofold s2 = add(c[2], mul(add(mul(c[3], 2.0), mul(c[4], X)), X));
  return add(sub(s2, mul(s1, 2.0 * y)), mul(twoprod(y, y), n));
}

// Twice the noise variance at X and the log term of a point there, with the
// pair loop's expressions.
inline double twicevar(double X, double sigma, double* vbump, int B, const double* vweight) {
  return 2 * noisevar(sigma, kernel(vbump, X, B), vweight, B);
}

inline double logterm(double twov) { return std::log(std::sqrt(6.283185307 * (twov / 2))); }

// ---------------------------------------------------------------------------
// The full evaluation.

// Point indices p = j*T + s ordered by warped time x(p), ties by index: the
// curves' increasing rows merged pairwise, log2(N) passes over
// order[0..NT) and order[NT..2NT). Returns the half that holds the result.
template <typename Time>
std::uint32_t* sortpoints(const Time& x, int N, int T, std::uint32_t* order) {
  const std::size_t NT = static_cast<std::size_t>(N) * static_cast<std::size_t>(T);
  std::uint32_t* a = order;
  std::uint32_t* b = order + NT;
  for (std::size_t e = 0; e < NT; ++e) a[e] = static_cast<std::uint32_t>(e);
  for (std::size_t width = static_cast<std::size_t>(T); width < NT; width *= 2) {
    for (std::size_t lo = 0; lo < NT; lo += 2 * width) {
      const std::size_t mid = lo + width < NT ? lo + width : NT;
      const std::size_t hi = lo + 2 * width < NT ? lo + 2 * width : NT;
      std::size_t i = lo, j = mid, o = lo;
      // The left run holds the smaller indices, so taking it on equal times
      // orders ties by index.
      while (i < mid && j < hi) b[o++] = x(a[j]) < x(a[i]) ? a[j++] : a[i++];
      while (i < mid) b[o++] = a[i++];
      while (j < hi) b[o++] = a[j++];
    }
    std::uint32_t* t = a;
    a = b;
    b = t;
  }
  return a;
}

bool anynan(const double* x, std::size_t n) {
  for (std::size_t e = 0; e < n; ++e) {
    if (std::isnan(x[e])) return true;
  }
  return false;
}

// The sweep over the points in time order: at each point its curve passes
// onto its next piece, then the point is scored against every curve (its own
// adds nothing in exact arithmetic, since the own piece passes through the
// point) and its log term counted N-1 times. Both go into `total` exactly.
// Row j of warped starts at j*stride.
void sweep(const double* warped, std::size_t stride, const double* yobs, int N, int T, double sigma,
           double* vbump, int B, const double* vweight, const std::uint32_t* sorted,
           Exactsum* total) {
  const std::size_t NT = static_cast<std::size_t>(N) * static_cast<std::size_t>(T);
  Twofold c[kCoefs] = {kZero, kZero, kZero, kZero, kZero};
  for (int j = 0; j < N; ++j) {
    const double y0 = yobs[static_cast<std::size_t>(j) * T];
    c[0] = add(c[0], {y0, 0.0});
    c[2] = add(c[2], twoprod(y0, y0));
  }
  const double n = N, others = N - 1;
  for (std::size_t e = 0; e < NT; ++e) {
    const std::size_t p = sorted[e];
    const std::size_t j = p / static_cast<std::size_t>(T);
    const int s = static_cast<int>(p - j * T);
    const double* g = warped + j * stride;
    const double* y = yobs + j * T;
    Twofold dj[kCoefs];
    jump(g, y, T, s, dj);
    for (int q = 0; q < kCoefs; ++q) c[q] = add(c[q], dj[q]);
    const double twov = twicevar(g[s], sigma, vbump, B, vweight);
    exactadd2(total, quot(squares(c, n, g[s], y[s]), twov), 1);
    exactadd2(total, twoprod(others, logterm(twov)), 1);
  }
}

// ---------------------------------------------------------------------------
// The tree. Node p is point p = j*T + s. Its parts: 0..5 the sums of the
// point as a reference point (w, wy, wX, wyX, wX^2, wy^2 with w = 1/(2v)),
// 6..10 its curve's coefficient jump at the point as a knot.

constexpr int kParts = 11;
constexpr int kKnot = 6;

struct Node {
  double x;
  std::int32_t left, right;
  std::uint32_t prio;
  std::uint32_t dirty;   // its sums await fixdirty()
  Twofold lsum[kParts];  // left subtree + own: all that a descent that passes it adds
  Twofold sum[kParts];   // lsum + right subtree
  Twofold own[kParts];
  double twov;  // twice the noise variance at x
  double logt;  // log(sqrt(2 pi v)) at x
};

// A fixed hash of the point index: the heap order of the treap, so that its
// shape depends on the set of keys alone and no random draw is spent.
inline std::uint32_t priority(std::uint32_t i) {
  i ^= i >> 16;
  i *= 0x7feb352du;
  i ^= i >> 15;
  i *= 0x846ca68bu;
  i ^= i >> 16;
  return i;
}

}  // namespace

struct Sortedtree {
  int N, T, B, M;
  const double* yobs;
  double sigma;
  double* vbump;    // 3B, copied
  double* vweight;  // B, copied
  Node* node;       // N*T
  std::int32_t root;
  Twofold base[2];       // sum of the curves' first values and of their squares
  std::uint32_t* order;  // 2*N*T
  // The pending step.
  bool pending;
  int n;
  int* curves;        // M
  double* rows;       // M*T: the new times
  double* ptwov;      // M*T: twice the variance at them
  double* plogt;      // M*T: their log terms
  double* old;        // M*T: the old times
  double* otwov;      // M*T: twice the variance at them
  double* ologt;      // M*T: their log terms
  const double** gv;  // M: the rows of one version of the moved curves
  const double** tv;  // M: their twice-variances
  double* interp;     // T
  Twofold* held;      // M*(T+1)*kParts: prefix sums of the moved curves' parts
  Twofold* query;     // T*kParts
  Exactsum total;
  Exactsum prop;
};

namespace {

inline bool before(const Node* nd, std::int32_t a, std::int32_t b) {
  return nd[a].x < nd[b].x || (nd[a].x == nd[b].x && a < b);
}

inline bool higher(const Node* nd, std::int32_t a, std::int32_t b) {
  return nd[a].prio > nd[b].prio || (nd[a].prio == nd[b].prio && a > b);
}

void update(Node* nd, std::int32_t t) {
  Node& u = nd[t];
  for (int q = 0; q < kParts; ++q) {
    u.lsum[q] = u.left >= 0 ? add(nd[u.left].sum[q], u.own[q]) : u.own[q];
    u.sum[q] = u.right >= 0 ? add(u.lsum[q], nd[u.right].sum[q]) : u.lsum[q];
  }
}

void fixsums(Node* nd, std::int32_t t) {
  if (t < 0) return;
  fixsums(nd, nd[t].left);
  fixsums(nd, nd[t].right);
  update(nd, t);
}

// The structural operations below mark the nodes whose subtrees they change;
// fixdirty() then forms the sums of the marked nodes once, bottom up, however
// many operations passed through them. The marked nodes include every
// ancestor of a marked node, so it stops at unmarked ones.
inline void touch(Node* nd, std::int32_t t) { nd[t].dirty = 1; }

void fixdirty(Node* nd, std::int32_t t) {
  if (t < 0 || !nd[t].dirty) return;
  fixdirty(nd, nd[t].left);
  fixdirty(nd, nd[t].right);
  update(nd, t);
  nd[t].dirty = 0;
}

// Splits tree t into the keys before node id (into *l) and the rest (*r).
void split(Node* nd, std::int32_t t, std::int32_t id, std::int32_t* l, std::int32_t* r) {
  if (t < 0) {
    *l = *r = -1;
    return;
  }
  if (before(nd, t, id)) {
    split(nd, nd[t].right, id, &nd[t].right, r);
    *l = t;
  } else {
    split(nd, nd[t].left, id, l, &nd[t].left);
    *r = t;
  }
  touch(nd, t);
}

// Joins trees a and b, every key of a before every key of b.
std::int32_t join(Node* nd, std::int32_t a, std::int32_t b) {
  if (a < 0) return b;
  if (b < 0) return a;
  if (higher(nd, a, b)) {
    nd[a].right = join(nd, nd[a].right, b);
    touch(nd, a);
    return a;
  }
  nd[b].left = join(nd, a, nd[b].left);
  touch(nd, b);
  return b;
}

std::int32_t insert(Node* nd, std::int32_t t, std::int32_t id) {
  if (t < 0 || higher(nd, id, t)) {
    split(nd, t, id, &nd[id].left, &nd[id].right);
    touch(nd, id);
    return id;
  }
  if (before(nd, id, t)) {
    nd[t].left = insert(nd, nd[t].left, id);
  } else {
    nd[t].right = insert(nd, nd[t].right, id);
  }
  touch(nd, t);
  return t;
}

std::int32_t erase(Node* nd, std::int32_t t, std::int32_t id) {
  if (t < 0) return t;
  if (t == id) return join(nd, nd[t].left, nd[t].right);
  if (before(nd, id, t)) {
    nd[t].left = erase(nd, nd[t].left, id);
  } else {
    nd[t].right = erase(nd, nd[t].right, id);
  }
  touch(nd, t);
  return t;
}

// out[i] = acc + the parts of every point at a time <= q[i], for the n
// non-decreasing times q: one descent for all of them, which parts the
// queries at each node.
void prefixes(const Node* nd, std::int32_t t, const double* q, int n, const Twofold* acc,
              Twofold* out) {
  if (n == 0) return;
  if (t < 0) {
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < kParts; ++c) out[i * kParts + c] = acc[c];
    }
    return;
  }
  const double x = nd[t].x;
  int lo = 0, hi = n;  // the first query at or after x
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (q[mid] < x) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  prefixes(nd, nd[t].left, q, lo, acc, out);
  if (lo == n) return;
  Twofold more[kParts];
  for (int c = 0; c < kParts; ++c) more[c] = add(acc[c], nd[t].lsum[c]);
  prefixes(nd, nd[t].right, q + lo, n - lo, more, out + static_cast<std::size_t>(lo) * kParts);
}

// The parts of curve j's nodes at times g, values y and twice-variances twov.
void ownrow(Node* nd, int j, const double* g, const double* y, int T) {
  Node* row = nd + static_cast<std::size_t>(j) * T;
  for (int s = 0; s < T; ++s) {
    Twofold* o = row[s].own;
    const double w = 1 / row[s].twov;
    o[0] = {w, 0.0};
    o[1] = twoprod(w, y[s]);
    o[2] = twoprod(w, g[s]);
    o[3] = mul(o[1], g[s]);
    o[4] = mul(o[2], g[s]);
    o[5] = mul(o[1], y[s]);
    jump(g, y, T, s, o + kKnot);
  }
}

// The sum over the points of a range of sum w (y - a - bX)^2, from the
// range's reference parts r[0..5].
Twofold column(const Twofold* r, const Piece& p) {
  const Twofold aa = mul(p.a, p.a), ab = mul(p.a, p.b), bb = twoprod(p.b, p.b);
  Twofold v = sub(r[5], mul(mul(r[1], p.a), 2.0));
  v = sub(v, mul(r[3], 2.0 * p.b));
  v = add(v, mul(r[0], aa));
  v = add(v, mul(mul(r[2], ab), 2.0));
  return add(v, mul(r[4], bb));
}

// Curve j's part of a step's change at times g with twice-variances twov and
// log terms logt, times sign: its row against the other curves, point by
// point, and its column, read by the other curves' points, piece by piece;
// both from the tree's sums less those of the moved curves (their old
// points, whose prefix sums t->held holds).
void moved(Sortedtree* t, int j, const double* g, const double* twov, const double* logt,
           const Twofold* others, const Twofold* beyond, int sign) {
  const int T = t->T, n = t->n;
  const Node* nd = t->node;
  const double* y = t->yobs + static_cast<std::size_t>(j) * T;
  Twofold* qs = t->query;
  const Twofold zero[kParts] = {};
  prefixes(nd, t->root, g, T, zero, qs);
  for (int c = 0; c < n; ++c) {
    const Node* row = nd + static_cast<std::size_t>(t->curves[c]) * T;
    const Twofold* held = t->held + static_cast<std::size_t>(c) * (T + 1) * kParts;
    int p = 0;
    for (int V = 0; V < T; ++V) {
      while (p < T && row[p].x <= g[V]) ++p;
      for (int q = 0; q < kParts; ++q) {
        qs[V * kParts + q] = sub(qs[V * kParts + q], held[p * kParts + q]);
      }
    }
  }
  const double count = t->N - n, pairs = t->N - 1;
  Exactsum* prop = &t->prop;
  for (int V = 0; V < T; ++V) {
    const Twofold* k = qs + V * kParts + kKnot;
    const Twofold c[kCoefs] = {add(others[0], k[0]), k[1], add(others[1], k[2]), k[3], k[4]};
    exactadd2(prop, quot(squares(c, count, g[V], y[V]), twov[V]), sign);
    exactadd2(prop, twoprod(pairs, logt[V]), sign);
  }
  exactadd2(prop, column(qs, piece(g, y, T, -1)), sign);
  for (int k = 0; k + 1 < T; ++k) {
    Twofold r[kKnot];
    for (int q = 0; q < kKnot; ++q) r[q] = sub(qs[(k + 1) * kParts + q], qs[k * kParts + q]);
    exactadd2(prop, column(r, piece(g, y, T, k)), sign);
  }
  Twofold r[kKnot];
  for (int q = 0; q < kKnot; ++q) r[q] = sub(beyond[q], qs[(T - 1) * kParts + q]);
  exactadd2(prop, column(r, piece(g, y, T, T - 1)), sign);
}

// interprow() for increasing rows x and g, without its search through the
// rest of the row for the times beyond the last one: the same values.
void readrow(const double* x, const double* g, const double* y, int T, double* out) {
  int e = 0;
  for (int V = 0; V < T; ++V) {
    const double X = x[V];
    if (X > g[T - 1]) {
      out[V] = y[T - 1];
    } else if (X < g[0]) {
      out[V] = y[0];
    } else {
      while (!(g[e] <= X && X <= g[e + 1])) ++e;
      out[V] = y[e] + (y[e + 1] - y[e]) / (g[e + 1] - g[e]) * (X - g[e]);
    }
  }
}

// The pairs among the moved curves, curve q1 read at curve q0's points,
// with rows g[q] (the old or the new times) and twice-variances twov[q]:
// the pair loop's sum, times sign.
void within(Sortedtree* t, const double* const* g, const double* const* twov, int sign) {
  const int T = t->T;
  for (int q0 = 0; q0 < t->n; ++q0) {
    const double* yr = t->yobs + static_cast<std::size_t>(t->curves[q0]) * T;
    for (int q1 = 0; q1 < t->n; ++q1) {
      if (q1 == q0) continue;
      const double* ym = t->yobs + static_cast<std::size_t>(t->curves[q1]) * T;
      readrow(g[q0], g[q1], ym, T, t->interp);
      double sa = 0.0;
      for (int V = 0; V < T; ++V) {
        const double d = yr[V] - t->interp[V];
        sa = sa + d * d / twov[q0][V];
      }
      exactadd(&t->prop, sa, sign);
    }
  }
}

// Lays out the pieces of a tree from mem, or counts their bytes when mem is
// null.
struct Carver {
  char* mem;
  std::size_t used;
  template <typename X>
  X* take(std::size_t n) {
    used = (used + 15) / 16 * 16;
    X* p = mem ? reinterpret_cast<X*>(mem + used) : nullptr;
    used += n * sizeof(X);
    return p;
  }
};

Sortedtree* carve(Carver* c, int N, int T, int B, int M) {
  const std::size_t NT = static_cast<std::size_t>(N) * static_cast<std::size_t>(T);
  const std::size_t m = static_cast<std::size_t>(M), n = static_cast<std::size_t>(T);
  Sortedtree* t = c->take<Sortedtree>(1);
  Node* node = c->take<Node>(NT);
  std::uint32_t* order = c->take<std::uint32_t>(2 * NT);
  double* vbump = c->take<double>(3 * static_cast<std::size_t>(B) + 1);
  double* vweight = c->take<double>(static_cast<std::size_t>(B) + 1);
  int* curves = c->take<int>(m);
  double* rows = c->take<double>(m * n);
  double* ptwov = c->take<double>(m * n);
  double* plogt = c->take<double>(m * n);
  double* old = c->take<double>(m * n);
  double* otwov = c->take<double>(m * n);
  double* ologt = c->take<double>(m * n);
  const double** gv = c->take<const double*>(m);
  const double** tv = c->take<const double*>(m);
  double* interp = c->take<double>(n);
  Twofold* held = c->take<Twofold>(m * (n + 1) * kParts);
  Twofold* query = c->take<Twofold>(n * kParts);
  if (!t) return nullptr;
  std::memset(static_cast<void*>(t), 0, sizeof *t);
  t->node = node;
  t->order = order;
  t->vbump = vbump;
  t->vweight = vweight;
  t->curves = curves;
  t->rows = rows;
  t->ptwov = ptwov;
  t->plogt = plogt;
  t->old = old;
  t->otwov = otwov;
  t->ologt = ologt;
  t->gv = gv;
  t->tv = tv;
  t->interp = interp;
  t->held = held;
  t->query = query;
  return t;
}

}  // namespace

double sortedpairsum(const double* warped, std::size_t stride, const double* yobs, int N, int T,
                     double sigma, double* vbump, int B, const double* vweight,
                     std::uint32_t* order) {
  if (N < 2) return 0.0;
  for (int j = 0; j < N; ++j) {
    if (anynan(warped + j * stride, static_cast<std::size_t>(T))) return NAN;
  }
  // Curve-major rows are read without the division of the strided index.
  const std::uint32_t* sorted =
      stride == static_cast<std::size_t>(T)
          ? sortpoints([=](std::uint32_t p) { return warped[p]; }, N, T, order)
          : sortpoints([=](std::uint32_t p) { return warped[p / T * stride + p % T]; }, N, T,
                       order);
  Exactsum total;
  exactclear(&total);
  sweep(warped, stride, yobs, N, T, sigma, vbump, B, vweight, sorted, &total);
  return exactvalue(&total);
}

std::size_t sortedtreebytes(int N, int T, int B, int M) {
  Carver c = {nullptr, 0};
  carve(&c, N, T, B, M);
  return c.used;
}

Sortedtree* sortedtreeinit(void* mem, const double* yobs, int N, int T, int B, int M) {
  Carver c = {static_cast<char*>(mem), 0};
  Sortedtree* t = carve(&c, N, T, B, M);
  t->N = N;
  t->T = T;
  t->B = B;
  t->M = M;
  t->yobs = yobs;
  t->root = -1;
  exactclear(&t->total);
  return t;
}

double sortedtreeload(Sortedtree* t, const double* warped, std::size_t stride, double sigma,
                      const double* vbump, const double* vweight) {
  const int N = t->N, T = t->T, B = t->B;
  const std::size_t NT = static_cast<std::size_t>(N) * static_cast<std::size_t>(T);
  t->pending = false;
  t->sigma = sigma;
  for (int e = 0; e < 3 * B; ++e) t->vbump[e] = vbump[e];
  for (int b = 0; b < B; ++b) t->vweight[b] = vweight[b];
  Node* nd = t->node;
  bool nan = false;
  for (std::size_t p = 0; p < NT; ++p) {
    nd[p].x = warped[p / T * stride + p % T];
    nan = nan || std::isnan(nd[p].x);
    nd[p].left = nd[p].right = -1;
    nd[p].prio = priority(static_cast<std::uint32_t>(p));
    nd[p].dirty = 0;
    nd[p].twov = twicevar(nd[p].x, sigma, t->vbump, B, t->vweight);
    nd[p].logt = logterm(nd[p].twov);
  }
  t->base[0] = t->base[1] = kZero;
  for (int j = 0; j < N; ++j) {
    const std::size_t off = static_cast<std::size_t>(j) * T;
    ownrow(nd, j, warped + j * stride, t->yobs + off, T);
    const double y0 = t->yobs[off];
    t->base[0] = add(t->base[0], {y0, 0.0});
    t->base[1] = add(t->base[1], twoprod(y0, y0));
  }
  // The treap of the sorted points in one pass: a stack holds the right
  // spine, the other half of the order array the stack.
  const std::uint32_t* sorted =
      sortpoints([nd](std::uint32_t p) { return nd[p].x; }, N, T, t->order);
  std::int32_t* stack =
      reinterpret_cast<std::int32_t*>(sorted == t->order ? t->order + NT : t->order);
  std::size_t depth = 0;
  for (std::size_t e = 0; e < NT; ++e) {
    const std::int32_t id = static_cast<std::int32_t>(sorted[e]);
    std::int32_t last = -1;
    while (depth > 0 && higher(nd, id, stack[depth - 1])) last = stack[--depth];
    nd[id].left = last;
    if (depth > 0) nd[stack[depth - 1]].right = id;
    stack[depth++] = id;
  }
  t->root = NT > 0 ? stack[0] : -1;
  fixsums(nd, t->root);
  exactclear(&t->total);
  if (N >= 2) {
    if (nan) {
      exactadd(&t->total, NAN);
    } else {
      sweep(warped, stride, t->yobs, N, T, sigma, t->vbump, B, t->vweight, sorted, &t->total);
    }
  }
  return exactvalue(&t->total);
}

double sortedtreestep(Sortedtree* t, const int* curves, int n, const double* const* rows) {
  const int T = t->T, B = t->B;
  const std::size_t len = static_cast<std::size_t>(T);
  Node* nd = t->node;
  t->n = n;
  t->pending = true;
  t->prop = t->total;
  Twofold others[2] = {t->base[0], t->base[1]};
  for (int c = 0; c < n; ++c) {
    const int j = curves[c];
    t->curves[c] = j;
    double* row = t->rows + c * len;
    double* old = t->old + c * len;
    const Node* cur = nd + static_cast<std::size_t>(j) * T;
    for (int s = 0; s < T; ++s) {
      row[s] = rows[c][s];
      old[s] = cur[s].x;
      t->otwov[c * len + s] = cur[s].twov;
      t->ptwov[c * len + s] = twicevar(row[s], t->sigma, t->vbump, B, t->vweight);
      t->plogt[c * len + s] = logterm(t->ptwov[c * len + s]);
    }
    Twofold* held = t->held + static_cast<std::size_t>(c) * (len + 1) * kParts;
    for (int q = 0; q < kParts; ++q) held[q] = kZero;
    for (int s = 0; s < T; ++s) {
      for (int q = 0; q < kParts; ++q) {
        held[(s + 1) * kParts + q] = add(held[s * kParts + q], cur[s].own[q]);
      }
    }
    const double y0 = t->yobs[static_cast<std::size_t>(j) * T];
    others[0] = sub(others[0], {y0, 0.0});
    others[1] = sub(others[1], twoprod(y0, y0));
  }
  // The reference parts of all points but the moved curves'.
  Twofold beyond[kKnot];
  for (int q = 0; q < kKnot; ++q) {
    beyond[q] = t->root >= 0 ? nd[t->root].sum[q] : kZero;
    for (int c = 0; c < n; ++c) {
      beyond[q] =
          sub(beyond[q], t->held[(static_cast<std::size_t>(c) * (len + 1) + len) * kParts + q]);
    }
  }
  // The old version of the moved curves' part of the total out, the new one in.
  for (int c = 0; c < n; ++c) {
    const double* old = t->old + c * len;
    const double* otwov = t->otwov + c * len;
    const Node* cur = nd + static_cast<std::size_t>(curves[c]) * T;
    double* ologt = t->ologt + c * len;
    for (int s = 0; s < T; ++s) ologt[s] = cur[s].logt;
    moved(t, curves[c], old, otwov, ologt, others, beyond, -1);
    const std::size_t off = c * len;
    moved(t, curves[c], t->rows + off, t->ptwov + off, t->plogt + off, others, beyond, 1);
  }
  for (int c = 0; c < n; ++c) {
    t->gv[c] = t->old + c * len;
    t->tv[c] = t->otwov + c * len;
  }
  within(t, t->gv, t->tv, -1);
  for (int c = 0; c < n; ++c) {
    t->gv[c] = t->rows + c * len;
    t->tv[c] = t->ptwov + c * len;
  }
  within(t, t->gv, t->tv, 1);
  return exactvalue(&t->prop);
}

void sortedtreecommit(Sortedtree* t, bool accepted) {
  if (!t->pending) return;
  t->pending = false;
  if (!accepted) return;
  const int T = t->T;
  const std::size_t len = static_cast<std::size_t>(T);
  Node* nd = t->node;
  for (int c = 0; c < t->n; ++c) {
    const std::int32_t first = t->curves[c] * T;
    for (int s = 0; s < T; ++s) t->root = erase(nd, t->root, first + s);
  }
  for (int c = 0; c < t->n; ++c) {
    const int j = t->curves[c];
    Node* row = nd + static_cast<std::size_t>(j) * T;
    for (int s = 0; s < T; ++s) {
      row[s].x = t->rows[c * len + s];
      row[s].twov = t->ptwov[c * len + s];
      row[s].logt = t->plogt[c * len + s];
      row[s].left = row[s].right = -1;
    }
    ownrow(nd, j, t->rows + c * len, t->yobs + static_cast<std::size_t>(j) * T, T);
  }
  for (int c = 0; c < t->n; ++c) {
    const std::int32_t first = t->curves[c] * T;
    for (int s = 0; s < T; ++s) t->root = insert(nd, t->root, first + s);
  }
  fixdirty(nd, t->root);
  t->total = t->prop;
}

double sortedtreetotal(const Sortedtree* t) {
  Exactsum copy = t->total;
  return exactvalue(&copy);
}
