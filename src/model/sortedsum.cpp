#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "model/sortedsum.h"
#include "bexolt.h"
#include "model/likely.h"
#include "numeric/exactsum.h"

#include <algorithm>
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

// 2a, exactly: what mul(a, 2.0) gives, without the products.
inline Twofold twice(Twofold a) { return {2 * a.hi, 2 * a.lo}; }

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
  const Twofold s2 = add(c[2], mul(add(twice(c[3]), mul(c[4], X)), X));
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

// ---------------------------------------------------------------------------
// The sweep in chunks of the time axis. The points are cut at C - 1 times
// spread evenly between the smallest and the largest warped time: chunk c
// holds the points at times in [b_c, b_c+1), b_0 = -inf, b_C = +inf. A chunk
// starts from the coefficients of the piece that each curve is on at b_c,
// summed curve by curve, and runs the sweep over its own points: at each
// point its curve passes onto its next piece, then the point is scored
// against every curve (its own adds nothing in exact arithmetic, since the
// own piece passes through the point) and its log term is counted once, to be
// taken N-1 times at the end. A chunk's terms depend neither on the other
// chunks nor on which thread forms them, and the chunks' exact totals merge
// to the same double in any order.
//
// C depends on N and T alone: about one chunk per thousand points, so that
// threads find work to share, at most one per four points of a curve, since
// the start of a chunk costs a piece of every curve, and at most kChunks.

constexpr int kChunks = 64;

int chunkcount(int N, int T) {
  long long c = static_cast<long long>(N) * T / 1024;
  if (c > T / 4) c = T / 4;
  if (c > kChunks) c = kChunks;
  return c < 1 ? 1 : static_cast<int>(c);
}

struct Cuts {
  double lo, hi;
  int C;
  double at(int c) const {
    if (c <= 0) return -INFINITY;
    if (c >= C) return INFINITY;
    return lo + (hi - lo) * (static_cast<double>(c) / C);
  }
};

// The cuts of the increasing rows row(0..N).
template <typename Rows>
Cuts makecuts(const Rows& row, int N, int T) {
  Cuts k = {INFINITY, -INFINITY, chunkcount(N, T)};
  for (int j = 0; j < N; ++j) {
    const double* g = row(j);
    if (g[0] < k.lo) k.lo = g[0];
    if (g[T - 1] > k.hi) k.hi = g[T - 1];
  }
  if (!(std::isfinite(k.lo) && std::isfinite(k.hi))) k.C = 1;
  return k;
}

// The number of points of the increasing row g below b.
inline int below(const double* g, int T, double b) {
  return static_cast<int>(std::lower_bound(g, g + T, b) - g);
}

// The pieces, twice-variances and log terms of the points, formed as the
// sweep reaches them (Fresh) or read from arrays formed before (Stored,
// model/sortedsum.cpp's tree): the same doubles either way.
struct Fresh {
  const double* warped;
  std::size_t stride;
  const double* yobs;
  int T, B;
  double sigma;
  double* vbump;
  const double* vweight;
  const double* row(int j) const { return warped + static_cast<std::size_t>(j) * stride; }
  // The coefficients of curve j's piece after its first k points.
  void start(int j, int k, Twofold* c) const {
    coefs(piece(row(j), yobs + static_cast<std::size_t>(j) * T, T, k - 1), c);
  }
  void jumpat(int j, int s, Twofold* c) const {
    jump(row(j), yobs + static_cast<std::size_t>(j) * T, T, s, c);
  }
  double twov(int j, int s) const { return twicevar(row(j)[s], sigma, vbump, B, vweight); }
  double logt(int /*j*/, int /*s*/, double twov) const { return logterm(twov); }
};

struct Stored {
  const double* warped;
  std::size_t stride;
  const Twofold* pc;  // N*(T+1)*kCoefs: curve j's piece k-1 at pc[(j*(T+1) + k)*kCoefs]
  const double* tv;   // N*T
  const double* lg;   // N*T
  int T;
  const double* row(int j) const { return warped + static_cast<std::size_t>(j) * stride; }
  const Twofold* at(int j, int k) const {
    return pc + (static_cast<std::size_t>(j) * (T + 1) + k) * kCoefs;
  }
  void start(int j, int k, Twofold* c) const {
    for (int q = 0; q < kCoefs; ++q) c[q] = at(j, k)[q];
  }
  void jumpat(int j, int s, Twofold* c) const {
    const Twofold *from = at(j, s), *to = at(j, s + 1);
    for (int q = 0; q < kCoefs; ++q) c[q] = sub(to[q], from[q]);
  }
  double twov(int j, int s) const { return tv[static_cast<std::size_t>(j) * T + s]; }
  double logt(int j, int s, double) const { return lg[static_cast<std::size_t>(j) * T + s]; }
};

