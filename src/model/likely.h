#ifndef BEXOLT_MODEL_LIKELY_H
#define BEXOLT_MODEL_LIKELY_H

#include "bexolt.h"
#include "model/state.h"

#include <cmath>

// Pieces of the log posterior, shared by likely() and the sampler's cached
// evaluation so that both produce the same doubles.

// Histogram prior factor of x in column q of a table with ncol columns: the
// height of the first closed bin holding x, or 1 when none does.
double histfactor(double x, const double* height, const double* edge, int q, int ncol);

// Product of the older components' histogram factors (K > 1) and the free
// shifts' and newest amplitudes' truncated-normal factors (N > 1), in order.
// The shifts' prior is truncated to +-bound * trange (Model::shiftbound).
double priorhead(const double* theta, const double* shift, int K, int N, const PriorTables& pt,
                 double trange, double priorsd, double* pnormtab, double bound = 0.25);

// Multiplies in the last curve's shift factor and its amplitudes, k = K-1..0.
double priortail(double prod, double lastshift, const double* lastamp, int K, double trange,
                 double priorsd, double* pnormtab, double bound = 0.25);

// The prior in log space: the log of each factor above, added one by one in
// the order of the product. The factors of priorhead() are numbered
// 0..headfactors()-1 in that order: per older component k, its centre, left
// end, right end and N-1 amplitudes ((N+2) factors from k(N+2)); then per
// free curve i, its shift and its newest amplitude (from (K-1)(N+2) + 2i).
// A factor's log depends on its input alone, so a cache of logs keyed by the
// inputs' bits gives the same doubles as forming them again.
int headfactors(int K, int N);

// The input of head factor e: a centre, end, amplitude or shift.
double headinput(const double* theta, const double* shift, int K, int N, int e);

// The log of head factor e at input x.
double headlog(const Model& m, int e, double x);

// log(denstnormal(x, ...)) in closed form, finite wherever the density is
// positive and finite in exact arithmetic.
double logtnormal(double x, double mean, double sd, double lower, double upper, double* pnormtab);

// Adds the logs of the last curve's shift factor and its amplitudes,
// k = K-1..0, to the log head sum.
double logtail(double sum, double lastshift, const double* lastamp, int K, double trange,
               double priorsd, double* pnormtab, double bound = 0.25);

// Interpolates the curve (g, y) of T points at the T increasing reference
// times x into out; beyond the ends the end values. An x that no segment
// holds leaves out[V] as it was.
void interprow(const double* x, const double* g, const double* y, int T, double* out);

// Whether each of the n rows of T warped times (row j at w + j*stride) is a
// row of numbers none of which lies below the one before it. The warp is
// increasing, but its closed form loses that where a component's amplitude
// times its narrower half-width falls below about 1e-7 of the half-width it
// is solved on. Some times of such a row (or of a row with a NaN) lie in no
// segment, where interprow() would leave a value from an earlier pair: the
// sampler takes such a state as outside the support.
bool inorder(const double* w, std::size_t stride, int n, int T);

// The sums of ordered pair (r, m) with missing points left out (a model
// with m.observed): x are curve r's warped times, g curve m's. Curve m is
// read at x[V] as interprow() reads it, except that beyond its first and
// last observed points it takes their values; point V enters when r was
// observed there and m's value rests on observed points only: beyond those
// ends, or on a segment whose two points were both observed (a run of
// missing points is a gap where m says nothing). Over the points that enter,
// in order: *sa = sum d^2/(2v), *sb = sum log(sqrt(2 pi v)), and with
// `offset` the two offset terms of offsetsa() and offsetsb() (none when no
// point enters). y holds the values compared (m.yobs, or with the heights
// of each curve their transformed values).
void maskedpair(const Model& m, const double* y, const double* x, const double* g, int r, int mc,
                double sigma, double* vbump, double* vweight, bool offset, double* sa, double* sb);

// The prior as logposterior() forms it, in its two parts: the head factors
// (the older components, the free shifts and amplitudes) into *prod, false
// when their density is zero (the state is then rejected); then the last
// curve's factors multiplied (or, with m.logprior, added) in. lastamp holds
// the last curve's amplitudes (lastamps()).
bool priorfront(const Model& m, const double* theta, const double* shift, double* prod);
double priorback(const Model& m, double prod, double lastshift, const double* lastamp);

// The log posterior from the prior's value (priorback()) and the
// log-likelihood ell, weighted.
inline double posteriorof(const Model& m, double prod, double weight, double ell) {
  return (m.logprior ? prod : std::log(prod)) + weight * ell;
}

