#ifndef BEXOLT_SAMPLER_SAMPLER_H
#define BEXOLT_SAMPLER_SAMPLER_H

#include <cstdint>

#include "model/state.h"

// Which part of the state a proposal changes; the cached evaluation uses it
// to redo only what the change touches.
enum class Change {
  kAll,     // every curve's warp (components, the starting state)
  kCurve,   // the warp of one free curve and, through the sums, the last one
  kNoise,   // the noise model only: sigma, bumps or weights
  kHeight,  // the offset or log scale of one free curve and, through the sums, the last one's
  // kCurve and kHeight together: the warp, offset and log scale of one free
  // curve and, through the sums, the last one's.
  kCurveHeight,
};

struct Fastpath;    // cached log posterior, sampler/fastpath.h
struct Sortedpath;  // log posterior from sorted sums, sampler/sortedpath.h
struct Mvmove;      // the multivariate random walk, sampler/mvmove.h
struct Compmove;    // moves of whole components, sampler/compmove.h
struct Curvestep;   // joint steps on each curve's shift and amplitudes, sampler/curvestep.h
struct Compjoint;   // joint steps on each component's centre, ends and level, sampler/compjoint.h
struct Curvehop;    // hops of one curve between two states, sampler/curvehop.h

// How a run evaluates its proposals: every one through the exported likely(),
// or through the cached evaluation, which gives the same doubles.
enum Path : int {
  kPathReference = 0,
  kPathCached = 1,
};

class Pool;  // worker threads, sampler/pool.h

// Where the multivariate random walk starts: a covariance (d*d row-major)
// and its log scale carried from an earlier run, or none (cov null): then
// the covariance is the diagonal of the squared single-site scales and log
// tau is log(2.38/sqrt(d)).
struct MvStart {
  const double* cov;
  double logscale;
};

// Where a run starts: a full state and its proposal scales. theta holds P
// values, shift the N-1 free shifts, vweight B, vbump and vbumpscale 3B.
// Under kAmplitudeScale, height (2N, the free slots read; null: all 0) and
// heightscale (2N, the free slots read; null: the set-up's scales) start
// the height terms.
struct Start {
  double* theta;
  double* thetascale;
  double* shift;
  double* vweight;
  double* vweightscale;
  double* vbump;
  double* vbumpscale;
  double* height = nullptr;
  double* heightscale = nullptr;
};

// How long a run is: iterations, sweeps per iteration, burn-in iterations.
struct Schedule {
  int niter;
  int nsweep;
  int nburn;
};

// Where a run writes: the stored rows of each chain (row-major), the scales
// reached at the end of burn-in, the 1-based best row, and, when lposts is
// not null, niter + 1 log posteriors (the start's, then the state's after
// each iteration).
struct Chains {
  double* theta;
  double* shift;
  double* vweight;
  double* vbump;
  double* tunedscale;
  int* bestindex;
  double* lposts;
  // Optional (null: not wanted), written at the end of the run: each free
  // shift's proposal scale (N-1), the random walk's covariance (d*d) and log
  // scale (1), and the acceptance rates over the stored iterations
  // (2N+10, see finish() in amcmc.cpp for the layout; NaN where a block did
  // not run).
  double* shiftscales = nullptr;
  double* mvcov = nullptr;
  double* mvscale = nullptr;
  double* accrate = nullptr;
  // The component moves' log scales (compkinds(compmoves) * K: 3K, 5K or
  // 7K), when they ran.
  double* compscales = nullptr;
  // Under kAmplitudeScale: the stored rows of the height terms (2N each,
  // offsets then log scales, the last curve's derived ones included) and
  // their proposal scales at the end of the run (2N, the last two 0).
  double* height = nullptr;
  double* heightscales = nullptr;
  // The joint curve steps' covariances and log scales
  // (curvestatelength()), when they ran.
  double* curvestate = nullptr;
  // The joint component steps' covariances and log scales
  // (compjointlength()), when they ran.
  double* jointstate = nullptr;
};

// Progress of a run, reported on the calling thread after every `every`
// iterations and after the last one: report(data, iterations done).
struct Progress {
  int every;
  void (*report)(void* data, int done);
  void* data;
};

// What the sampler leaves open beyond its fixed algorithm: the evaluation path, a weight on
// the log-likelihood (1: the model as it stands), whether the shifts'
// proposal scales adapt like the others (under a weight the shifts'
// posterior can be far narrower than the fixed scale), worker threads (null:
// the calling thread alone) and progress (null: the console line every 200
// iterations). The defaults give the chains of amcmc().
struct Options {
  Path path = kPathCached;
  double weight = 1.0;
  bool adaptshift = false;  // tune each shift's scale during burn-in
  Pool* pool = nullptr;
  const Progress* progress = nullptr;
  // The multivariate random walk (sampler/mvmove.h): mvsteps proposals after
  // each sweep (0: none, the chains of amcmc()); with mvonly the single-site
  // warp and sigma blocks run only in the first half of burn-in. mvstart
  // carries a covariance and log scale from an earlier run; shiftscales
  // (N-1, null: the fixed scale) the shifts' scales.
  int mvsteps = 0;
  bool mvonly = false;
  // The walk's proposals are screened by its own Gaussian before they are
  // evaluated (delayed acceptance, sampler/mvmove.h).
  bool mvscreen = false;
  MvStart mvstart = {nullptr, 0.0};
  const double* shiftscales = nullptr;
  // The Hastings correction of every truncated-normal draw from the density
  // the draw actually has (logqtnormal()) instead of the table's density.
  bool exactq = false;
  // The older components move element by element with scales of their own
  // (olderblock) instead of by the joint move.
  bool freeolder = false;
  // Each component also moves as a whole (sampler/compmove.h) after every
  // sweep: compmoves 0, not; 1, translated, widened, amplitudes scaled; 2,
  // also each side resized at the amplitudes' heights; 3, also relocated;
  // 4, also each side slid with the centre (and relocated). compstart
  // (compkinds(compmoves) * K: 3K, 5K from 2, 7K at 4; null: their own
  // start) carries their log scales.
  int compmoves = 0;
  const double* compstart = nullptr;
  // After every sweep, one joint step on each free curve's shift and
  // amplitudes, and under kAmplitudeScale its offset and log scale
  // (sampler/curvestep.h); curvestart (curvestatelength(), null: the
  // single-site scales) carries their covariances and log scales.
  bool curvestep = false;
  const double* curvestart = nullptr;
  // After the moves of whole components, one joint step on each
  // component's centre, ends and amplitude level (sampler/compjoint.h);
  // jointstart (compjointlength(), null: the single-site scales) carries
  // their covariances and log scales.
  bool compjoint = false;
  const double* jointstart = nullptr;
  // After the joint curve steps, one hop of one curve (sampler/curvehop.h)
  // from the nhops rows of hops (nhops * (K + 2); 0: none).
  const double* hops = nullptr;
  int nhops = 0;
};