// Scores the points order(from..to) of one chunk, in time order (order(e,
// &j, &s) names curve j's point s), into sq (the squares) and logs (the log
// terms, once each; null: counted elsewhere). passed(j) is the number of
// curve j's points before the chunk.
template <typename Source, typename Order, typename Passed>
void scorechunk(const Source& src, const double* yobs, int N, int T, const Order& order,
                std::size_t from, std::size_t to, const Passed& passed, Exactsum* sq,
                Exactsum* logs) {
  Twofold c[kCoefs] = {kZero, kZero, kZero, kZero, kZero};
  for (int j = 0; j < N; ++j) {
    Twofold pj[kCoefs];
    src.start(j, passed(j), pj);
    for (int q = 0; q < kCoefs; ++q) c[q] = add(c[q], pj[q]);
  }
  // The squares' terms are never below zero but for rounding, so their sum
  // in double-double arithmetic keeps about 2^-100 of its size.
  Twofold sum = kZero;
  const double n = N;
  for (std::size_t e = from; e < to; ++e) {
    int j, s;
    order(e, &j, &s);
    Twofold dj[kCoefs];
    src.jumpat(j, s, dj);
    for (int q = 0; q < kCoefs; ++q) c[q] = add(c[q], dj[q]);
    const double twov = src.twov(j, s);
    const double y = yobs[static_cast<std::size_t>(j) * T + s];
    sum = add(sum, quot(squares(c, n, src.row(j)[s], y), twov));
    if (logs) exactadd(logs, src.logt(j, s, twov));
  }
  exactadd2(sq, sum, 1);
}

// ---------------------------------------------------------------------------
// The tree. Node p is point p = j*T + s. Its parts: 0..5 the sums of the
// point as a reference point (w, wy, wX, wyX, wX^2, wy^2 with w = 1/(2v)),
// 6..10 its curve's coefficient jump at the point as a knot.

constexpr int kParts = 11;
constexpr int kKnot = 6;

// What a descent reads of a node: three cache lines, apart from the rest
// (Cold), so that the descents of a step find more of them in the caches.
struct alignas(64) Node {
  Twofold lsum[kParts];  // left subtree + own: all that a descent that passes it adds
  double x;
  std::int32_t left, right;
};

struct Cold {
  Twofold sum[kParts];  // lsum + right subtree
  Twofold own[kParts];
  double twov;  // twice the noise variance at x
  double logt;  // log(sqrt(2 pi v)) at x
};

// The nodes: nd[t] the part that descents read, nd.cold[t] the rest, and
// nd.dirty[t] whether its sums await fixdirty().
struct Nodes {
  Node* hot;
  Cold* cold;
  std::uint8_t* dirty;
  Node& operator[](std::int32_t t) const { return hot[t]; }
};

// Asks for the lines of node t that a descent reads.
inline void prefetchnode(Nodes nd, std::int32_t t) {
  if (t < 0) return;
  const char* at = reinterpret_cast<const char*>(nd.hot + t);
  __builtin_prefetch(at);
  __builtin_prefetch(at + 64);
  __builtin_prefetch(at + 128);
}