// The log posterior of a state with the log-likelihood weighted by w:
// log(prior) + w * (pair-average log-likelihood). likely() is this with
// w = 1; the arithmetic is the same, so the doubles are too. With
// m.logprior the prior is the sum of its factors' logs; with m.exactsum the
// pair terms are totalled exactly and the log-likelihood is minus the
// rounded total over N(N-1). Returns exactly
// 0.0 for a zero prior and writes shift[N-1] and the workspace as likely()
// does.
double logposterior(const Model& m, double* theta, double* vweight, double* vbump, double* shift,
                    const Workspace& w, double weight);

// The same with the height terms of kAmplitudeScale: height holds 2N slots
// (offset_at(), logscale_at()), the free ones read and the last curve's two
// written, as shift[N-1] is; w.yscaled receives the compared values. With
// any other amplitude, height is not read and may be null.
double logposteriorh(const Model& m, double* theta, double* vweight, double* vbump, double* shift,
                     double* height, const Workspace& w, double weight);

// The height terms of kAmplitudeScale. Curve i enters every pair as
// (y_i - alpha_i) / exp(lambda_i); linear interpolation commutes with that
// map, so the interpolant of a transformed curve is the transformed
// interpolant. The offsets and the log scales each sum to zero over the
// curves: the last curve's are minus the sums of the others', formed in
// curve order from +0.0 as the last shift is.
//
// The change of scale has a Jacobian: y_r's density under the model of the
// transformed values carries exp(-lambda_r) per point. Each curve is the
// reference of N-1 of the N(N-1) ordered pairs, so under the pair weighting
// the log-likelihood gains -(1/(N(N-1))) (N-1) T sum_r lambda_r =
// -(T/N) sum_r lambda_r, which the sum-to-zero constraint makes exactly 0:
// no term is added for it.
//
// Priors, on the free curves 0..N-2 only: alpha_i ~ N(0, (ymax - ymin)^2),
// weak against the data's own range, and lambda_i ~ N(0, 0.5^2): a curve
// is rarely more than e^1 = 2.7 times as tall as the typical one. The
// proposals keep alpha_i within kOffsetBound value ranges and lambda_i
// within kLogscaleBound of 0.
constexpr double kLogscaleSd = 0.5;
constexpr double kOffsetBound = 10.0;
constexpr double kLogscaleBound = 4.0;

// Writes the last curve's offset and log scale into height.
void lastheights(double* height, int N);

// The prior sd of the offsets: the value range, or 1 when it is 0.
double offsetsd(const Model& m);

// The log prior of the free height terms, added alpha_0, lambda_0,
// alpha_1, ... in curve order.
double heightprior(const Model& m, const double* height);

// Curve j's compared values: (y - alpha_j) / exp(lambda_j) over its T
// points, into out.
void scaledrow(const double* y, const double* height, int N, int T, int j, double* out);

// The compared values of every curve (N*T) into out, lastheights() first.
void scaledvalues(const Model& m, double* height, double* out);

// The amplitude terms of one ordered pair (r, m). With d_V the differences
// y_r(x_V) - y_m(w(x_V)) and p_V = 1/v_V their precisions, a constant offset
// a of curve r against curve m, integrated out under a flat prior, turns the
// pair's Gaussian density exp(-sum p (d - a)^2 / 2) / prod sqrt(2 pi v) into
// exp(-(sum p d^2 - (sum p d)^2 / sum p) / 2) sqrt(2 pi / sum p) / prod
// sqrt(2 pi v): the differences minus their precision-weighted mean, and the
// log of the Gaussian integral. In the pair's sums, sa = sum d^2/(2v),
// sd = sum d/(2v), sp = sum 1/(2v), both paths form
//   sa - sd^2/sp   in place of sa, and
//   sb - log(pi/sp)/2   in place of sb = sum log(sqrt(2 pi v)).
// sp depends on the reference curve's times alone, like sb.
inline double offsetsa(double sa, double sd, double sp) { return sa - sd * sd / sp; }
inline double offsetsb(double sb, double sp) { return sb - 0.5 * std::log(3.141592653589793 / sp); }

// Noise variance at time t: sigma^2 plus 2 (k(t) w_b)^2 added bump by bump.
inline double noisevar(double sigma, double kt, const double* vweight, int B) {
  double v = sigma * sigma;
  for (int b = 0; b < B; ++b) {
    const double kw = kt * vweight[b];
    v = v + 2 * (kw * kw);
  }
  return v;
}

#endif  // BEXOLT_MODEL_LIKELY_H
