#ifndef BEXOLT_MODEL_SORTEDSUM_H
#define BEXOLT_MODEL_SORTEDSUM_H

#include <cstddef>
#include <cstdint>

// The pair sums of the log-likelihood from one sorted sweep in place of the
// N(N-1) pair comparisons. With S1(X) and S2(X) the sums of every curve's
// interpolant and of its square at time X, and since curve r's own
// interpolant passes through its points,
//   sum over m != r of (y_rV - ytilde_m(X_rV))^2 = N y_rV^2 - 2 y_rV S1 + S2,
// and the log terms of a reference point are the same for its N-1 pairs.
// S1 and S2 are piecewise linear and quadratic with knots at the NT warped
// times, so their coefficient sums change by one curve's jump at each knot.
// These sums cancel badly when the curves agree closely, so they are carried
// in double-double arithmetic (about 106 bits) and the total is formed in an
// exact accumulator: the result agrees with the pair loop to rounding, not
// to the bit. The sweep runs in chunks of the time axis, as many as N and T
// give, each from sums formed afresh at its start, so that threads can share
// it without changing a value.
//
// Every curve's warped times must increase strictly, as they do in every
// state the sampler can reach; a NaN time gives NaN.

// The sum over ordered pairs (r, m), r != m, of sa + sb as likely() forms
// them with raw values (amplitude none): sa = sum_V d^2 / (2 v(X_rV)),
// sb = sum_V log(sqrt(2 pi v(X_rV))), d = y_rV - ytilde_m(X_rV), v the noise
// variance noisevar(sigma, kernel(vbump, X, B), vweight, B). Row j of the
// warped times starts at warped + j*stride (stride T: curve-major N*T);
// yobs is curve-major; order is scratch of 2*N*T entries, written.
// O(NT log N) time; allocates nothing.
double sortedpairsum(const double* warped, std::size_t stride, const double* yobs, int N, int T,
                     double sigma, double* vbump, int B, const double* vweight,
                     std::uint32_t* order);

// The same sums kept up to date under steps that move a few curves: a
// balanced search tree (a treap whose shape depends only on the points it
// holds) over all NT points by warped time, whose nodes carry the sums of
// their subtree: for the points as reference points w, wy, wX, wyX, wX^2 and
// wy^2 (w = 1/(2v)); for the points as knots the jumps of the coefficients a,
// b, a^2, ab and b^2 of their curve's pieces a + bX. A step that moves a set
// C of curves changes only the pairs that hold one of them:
// - the rows of C's curves against the other curves, point by point from the
//   coefficient sums of the others at the point's time;
// - the columns of C's curves, read by the other curves' points, piece by
//   piece from the reference sums of the other points within the piece;
// - the pairs within C, directly.
// Each is formed at the old and at the new times against the same other
// points, O(|C| T log NT) in all; the tree changes only when the step is
// committed as accepted. The running total is held exactly, so that only the
// rounding of each step's terms (about 2^-106 of their size) enters it.
struct Sortedtree;

// Bytes of the memory of a tree for N curves of T points, B variance bumps
// and steps that move up to M curves (M >= 2). The memory is handed to
// sortedtreeinit() and used for the life of the tree: nothing is allocated
// later.
std::size_t sortedtreebytes(int N, int T, int B, int M);

// Lays a tree out in mem (sortedtreebytes() bytes, aligned for doubles) for
// the observations yobs (N*T, read for the life of the tree). The tree holds
// no state until sortedtreeload().
Sortedtree* sortedtreeinit(void* mem, const double* yobs, int N, int T, int B, int M);

// Runs task(data, i) for i = 0..n-1 and returns when all are done, on any
// threads in any order; each task writes only the outputs of its own i.
typedef void (*Sortedtask)(void* data, int i);
typedef void (*Sortedfor)(void* ctx, int n, Sortedtask task, void* data);

// Lets the tree split its work into tasks run by run(ctx, ...) (null: all
// on the calling thread): the full sweeps and rebuilds, and on trees of
// some thousands of points the descents and terms of a step of a few curves
// and the sums that its accepting commit forms afresh. Each value is formed
// the same way whoever runs its task, so the values never depend on the
// threads.
void sortedtreethreads(Sortedtree* t, Sortedfor run, void* ctx);

// The total of the proposal in which every curve takes the warped times
// given (row j from warped + j*stride, read again by the accepting commit)
// and the noise parameters given: sortedpairsum()'s value, to the bit. The
// proposal is kept for sortedtreecommit(), which rebuilds the tree from this
// sweep's work when it is accepted. O(NT log NT); allocates nothing.
double sortedtreeall(Sortedtree* t, const double* warped, std::size_t stride, double sigma,
                     const double* vbump, const double* vweight);

// (Re)builds the tree at the warped times (row j, T increasing times, from
// warped + j*stride: stride T for curve-major N*T, T+2 for rows with guard
// slots) and the noise parameters given, which it copies; returns the
// total, sortedpairsum()'s value: sortedtreeall() and an accepting commit.
// O(NT log N).
double sortedtreeload(Sortedtree* t, const double* warped, std::size_t stride, double sigma,
                      const double* vbump, const double* vweight);

// The total of the proposal in which the n distinct curves curves[0..n)
// (1 <= n <= M) take the warped times rows[q][0..T) and every other curve
// keeps its own. The proposal is kept for sortedtreecommit(); a later step
// replaces it. O(n T log NT); allocates nothing.
double sortedtreestep(Sortedtree* t, const int* curves, int n, const double* const* rows);

// Makes the last step's proposal the tree's state (accepted) or drops it.
void sortedtreecommit(Sortedtree* t, bool accepted);

// The total of the tree's state.
double sortedtreetotal(const Sortedtree* t);

#endif  // BEXOLT_MODEL_SORTEDSUM_H