// A part of a descent: queries lo..hi-1 reach node t with the sum acc of
// the lsums of the nodes they passed on their right.
struct Reach {
  std::int32_t t, lo, hi;
  Twofold acc[kParts];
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

// A point's place in time order: ties by index.
struct Key {
  double x;
  std::uint32_t j, s;  // curve and point: point index j*T + s
};

inline bool operator<(const Key& a, const Key& b) {
  return a.x < b.x || (a.x == b.x && (a.j < b.j || (a.j == b.j && a.s < b.s)));
}

// What a step asks of the tree's commit.
enum class Pending { kNone, kCurves, kAll };

// Subtrees at this depth are summed as tasks of their own.
constexpr int kTopDepth = 8;

// The parts of a one-curve step's descents split over threads.
constexpr int kRanges = 4;

struct Sortedtree {
  int N, T, B, M;
  const double* yobs;
  double sigma;
  double* vbump;    // 3B, copied
  double* vweight;  // B, copied
  Nodes node;       // N*T
  std::int32_t root;
  Twofold base[2];      // sum of the curves' first values and of their squares
  std::int32_t* stack;  // N*T
  std::int32_t* tops;   // 2^kTopDepth: the roots of the subtrees summed as tasks
  std::int32_t* inner;  // 2^kTopDepth: the nodes above them, children first
  Sortedfor run;        // null: every task on the calling thread
  void* runctx;
  Pending pending;
  // The pending step of a few curves.
  int n;
  int* curves;              // M
  double* rows;             // M*T: the new times
  double* ptwov;            // M*T: twice the variance at them
  double* plogt;            // M*T: their log terms
  double* old;              // M*T: the old times
  double* otwov;            // M*T: twice the variance at them
  double* ologt;            // M*T: their log terms
  const double** gv;        // M: the rows of one version of the moved curves
  const double** tv;        // M: their twice-variances
  double* interp;           // T
  Twofold* held;            // M*(T+1)*kParts: prefix sums of the moved curves' parts
  Twofold* query;           // 2*M*T*kParts: the prefixes at the old (block 2c) and new (2c+1) times
  double* qtime;            // 2*M*T: curve c's old and new times merged, at 2cT
  std::int32_t* qdest;      // 2*M*T: the row of query that each of them fills
  Exactsum* part;           // 2*M: the terms of each moved curve's old and new times
  std::int32_t* chunkroot;  // C: the treap of each chunk's points
  Reach* reach;             // 2*(2*M*T + M*kRanges): each descent's levels
  // The pending step of every curve or of the noise model.
  const double* arows;  // its rows, row j from arows + j*astride
  std::size_t astride;
  double asigma;
  double* avbump;               // 3B
  double* avweight;             // B
  int C;                        // chunks of the sweep
  Twofold* pc;                  // N*(T+1)*kCoefs: the curves' pieces, as Stored reads them
  double* atwov;                // N*T: twice the variance at each point
  double* alogt;                // N*T: its log term
  Key* keys;                    // N*T: the points in time order
  std::uint32_t* passed;        // (C+1)*N: curve j's points before chunk c at c*N + j
  Exactsum* sq;                 // C
  Exactsum* logs;               // C
  std::size_t at[kChunks + 1];  // where each chunk starts in time order
  bool anan;                    // a NaN time
  Exactsum total;
  Exactsum prop;
};

namespace {

inline bool before(Nodes nd, std::int32_t a, std::int32_t b) {
  return nd[a].x < nd[b].x || (nd[a].x == nd[b].x && a < b);
}

inline bool higher(Nodes /*nd*/, std::int32_t a, std::int32_t b) {
  const std::uint32_t pa = priority(static_cast<std::uint32_t>(a)),
                      pb = priority(static_cast<std::uint32_t>(b));
  return pa > pb || (pa == pb && a > b);
}

void update(Nodes nd, std::int32_t t) {
  Node& u = nd[t];
  Cold& v = nd.cold[t];
  for (int q = 0; q < kParts; ++q) {
    u.lsum[q] = u.left >= 0 ? add(nd.cold[u.left].sum[q], v.own[q]) : v.own[q];
    v.sum[q] = u.right >= 0 ? add(u.lsum[q], nd.cold[u.right].sum[q]) : u.lsum[q];
  }
}

void fixsums(Nodes nd, std::int32_t t) {
  if (t < 0) return;
  fixsums(nd, nd[t].left);
  fixsums(nd, nd[t].right);
  update(nd, t);
}

// The structural operations below mark the nodes whose subtrees they change,
// with what changed: the right subtree alone (kRightChanged), or the left
// one or the node itself, which lsum holds (kLeftChanged). fixdirty() then
// forms the sums of the marked nodes once, bottom up, however many
// operations passed through them; an lsum whose left subtree and node are as
// they were keeps its value. The marked nodes include every ancestor of a
// marked node, so it stops at unmarked ones.
constexpr std::uint8_t kRightChanged = 1;
constexpr std::uint8_t kLeftChanged = 3;

inline void touch(Nodes nd, std::int32_t t, std::uint8_t what) { nd.dirty[t] |= what; }

// update() for a marked node, then unmarked.
void refresh(Nodes nd, std::int32_t t) {
  Node& u = nd[t];
  Cold& v = nd.cold[t];
  if (nd.dirty[t] & 2) {
    for (int q = 0; q < kParts; ++q) {
      u.lsum[q] = u.left >= 0 ? add(nd.cold[u.left].sum[q], v.own[q]) : v.own[q];
    }
  }
  for (int q = 0; q < kParts; ++q) {
    v.sum[q] = u.right >= 0 ? add(u.lsum[q], nd.cold[u.right].sum[q]) : u.lsum[q];
  }
  nd.dirty[t] = 0;
}

void fixdirty(Nodes nd, std::int32_t t) {
  if (t < 0 || !nd.dirty[t]) return;
  fixdirty(nd, nd[t].left);
  fixdirty(nd, nd[t].right);
  refresh(nd, t);
}

// join() for a tree whose sums are formed afresh after: nothing marked.
std::int32_t meld(Nodes nd, std::int32_t a, std::int32_t b) {
  if (a < 0) return b;
  if (b < 0) return a;
  if (higher(nd, a, b)) {
    nd[a].right = meld(nd, nd[a].right, b);
    return a;
  }
  nd[b].left = meld(nd, a, nd[b].left);
  return b;
}

// Splits tree t into the keys before node id (into *l) and the rest (*r).
void split(Nodes nd, std::int32_t t, std::int32_t id, std::int32_t* l, std::int32_t* r) {
  if (t < 0) {
    *l = *r = -1;
    return;
  }
  if (before(nd, t, id)) {
    split(nd, nd[t].right, id, &nd[t].right, r);
    *l = t;
    touch(nd, t, kRightChanged);
  } else {
    split(nd, nd[t].left, id, l, &nd[t].left);
    *r = t;
    touch(nd, t, kLeftChanged);
  }
}

// Joins trees a and b, every key of a before every key of b.
std::int32_t join(Nodes nd, std::int32_t a, std::int32_t b) {
  if (a < 0) return b;
  if (b < 0) return a;
  if (higher(nd, a, b)) {
    nd[a].right = join(nd, nd[a].right, b);
    touch(nd, a, kRightChanged);
    return a;
  }
  nd[b].left = join(nd, a, nd[b].left);
  touch(nd, b, kLeftChanged);
  return b;
}

std::int32_t insert(Nodes nd, std::int32_t t, std::int32_t id) {
  if (t < 0 || higher(nd, id, t)) {
    split(nd, t, id, &nd[id].left, &nd[id].right);
    touch(nd, id, kLeftChanged);
    return id;
  }
  if (before(nd, id, t)) {
    nd[t].left = insert(nd, nd[t].left, id);
    touch(nd, t, kLeftChanged);
  } else {
    nd[t].right = insert(nd, nd[t].right, id);
    touch(nd, t, kRightChanged);
  }
  return t;
}

std::int32_t erase(Nodes nd, std::int32_t t, std::int32_t id) {
  if (t < 0) return t;
  if (t == id) return join(nd, nd[t].left, nd[t].right);
  if (before(nd, id, t)) {
    nd[t].left = erase(nd, nd[t].left, id);
    touch(nd, t, kLeftChanged);
  } else {
    nd[t].right = erase(nd, nd[t].right, id);
    touch(nd, t, kRightChanged);
  }
  return t;
}

// out[dest[i]] = the parts of every point at a time <= q[i], for the n
// non-decreasing times q: one descent for all of them, which parts the
// queries at each node: those before the node's time go left, the others
// add its lsum and go right. Each query's value is the sum of the lsums of
// the nodes on its own path, added from the root down, whatever other
// queries share the descent. The descent runs a level of the tree at a
// time, asking for the nodes of the next level before it reads them, so that
// their loads overlap; reach holds 2n entries.
void prefixes(Nodes nd, std::int32_t root, const double* q, const std::int32_t* dest, int n,
              Reach* reach, Twofold* out) {
  if (n == 0) return;
  Reach* cur = reach;
  Reach* next = reach + n;
  int ncur = 1;
  cur[0].t = root;
  cur[0].lo = 0;
  cur[0].hi = n;
  for (int c = 0; c < kParts; ++c) cur[0].acc[c] = kZero;
  prefetchnode(nd, root);
  while (ncur > 0) {
    int nnext = 0;
    for (int i = 0; i < ncur; ++i) {
      const Reach& r = cur[i];
      if (r.t < 0) {
        for (int e = r.lo; e < r.hi; ++e) {
          Twofold* o = out + static_cast<std::size_t>(dest[e]) * kParts;
          for (int c = 0; c < kParts; ++c) o[c] = r.acc[c];
        }
        continue;
      }
      const Node& u = nd[r.t];
      const double x = u.x;
      int lo = r.lo, hi = r.hi;  // the first query at or after x
      while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (q[mid] < x) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      if (lo > r.lo) {
        Reach& l = next[nnext++];
        l.t = u.left;
        l.lo = r.lo;
        l.hi = lo;
        for (int c = 0; c < kParts; ++c) l.acc[c] = r.acc[c];
        prefetchnode(nd, u.left);
      }
      if (lo < r.hi) {
        Reach& m = next[nnext++];
        m.t = u.right;
        m.lo = lo;
        m.hi = r.hi;
        for (int c = 0; c < kParts; ++c) m.acc[c] = add(r.acc[c], u.lsum[c]);
        prefetchnode(nd, u.right);
      }
    }
    Reach* swap = cur;
    cur = next;
    next = swap;
    ncur = nnext;
  }
}

// The moments of one point at time g with value y and twice-variance twov
// into o[0..5]: w, wy, wg, wyg, wg^2 and wy^2, with w = 1 / twov.
void ownparts(Twofold* o, double twov, double g, double y) {
  const double w = 1 / twov;
  o[0] = {w, 0.0};
  o[1] = twoprod(w, y);
  o[2] = twoprod(w, g);
  o[3] = mul(o[1], g);
  o[4] = mul(o[2], g);
  o[5] = mul(o[1], y);
}

// The parts of curve j's nodes at times g, values y and twice-variances twov.
void ownrow(Nodes nd, int j, const double* g, const double* y, int T) {
  Cold* row = nd.cold + static_cast<std::size_t>(j) * T;
  for (int s = 0; s < T; ++s) {
    Twofold* o = row[s].own;
    ownparts(o, row[s].twov, g[s], y[s]);
    jump(g, y, T, s, o + kKnot);
  }
}

// The sum over the points of a range of sum w (y - a - bX)^2, from the
// range's reference parts r[0..5].
Twofold column(const Twofold* r, const Piece& p) {
  const Twofold aa = mul(p.a, p.a), ab = mul(p.a, p.b), bb = twoprod(p.b, p.b);
  Twofold v = sub(r[5], twice(mul(r[1], p.a)));
  v = sub(v, mul(r[3], 2.0 * p.b));
  v = add(v, mul(r[0], aa));
  v = add(v, twice(mul(r[2], ab)));
  return add(v, mul(r[4], bb));
}

// Curve j's part of a step's change at times g with twice-variances twov and
// log terms logt, times sign, into prop: its row against the other curves,
// point by point, and its column, read by the other curves' points, piece by
// piece; both from the tree's sums at g (qs, from prefixes(), overwritten)
// less those of the moved curves (their old points, whose prefix sums
// t->held holds).
void moved(const Sortedtree* t, int j, const double* g, const double* twov, const double* logt,
           Twofold* qs, const Twofold* others, const Twofold* beyond, int sign, Exactsum* prop) {
  const int T = t->T, n = t->n;
  const Nodes nd = t->node;
  const double* y = t->yobs + static_cast<std::size_t>(j) * T;
  for (int c = 0; c < n; ++c) {
    const Node* row = nd.hot + static_cast<std::size_t>(t->curves[c]) * T;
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
  // Counting, it allows for the most padding that alignment can take, so
  // that the count holds for memory at any address aligned for doubles.
  template <typename X>
  X* take(std::size_t n) {
    const std::size_t a = alignof(X) > 16 ? alignof(X) : 16;
    if (mem) {
      const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(mem) + used;
      used += (a - at % a) % a;
    } else {
      used += a - 1;
    }
    X* p = mem ? reinterpret_cast<X*>(mem + used) : nullptr;
    used += n * sizeof(X);
    return p;
  }
};

Sortedtree* carve(Carver* c, int N, int T, int B, int M) {
  const std::size_t NT = static_cast<std::size_t>(N) * static_cast<std::size_t>(T);
  const std::size_t m = static_cast<std::size_t>(M), n = static_cast<std::size_t>(T);
  const std::size_t C = static_cast<std::size_t>(chunkcount(N, T));
  const std::size_t nb = static_cast<std::size_t>(B);
  Sortedtree* t = c->take<Sortedtree>(1);
  Node* node = c->take<Node>(NT);
  Cold* cold = c->take<Cold>(NT);
  std::uint8_t* dirty = c->take<std::uint8_t>(NT);
  std::int32_t* stack = c->take<std::int32_t>(NT);
  std::int32_t* tops = c->take<std::int32_t>(std::size_t(1) << kTopDepth);
  std::int32_t* inner = c->take<std::int32_t>(std::size_t(1) << kTopDepth);
  double* vbump = c->take<double>(3 * nb + 1);
  double* vweight = c->take<double>(nb + 1);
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
  Twofold* query = c->take<Twofold>(2 * m * n * kParts);
  double* qtime = c->take<double>(2 * m * n);
  std::int32_t* qdest = c->take<std::int32_t>(2 * m * n);
  Exactsum* part = c->take<Exactsum>(2 * m);
  std::int32_t* chunkroot = c->take<std::int32_t>(C);
  Reach* reach = c->take<Reach>(2 * (2 * m * n + m * kRanges));
  double* avbump = c->take<double>(3 * nb + 1);
  double* avweight = c->take<double>(nb + 1);
  Twofold* pc = c->take<Twofold>(static_cast<std::size_t>(N) * (n + 1) * kCoefs);
  double* atwov = c->take<double>(NT);
  double* alogt = c->take<double>(NT);
  Key* keys = c->take<Key>(NT);
  std::uint32_t* passed = c->take<std::uint32_t>((C + 1) * static_cast<std::size_t>(N));
  Exactsum* sq = c->take<Exactsum>(C);
  Exactsum* logs = c->take<Exactsum>(C);
  if (!t) return nullptr;
  std::memset(static_cast<void*>(t), 0, sizeof *t);
  t->node = {node, cold, dirty};
  t->stack = stack;
  t->tops = tops;
  t->inner = inner;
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
  t->qtime = qtime;
  t->qdest = qdest;
  t->part = part;
  t->chunkroot = chunkroot;
  t->reach = reach;
  t->avbump = avbump;
  t->avweight = avweight;
  t->C = static_cast<int>(C);
  t->pc = pc;
  t->atwov = atwov;
  t->alogt = alogt;
  t->keys = keys;
  t->passed = passed;
  t->sq = sq;
  t->logs = logs;
  return t;
}

// Points below which a tree's tasks stay on the calling thread: waking the
// workers would cost more than they save.
constexpr std::size_t kSplitPoints = 8192;

// Runs body(i) for i = 0..n-1 through the tree's runner, or in order.
template <typename Body>
void each(const Sortedtree* t, bool split, int n, Body& body) {
  if (!t->run || !split || n <= 1) {
    for (int i = 0; i < n; ++i) body(i);
    return;
  }
  t->run(
      t->runctx, n, [](void* data, int i) { (*static_cast<Body*>(data))(i); }, &body);
}

// The sums of every node, the subtrees below depth kTopDepth as tasks of
// their own, then the nodes above them: each node's sums are formed as
// fixsums() forms them, whoever forms them.
void collect(Nodes nd, std::int32_t t, int depth, Sortedtree* tr, int* ntops, int* ninner) {
  if (t < 0) return;
  if (depth == kTopDepth) {
    tr->tops[(*ntops)++] = t;
    return;
  }
  collect(nd, nd[t].left, depth + 1, tr, ntops, ninner);
  collect(nd, nd[t].right, depth + 1, tr, ntops, ninner);
  tr->inner[(*ninner)++] = t;
}

void sumall(Sortedtree* t, bool split) {
  int ntops = 0, ninner = 0;
  collect(t->node, t->root, 0, t, &ntops, &ninner);
  const Nodes nd = t->node;
  auto body = [&](int i) { fixsums(nd, t->tops[i]); };
  each(t, split, ntops, body);
  for (int i = 0; i < ninner; ++i) update(nd, t->inner[i]);
}

// collect() for the marked nodes: they hold every ancestor of a marked node,
// so the marked subtrees below depth kTopDepth hang from marked nodes above.
void collectdirty(Nodes nd, std::int32_t t, int depth, Sortedtree* tr, int* ntops, int* ninner) {
  if (t < 0 || !nd.dirty[t]) return;
  if (depth == kTopDepth) {
    tr->tops[(*ntops)++] = t;
    return;
  }
  collectdirty(nd, nd[t].left, depth + 1, tr, ntops, ninner);
  collectdirty(nd, nd[t].right, depth + 1, tr, ntops, ninner);
  tr->inner[(*ninner)++] = t;
}

// fixdirty() from the root, the marked subtrees below depth kTopDepth as
// tasks of their own: each node's sums formed as fixdirty() forms them.
void sumdirty(Sortedtree* t, bool split) {
  int ntops = 0, ninner = 0;
  collectdirty(t->node, t->root, 0, t, &ntops, &ninner);
  const Nodes nd = t->node;
  auto body = [&](int i) { fixdirty(nd, t->tops[i]); };
  each(t, split, ntops, body);
  for (int i = 0; i < ninner; ++i) refresh(nd, t->inner[i]);
}

// The tree of the pending step of every curve: nodes, sums and total.
void build(Sortedtree* t) {
  const int N = t->N, T = t->T, B = t->B;
  const std::size_t NT = static_cast<std::size_t>(N) * static_cast<std::size_t>(T);
  const bool split = NT >= kSplitPoints;
  t->sigma = t->asigma;
  for (int e = 0; e < 3 * B; ++e) t->vbump[e] = t->avbump[e];
  for (int b = 0; b < B; ++b) t->vweight[b] = t->avweight[b];
  const Nodes nd = t->node;
  const Stored src = {t->arows, t->astride, t->pc, t->atwov, t->alogt, T};
  auto rowbody = [&](int j) {
    const double* g = src.row(j);
    const double* y = t->yobs + static_cast<std::size_t>(j) * T;
    for (int s = 0; s < T; ++s) {
      const std::size_t p = static_cast<std::size_t>(j) * T + s;
      Node& u = nd[p];
      Cold& v = nd.cold[p];
      u.x = g[s];
      u.left = u.right = -1;
      nd.dirty[p] = 0;
      v.twov = t->atwov[p];
      v.logt = t->alogt[p];
      Twofold* o = v.own;
      ownparts(o, v.twov, g[s], y[s]);
      src.jumpat(j, s, o + kKnot);
    }
  };
  each(t, split, N, rowbody);
  t->base[0] = t->base[1] = kZero;
  for (int j = 0; j < N; ++j) {
    const double y0 = t->yobs[static_cast<std::size_t>(j) * T];
    t->base[0] = add(t->base[0], {y0, 0.0});
    t->base[1] = add(t->base[1], twoprod(y0, y0));
  }
  // The treap of each chunk's sorted points in one pass, a stack (in the
  // chunk's own part of t->stack) holding the right spine; then the chunks'
  // treaps joined in time order. A treap is fixed by its keys and
  // priorities, so this is the treap of all the points, built in any way.
  auto chunktree = [&](int c) {
    std::int32_t* stack = t->stack + t->at[c];
    std::size_t depth = 0;
    for (std::size_t e = t->at[c]; e < t->at[c + 1]; ++e) {
      const std::int32_t id = static_cast<std::int32_t>(t->keys[e].j * T + t->keys[e].s);
      std::int32_t last = -1;
      while (depth > 0 && higher(nd, id, stack[depth - 1])) last = stack[--depth];
      nd[id].left = last;
      if (depth > 0) nd[stack[depth - 1]].right = id;
      stack[depth++] = id;
    }
    t->chunkroot[c] = depth > 0 ? stack[0] : -1;
  };
  each(t, split, t->C, chunktree);
  t->root = -1;
  for (int c = 0; c < t->C; ++c) t->root = meld(nd, t->root, t->chunkroot[c]);
  sumall(t, split);
  t->total = t->prop;
}

}  // namespace

double sortedpairsum(const double* warped, std::size_t stride, const double* yobs, int N, int T,
                     double sigma, double* vbump, int B, const double* vweight,
                     std::uint32_t* order) {
  if (N < 2) return 0.0;
  for (int j = 0; j < N; ++j) {
    if (anynan(warped + j * stride, static_cast<std::size_t>(T))) return NAN;
  }
  const std::size_t NT = static_cast<std::size_t>(N) * static_cast<std::size_t>(T);
  // Curve-major rows are read without the division of the strided index.
  auto x = [=](std::uint32_t p) { return warped[p / T * stride + p % T]; };
  const std::uint32_t* sorted =
      stride == static_cast<std::size_t>(T)
          ? sortpoints([=](std::uint32_t p) { return warped[p]; }, N, T, order)
          : sortpoints(x, N, T, order);
  const Fresh src = {warped, stride, yobs, T, B, sigma, vbump, vweight};
  const Cuts cuts = makecuts([&](int j) { return src.row(j); }, N, T);
  Exactsum sq, logs;
  exactclear(&sq);
  exactclear(&logs);
  std::size_t from = 0;
  for (int c = 0; c < cuts.C; ++c) {
    const double b = cuts.at(c), e = cuts.at(c + 1);
    std::size_t to = from;
    while (to < NT && x(sorted[to]) < e) ++to;
    auto order = [=](std::size_t k, int* j, int* s) {
      *j = static_cast<int>(sorted[k] / static_cast<std::uint32_t>(T));
      *s = static_cast<int>(sorted[k] - static_cast<std::uint32_t>(*j) * T);
    };
    scorechunk(
        src, yobs, N, T, order, from, to, [&](int j) { return below(src.row(j), T, b); }, &sq,
        &logs);
    from = to;
  }
  exactmerge(&sq, &logs, N - 1);
  return exactvalue(&sq);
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

void sortedtreethreads(Sortedtree* t, Sortedfor run, void* ctx) {
  t->run = run;
  t->runctx = ctx;
}

double sortedtreeall(Sortedtree* t, const double* warped, std::size_t stride, double sigma,
                     const double* vbump, const double* vweight) {
  const int N = t->N, T = t->T, B = t->B, C = t->C;
  const std::size_t NT = static_cast<std::size_t>(N) * static_cast<std::size_t>(T);
  const bool split = NT >= kSplitPoints;
  t->pending = Pending::kAll;
  t->arows = warped;
  t->astride = stride;
  t->asigma = sigma;
  for (int e = 0; e < 3 * B; ++e) t->avbump[e] = vbump[e];
  for (int b = 0; b < B; ++b) t->avweight[b] = vweight[b];
  exactclear(&t->prop);
  t->anan = false;
  for (int j = 0; j < N && !t->anan; ++j) t->anan = anynan(warped + j * stride, std::size_t(T));
  // Each curve's pieces, twice-variances and log terms (one logarithm for a
  // run of equal variances, as with no bumps), C blocks of curves whose log
  // terms are summed exactly, a run of k equal ones as the two doubles of k
  // times the term (exact).
  auto rowbody = [&](int j, Exactsum* logs) {
    const double* g = warped + static_cast<std::size_t>(j) * stride;
    const double* y = t->yobs + static_cast<std::size_t>(j) * T;
    Twofold* pc = t->pc + static_cast<std::size_t>(j) * (T + 1) * kCoefs;
    for (int k = 0; k <= T; ++k) coefs(piece(g, y, T, k - 1), pc + k * kCoefs);
    double* tv = t->atwov + static_cast<std::size_t>(j) * T;
    double* lg = t->alogt + static_cast<std::size_t>(j) * T;
    double last = NAN, lastlog = NAN;
    int run = 0;
    for (int s = 0; s < T; ++s) {
      tv[s] = twicevar(g[s], sigma, t->avbump, B, t->avweight);
      if (!(tv[s] == last)) {
        if (run > 0) exactadd2(logs, twoprod(run, lastlog), 1);
        run = 0;
        last = tv[s];
        lastlog = logterm(last);
      }
      lg[s] = lastlog;
      ++run;
    }
    exactadd2(logs, twoprod(run, lastlog), 1);
  };
  // With the cuts, each curve's points before each of them: the curves'
  // own work, in the same tasks.
  const Cuts cuts =
      makecuts([&](int j) { return warped + static_cast<std::size_t>(j) * stride; }, N, T);
  std::uint32_t* passed = t->passed;
  auto blockbody = [&](int c) {
    exactclear(&t->logs[c]);
    const int first = static_cast<int>(static_cast<long long>(N) * c / C);
    const int last = static_cast<int>(static_cast<long long>(N) * (c + 1) / C);
    for (int j = first; j < last; ++j) {
      rowbody(j, &t->logs[c]);
      const double* g = warped + static_cast<std::size_t>(j) * stride;
      passed[j] = 0;
      int k = 0;
      for (int d = 1; d < C; ++d) {
        const double b = cuts.at(d);
        while (k < T && g[k] < b) ++k;  // below(g, T, b) for an increasing row
        passed[static_cast<std::size_t>(d) * N + j] = static_cast<std::uint32_t>(k);
      }
      passed[static_cast<std::size_t>(C) * N + j] = static_cast<std::uint32_t>(T);
    }
  };
  each(t, split, C, blockbody);
  if (t->anan || N < 2) {
    for (std::size_t p = 0; p < NT; ++p) {
      const std::uint32_t j = static_cast<std::uint32_t>(p / T);
      t->keys[p] = {0.0, j, static_cast<std::uint32_t>(p - std::size_t(j) * T)};
    }
    t->at[0] = 0;
    for (int c = 1; c <= C; ++c) t->at[c] = NT;
    if (t->anan) exactadd(&t->prop, NAN);
    Exactsum copy = t->prop;
    return exactvalue(&copy);
  }
  const Stored src = {warped, stride, t->pc, t->atwov, t->alogt, T};
  // Where each chunk starts in time order.
  t->at[0] = 0;
  for (int c = 0; c < C; ++c) {
    const std::uint32_t* a = passed + static_cast<std::size_t>(c) * N;
    std::size_t count = 0;
    for (int j = 0; j < N; ++j) count += a[N + j] - a[j];
    t->at[c + 1] = t->at[c] + count;
  }
  // The chunks: their points gathered and put in time order, then swept.
  auto chunkbody = [&](int c) {
    const std::uint32_t* lo = passed + static_cast<std::size_t>(c) * N;
    const std::uint32_t* hi = lo + N;
    const std::size_t from = t->at[c];
    std::size_t to = from;
    for (int j = 0; j < N; ++j) {
      const double* g = src.row(j);
      for (std::uint32_t s = lo[j]; s < hi[j]; ++s) {
        t->keys[to++] = {g[s], static_cast<std::uint32_t>(j), s};
      }
    }
    std::sort(t->keys + from, t->keys + to);
    exactclear(&t->sq[c]);
    auto order = [&](std::size_t k, int* j, int* s) {
      *j = static_cast<int>(t->keys[k].j);
      *s = static_cast<int>(t->keys[k].s);
    };
    scorechunk(
        src, t->yobs, N, T, order, from, to, [&](int j) { return static_cast<int>(lo[j]); },
        &t->sq[c], static_cast<Exactsum*>(nullptr));
  };
  each(t, split, C, chunkbody);
  Exactsum logs;
  exactclear(&logs);
  for (int c = 0; c < C; ++c) {
    exactmerge(&t->prop, &t->sq[c]);
    exactmerge(&logs, &t->logs[c]);
  }
  exactmerge(&t->prop, &logs, N - 1);
  Exactsum copy = t->prop;
  return exactvalue(&copy);
}

double sortedtreeload(Sortedtree* t, const double* warped, std::size_t stride, double sigma,
                      const double* vbump, const double* vweight) {
  const double total = sortedtreeall(t, warped, stride, sigma, vbump, vweight);
  sortedtreecommit(t, true);
  return total;
}

double sortedtreestep(Sortedtree* t, const int* curves, int n, const double* const* rows) {
  const int T = t->T, B = t->B;
  const std::size_t len = static_cast<std::size_t>(T);
  const bool split = static_cast<std::size_t>(t->N) * len >= kSplitPoints;
  const Nodes nd = t->node;
  t->n = n;
  t->pending = Pending::kCurves;
  t->prop = t->total;
  Twofold others[2] = {t->base[0], t->base[1]};
  for (int c = 0; c < n; ++c) {
    const int j = curves[c];
    t->curves[c] = j;
    double* row = t->rows + c * len;
    double* old = t->old + c * len;
    const Node* cur = nd.hot + static_cast<std::size_t>(j) * T;
    for (int s = 0; s < T; ++s) {
      row[s] = rows[c][s];
      old[s] = cur[s].x;
    }
    // The old and the new times merged, for one descent that shares their
    // paths: the old time first of equal ones.
    double* q = t->qtime + 2 * c * len;
    std::int32_t* dest = t->qdest + 2 * c * len;
    const std::int32_t oldat = static_cast<std::int32_t>(2 * c * len),
                       newat = static_cast<std::int32_t>((2 * c + 1) * len);
    int a = 0, b = 0, o = 0;
    while (a < T || b < T) {
      if (b >= T || (a < T && !(row[b] < old[a]))) {
        q[o] = old[a];
        dest[o++] = oldat + a++;
      } else {
        q[o] = row[b];
        dest[o++] = newat + b++;
      }
    }
    const double y0 = t->yobs[static_cast<std::size_t>(j) * T];
    others[0] = sub(others[0], {y0, 0.0});
    others[1] = sub(others[1], twoprod(y0, y0));
  }
  // Tasks 0..n-1: each moved curve's variances and log terms at its new
  // times and the prefix sums of its old points' parts; then the descents,
  // each curve's merged times in R ranges.
  const int R = split && t->run ? kRanges : 1;
  auto setup = [&](int i) {
    if (i < n) {
      const std::size_t off = static_cast<std::size_t>(i) * len;
      const Cold* cur = nd.cold + static_cast<std::size_t>(t->curves[i]) * T;
      for (int s = 0; s < T; ++s) {
        t->otwov[off + s] = cur[s].twov;
        t->ologt[off + s] = cur[s].logt;
        t->ptwov[off + s] = twicevar(t->rows[off + s], t->sigma, t->vbump, B, t->vweight);
        t->plogt[off + s] = logterm(t->ptwov[off + s]);
      }
      Twofold* held = t->held + static_cast<std::size_t>(i) * (len + 1) * kParts;
      for (int q = 0; q < kParts; ++q) held[q] = kZero;
      for (int s = 0; s < T; ++s) {
        for (int q = 0; q < kParts; ++q) {
          held[(s + 1) * kParts + q] = add(held[s * kParts + q], cur[s].own[q]);
        }
      }
      return;
    }
    const int c = (i - n) / R, r = (i - n) % R;
    const std::size_t from = 2 * len * r / R, to = 2 * len * (r + 1) / R;
    const std::size_t at = 2 * static_cast<std::size_t>(c) * len + from;
    prefixes(nd, t->root, t->qtime + at, t->qdest + at, static_cast<int>(to - from),
             t->reach + 2 * (at + static_cast<std::size_t>(c * R + r)), t->query);
  };
  each(t, split, n + n * R, setup);
  // The reference parts of all points but the moved curves'.
  Twofold beyond[kKnot];
  for (int q = 0; q < kKnot; ++q) {
    beyond[q] = t->root >= 0 ? nd.cold[t->root].sum[q] : kZero;
    for (int c = 0; c < n; ++c) {
      beyond[q] =
          sub(beyond[q], t->held[(static_cast<std::size_t>(c) * (len + 1) + len) * kParts + q]);
    }
  }
  // The old version of the moved curves' part of the total out, the new one
  // in: task 2c + v for curve c's old (v = 0) or new times, each into an exact
  // sum of its own, which merge to the same double in any order.
  auto part = [&](int i) {
    const int c = i / 2;
    const std::size_t off = static_cast<std::size_t>(c) * len;
    Twofold* qs = t->query + static_cast<std::size_t>(i) * len * kParts;
    exactclear(&t->part[i]);
    if (i % 2 == 0) {
      moved(t, t->curves[c], t->old + off, t->otwov + off, t->ologt + off, qs, others, beyond, -1,
            &t->part[i]);
    } else {
      moved(t, t->curves[c], t->rows + off, t->ptwov + off, t->plogt + off, qs, others, beyond, 1,
            &t->part[i]);
    }
  };
  each(t, split, 2 * n, part);
  for (int i = 0; i < 2 * n; ++i) exactmerge(&t->prop, &t->part[i]);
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
  const Pending kind = t->pending;
  t->pending = Pending::kNone;
  if (kind == Pending::kNone || !accepted) return;
  if (kind == Pending::kAll) {
    build(t);
    return;
  }
  const int T = t->T;
  const std::size_t len = static_cast<std::size_t>(T);
  const Nodes nd = t->node;
  for (int c = 0; c < t->n; ++c) {
    const std::int32_t first = t->curves[c] * T;
    for (int s = 0; s < T; ++s) t->root = erase(nd, t->root, first + s);
  }
  for (int c = 0; c < t->n; ++c) {
    const int j = t->curves[c];
    Node* row = nd.hot + static_cast<std::size_t>(j) * T;
    Cold* rest = nd.cold + static_cast<std::size_t>(j) * T;
    for (int s = 0; s < T; ++s) {
      row[s].x = t->rows[c * len + s];
      rest[s].twov = t->ptwov[c * len + s];
      rest[s].logt = t->plogt[c * len + s];
      row[s].left = row[s].right = -1;
    }
    ownrow(nd, j, t->rows + c * len, t->yobs + static_cast<std::size_t>(j) * T, T);
  }
  for (int c = 0; c < t->n; ++c) {
    const std::int32_t first = t->curves[c] * T;
    for (int s = 0; s < T; ++s) t->root = insert(nd, t->root, first + s);
  }
  sumdirty(t, static_cast<std::size_t>(t->N) * len >= kSplitPoints);
  t->total = t->prop;
}

double sortedtreetotal(const Sortedtree* t) {
  Exactsum copy = t->total;
  return exactvalue(&copy);
}