// The working state of one run of the sampler. All arrays come from R_alloc
// and are owned by the host; the struct holds no resources of its own.
struct Sampler {
  int N, T, K, B;
  std::uint32_t P;
  std::uint32_t nsweep;
  double priorsd;
  double tmin, tmax, ymin, ymax;
  double trange, yrange, shiftscale, tlow, thigh, bumpgap;
  double* tobs;
  double* yobs;
  double* pnormtab;
  PriorTables pt;
  Model model;

  double* theta;
  double* thetaprop;
  double* thetascale;
  double* shift;      // N slots; the last is never proposed
  double* shiftprop;  // N slots; likely writes the derived last shift here
  double* vbump;
  double* vbumpprop;
  double* vbumpscale;
  double* vweight;
  double* vweightprop;
  double* vweightscale;
  double* ampsum;           // K: sum of the stored amplitudes of each component
  bool adaptshift;          // shiftscales adapt during burn-in
  double* shiftscales;      // N-1: each shift's scale, all shiftscale unless adapted
  std::uint32_t* accshift;  // N-1: accepted shifts, counted only when adapted

  // Acceptance counts, widened to 32 bits: [0] centre, [1] left end,
  // [2] right end of the newest component, [3+i] its amplitudes, [N+2] sigma.
  std::uint32_t* acc;
  std::uint32_t* accvbump;
  std::uint32_t* accvweight;
  std::uint32_t accjoint;

  double lpost;
  double weight;  // on the log-likelihood; 1 for the model as it stands

  // Scratch of the log posterior.
  Workspace ws;
  double* lwidth;
  double* rwidth;
  double* lastamp;

  Fastpath* fast;           // null: every proposal runs the exported likely()
  Sortedpath* sorted;       // in place of fast when the model sums sorted
  Pool* pool;               // null: the calling thread alone
  Mvmove* mv;               // null: no multivariate random walk
  bool exactq;              // Hastings corrections from the draws' own density
  bool freeolder;           // older components element by element
  std::uint32_t* accolder;  // (K-1)(N+2): their counts, centre, left, right, amplitudes
  Compmove* cm;             // null: no moves of whole components

  // The height terms (model.amplitude == kAmplitudeScale, else unused):
  // offsets and log scales in the layout of offset_at() and logscale_at(),
  // current and proposal (2N each, the last curve's slots derived), each
  // free term's adaptive proposal scale and its acceptance count.
  bool heights = false;
  double* height = nullptr;
  double* heightprop = nullptr;
  double* heightscale = nullptr;
  std::uint32_t* accheight = nullptr;
  Curvestep* cs;  // null: no joint curve steps
  Compjoint* cj;  // null: no joint component steps
  Curvehop* hop;  // null: no hops of curves
};

// Builds the working state of a run: run constants, current and proposal
// copies of the start, counts, ampsum (K zeros on entry), and the caches of
// the cached path. Evaluates nothing.
void setupsampler(Sampler* s, const Model& model, const Start& start, const Workspace& ws,
                  double* ampsum, int nsweep, const Options& opt);

// The sampler: from the start, niter iterations of nsweep sweeps, adapting
// the scales during burn-in and storing every later state.
void amcmcpath(const Model& model, const Schedule& plan, const Start& start, const Workspace& ws,
               double* ampsum, const Chains& out, const Options& opt);

// The blocks of one sweep, in the order they run.
void shiftblock(Sampler* s);
void newestblock(Sampler* s);
void jointblock(Sampler* s);
void olderblock(Sampler* s);  // in place of jointblock when the older components move freely
void sigmablock(Sampler* s);
void bumpblock(Sampler* s);
void weightblock(Sampler* s);
void heightblock(Sampler* s);  // after the others, under kAmplitudeScale only

// The starting proposal scale of height term e (offset_at(), logscale_at()):
// a hundredth of the offsets' prior sd, like the shifts' trange/100, and
// 0.01 for a log scale.
double initialheightscale(const Sampler& s, int e);
void sweep(Sampler* s);
void noisesweep(Sampler* s);  // bumps and weights only

// Adapts the proposal scales to the counts of the last 30 iterations and
// clears the counts. With sitewise false (the single-site warp and sigma
// blocks did not run) only the bump and weight scales adapt.
void adapt(Sampler* s, bool sitewise = true);

#endif  // BEXOLT_SAMPLER_SAMPLER_H
