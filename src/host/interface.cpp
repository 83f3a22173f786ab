/*
 * Turns a .C call into one sampler run: it checks options and arrays, evaluates the starting state
 * once, then runs the sampler under R's unwind protection. The two entries differ in where the
 * start comes from: interfaceRC has setuprun() build it from the data and the carried-in chains,
 * while continueRC uses the caller's state as given. Options travel as one EntryOptions; part of
 * it goes into the model and the rest into the sampler's Options in runsampler(). The checks raise
 * R errors, which jump out of the call, so they come before the worker threads start and before
 * the run writes its chains.
 */
#include "numeric/fparith.h"  // first: no fused multiply-adds

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <Rinternals.h>
#include <R_ext/Random.h>

#include "bexolt.h"
#include "host/interface.h"
#include "host/limits.h"
#include "host/progress.h"
#include "host/rapi.h"
#include "host/setup.h"
#include "model/likely.h"
#include "model/state.h"
#include "sampler/compmove.h"
#include "sampler/pool.h"

#include <cmath>
#include <cstddef>

namespace {

// A start whose log posterior is NaN or +Inf leaves every chain where it
// started (each ratio is NaN or -Inf): the product of the prior densities
// has overflowed (many curves over a short time range, a tiny priorsd) or
// the noise variance is zero. So does 0.0 or -Inf at the data-derived start
// of a first run, which sits at the prior's mode: the product underflows
// there and so everywhere near it. A caller's own state may legitimately
// start at zero prior density and move off it; only NaN and +Inf are
// declined then. The check is on the model as it stands (weight 1): a
// weight scales the log-likelihood but cannot make a NaN finite. With the
// prior in log space nothing overflows: what is left stuck is a prior
// density of zero at the data-derived start, or a log posterior that is
// NaN or +Inf.
void checkstart(const Model& model, const Start& start, const Workspace& ws, bool atmode) {
  const int N = model.N;
  // The evaluation works on a copy with room for N shifts, because the start may hold only the N-1
  // free ones and likely() writes the derived last one behind them.
  double* shiftn = scratch<double>(N);
  copyn(shiftn, start.shift, static_cast<std::size_t>(N > 1 ? N - 1 : 0));
  const double lp = logposterior(model, start.theta, start.vweight, start.vbump, shiftn, ws, 1.0);
  // likely() returns exactly 0.0 for a zero prior density, hence the comparison with 0.0. Such a
  // start is declined when atmode is true and accepted otherwise.
  const bool stuck = std::isnan(lp) || lp == INFINITY || (atmode && (lp == 0.0 || lp == -INFINITY));
  if (!stuck) return;
  // The narrowest cause is reported first, since constant values can also lead to the results
  // tested below. Written as !(range > 0), the test takes in a NaN range too.
  if (N >= 2 && !(model.ymax - model.ymin > 0)) {
    Rf_error(
        "`yobs` must vary over the first N-1 curves: their value range is 0, and the "
        "noise level is bounded by it.");
  }
  if (std::isnan(lp)) {
    Rf_error(
        "The starting state has an undefined log posterior (NaN), so the sampler could "
        "never move: values over a range of %g, times over a range of %g and `priorsd` = "
        "%g are too large or too small for the model's arithmetic. Rescale the values and "
        "times to a range of a few units.",
        model.ymax - model.ymin, model.tmax - model.tmin, model.priorsd);
  }
  // With the prior summed in log space the message cannot blame an overflowing product, so this
  // case has its own text ahead of the general one.
  if (model.logprior) {
    Rf_error(
        "The starting state has log posterior %g, so the sampler could never move: with "
        "`priorsd` = %g a prior density is zero or infinite there, or the log-likelihood "
        "is not finite. Change `priorsd` or rescale the values and times to a range of a "
        "few units.",
        lp, model.priorsd);
  }
  Rf_error(
      "The starting state has log posterior %g, so the sampler could never move: with "
      "`ncurve` = %d over a time range of %g and `priorsd` = %g the product of the prior "
      "densities leaves the range of doubles. Rescale the times to a range of a few units, "
      "fit fewer curves or change `priorsd`.",
      lp, N, model.tmax - model.tmin, model.priorsd);
}

// The amplitude term is not set here; both entries assign it to the returned model before
// checkstart() evaluates it.
Model newmodel(const CallArgs& a, double* pnormtab, const EntryOptions& opt) {
  Model m = callmodel(a.tobs, a.yobs, a.N, a.T, a.K, a.B, a.priorsd,
                      const_cast<double*>(a.priortab), pnormtab);
  m.logprior = opt.logprior;
  m.exactsum = opt.exactsum;
  return m;
}

// One run and what must be undone however it ends: the worker threads are
// joined on return, on an interrupt and on an error raised in R (by the
// progress function), before R unwinds past this frame.
struct Job {
  // The pointers borrow objects from runsampler() and its callers, whose frames outlast the run;
  // the plan and the options are held by value.
  const Model* model;
  Schedule plan;
  const Start* start;
  const Workspace* ws;
  double* ampsum;
  const Chains* out;
  // opt.pool is the one thing the job owns: runsampler() creates it and endjob() deletes it.
  Options opt;
};

SEXP runjob(void* data) {
  const Job* job = static_cast<const Job*>(data);
  amcmcpath(*job->model, job->plan, *job->start, *job->ws, job->ampsum, *job->out, job->opt);
  return R_NilValue;
}

// R calls this after a normal return as well as on a jump, so the pool is deleted in one place
// only. In a run with one thread the pool is null and the delete does nothing.
void endjob(void* data, Rboolean /*jump*/) {
  Job* job = static_cast<Job*>(data);
  delete job->opt.pool;
  job->opt.pool = nullptr;
}

// The chains with the walk's outputs, when the entry passed them.
Chains withwalk(Chains out, const EntryOptions& eo) {
  out.shiftscales = eo.shiftscales;
  // Without walk steps the covariance and its scale are withheld from the outputs, even if the
  // caller passed arrays for them; compscales is treated the same way when there are no component
  // moves.
  out.mvcov = eo.mvsteps > 0 ? eo.mvcov : nullptr;
  out.mvscale = eo.mvsteps > 0 ? eo.mvscale : nullptr;
  out.accrate = eo.accrate;
  out.compscales = eo.compmoves > 0 ? eo.compscales : nullptr;
  return out;
}

// Runs the sampler with R's generator state around it.
void runsampler(const Model& model, const Schedule& plan, const Start& start, const Workspace& ws,
                const Chains& out, const EntryOptions& eo) {
  Job job = {&model, plan, &start, &ws, scratch<double>(model.K), &out, Options()};
  job.opt.path = eo.path;
  job.opt.weight = eo.weight;
  job.opt.adaptshift = eo.adaptshift;
  job.opt.mvsteps = eo.mvsteps;
  job.opt.mvonly = eo.mvonly;
  job.opt.exactq = eo.exactq;
  job.opt.freeolder = eo.freeolder;
  job.opt.compmoves = eo.compmoves;
  // carried is a set of bits: 1 for the walk's covariance and scale, 2 for the shift scales, 4 for
  // the component scales. A value of 5 therefore brings in the first and the last and leaves the
  // shift scales at their default in Options.
  if (eo.carried & 4) job.opt.compstart = eo.compscales;
  // The covariance is passed by pointer, and with walk steps on the same array is also an output;
  // the scale is copied.
  if (eo.carried & 1) job.opt.mvstart = {eo.mvcov, *eo.mvscale};
  if (eo.carried & 2) job.opt.shiftscales = eo.shiftscales;
  // Lives on this frame, which is enough because the sampler uses the pointer only inside the
  // protected call below.
  Progress progress = {eo.progress, progressreport, nullptr};
  if (eo.progress > 0) job.opt.progress = &progress;
  if (eo.threads > 1) {
    // A C++ exception must not pass into R's C frames, so a failed start is recorded as a null
    // pool. The R error is raised after the handler has ended, because its long jump would
    // otherwise leave the handler half way.
    try {
      job.opt.pool = new Pool(eo.threads);
    } catch (...) {
      job.opt.pool = nullptr;
    }
    if (!job.opt.pool) Rf_error("Could not start %d threads for the run.", eo.threads);
  }
  SEXP cont = PROTECT(R_MakeUnwindCont());
  GetRNGstate();
  // On an error or interrupt R runs endjob() and then goes on unwinding without coming back here,
  // so the generator state is written back below only when the run finishes.
  R_UnwindProtect(runjob, &job, endjob, &job, cont);
  PutRNGstate();
  UNPROTECT(1);
}

// The walk's options; a carried covariance must be finite and symmetric
// with a positive diagonal, carried scales finite and positive.
void readwalk(const Trailing& w, int N, int K, EntryOptions* eo) {
  if (*w.mvsteps < 0 || *w.mvsteps > 10000) {
    Rf_error("`mvsteps` must be between 0 and 10000, not %d.", *w.mvsteps);
  }
  if (*w.mvonly != 0 && *w.mvonly != 1) Rf_error("`mvonly` must be 0 or 1, not %d.", *w.mvonly);
  if (*w.carried < 0 || *w.carried > 7) {
    Rf_error("`carried` must be 0 to 7, not %d.", *w.carried);
  }
  // The covariance spans theta and the N-1 free shifts: N = 5 and K = 2 give P = 15 and d = 19.
  // The sizes are 64-bit because the index j * d + k can pass the range of int once d reaches
  // 46341.
  const long long P = static_cast<long long>(N + 2) * K + 1;
  const long long d = P + N - 1;
  if (*w.carried & 1) {
    // Only finiteness is required here; zero and negative values pass, unlike for the shift scales
    // below.
    if (!std::isfinite(*w.mvscale)) Rf_error("`mvscale` must be finite, not %g.", *w.mvscale);
    for (long long j = 0; j < d; ++j) {
      for (long long k = 0; k <= j; ++k) {
        const double a = w.mvcov[j * d + k], b = w.mvcov[k * d + j];
        // Walking the lower triangle is enough: a is finite and b must equal it, so b is finite
        // too. The comparison is exact, so two halves that differ in the last bit are declined.
        // The message counts rows and columns from 1.
        if (!std::isfinite(a) || a != b || (j == k && !(a > 0))) {
          Rf_error(
              "`mvcov` must be a finite symmetric matrix with a positive diagonal; element "
              "(%lld, %lld) is %g.",
              j + 1, k + 1, a);
        }
      }
    }
  }
  if (*w.carried & 2) {
    for (int i = 0; i < N - 1; ++i) {
      const double v = w.shiftscales[i];
      // The negated form also declines NaN, which a plain test for v <= 0 would let through.
      if (!(std::isfinite(v) && v > 0)) {
        Rf_error("`shiftscales` must be finite and positive; element %d is %g.", i + 1, v);
      }
    }
  }
  eo->mvsteps = *w.mvsteps;
  eo->mvonly = *w.mvonly == 1;
  // These arrays are kept by pointer, not copied, so what the sampler writes through them reaches
  // the caller.
  eo->shiftscales = w.shiftscales;
  eo->mvcov = w.mvcov;
  eo->mvscale = w.mvscale;
  eo->carried = *w.carried;
  eo->accrate = w.accrate;
  if (*w.exactq != 0 && *w.exactq != 1) Rf_error("`exactq` must be 0 or 1, not %d.", *w.exactq);
  eo->exactq = *w.exactq == 1;
  if (*w.freeolder != 0 && *w.freeolder != 1) {
    Rf_error("`freeolder` must be 0 or 1, not %d.", *w.freeolder);
  }
  eo->freeolder = *w.freeolder == 1;
  if (*w.compmoves < 0 || *w.compmoves > 4) {
    Rf_error("`compmoves` must be 0 to 4, not %d.", *w.compmoves);
  }
  eo->compmoves = *w.compmoves;
  eo->compscales = w.compscales;
  if (*w.carried & 4) {
    const int kinds = compkinds(*w.compmoves);
    // At least three scales per component are checked, even when compmoves uses fewer kinds. With
    // K = 2 that is 6 values, and it would be 8 for four kinds. They need only be finite, so
    // negative values pass.
    const int nscale = (kinds > 3 ? kinds : 3) * K;
    for (int j = 0; j < nscale; ++j) {
      if (!std::isfinite(w.compscales[j])) {
        Rf_error("`compscales` must be finite; element %d is %g.", j + 1, w.compscales[j]);
      }
    }
  }
}

void readamplitude(const int* amplitude, EntryOptions* opt) {
  if (*amplitude != kAmplitudeNone && *amplitude != kAmplitudeOffset) {
    Rf_error("`amplitude` must be 0 (none) or 1 (an offset per pair), not %d.", *amplitude);
  }
  // Stored here but not copied by newmodel(); the entries move it into the model themselves.
  opt->amplitude = *amplitude;
}

void readsums(const int* logprior, const int* exactsum, EntryOptions* opt) {
  if (*logprior != 0 && *logprior != 1) {
    Rf_error(
        "`logprior` must be 0 (the product of the prior densities) or 1 (the sum of their "
        "logs), not %d.",
        *logprior);
  }
  if (*exactsum != 0 && *exactsum != 1) {
    Rf_error(
        "`exactsum` must be 0 (the pair sums added in pair order) or 1 (totalled "
        "exactly), not %d.",
        *exactsum);
  }
  opt->logprior = *logprior == 1;
  opt->exactsum = *exactsum == 1;
}

}  // namespace

EntryOptions readoptions(const int* path, double* lposts, const double* weight, const int* threads,
                         const int* progress, const int* adaptshift, const Trailing* more, int N,
                         int K) {
  // Only the two named values pass, which makes the cast to Path below valid.
  if (*path != kPathReference && *path != kPathCached) {
    Rf_error("`path` must be 0 (likely() for every proposal) or 1 (cached), not %d.", *path);
  }
  if (!(std::isfinite(*weight) && *weight > 0)) {
    Rf_error("`weight` must be a finite positive number, not %g.", *weight);
  }
  if (*threads < 1 || *threads > 1024) {
    Rf_error("`threads` must be between 1 and 1024, not %d.", *threads);
  }
  if (*progress < 0) Rf_error("`progress` must be 0 or a positive count, not %d.", *progress);
  if (*adaptshift != 0 && *adaptshift != 1) {
    Rf_error("`adaptshift` must be 0 or 1, not %d.", *adaptshift);
  }
  // The members not listed take their defaults, and these stand when more is null, that is, when
  // the calling entry has no walk, amplitude or summation arguments.
  EntryOptions eo = {static_cast<Path>(*path), lposts, *weight, *threads, *progress,
                     *adaptshift == 1};
  if (more) {
    readwalk(*more, N, K, &eo);
    readamplitude(more->amplitude, &eo);
    readsums(more->logprior, more->exactsum, &eo);
  }
  return eo;
}

void runinterface(const CallArgs& args, double* pnormtab, double* vbumpchain, int* bestindex,
                  const EntryOptions& opt) {
  char msg[512];
  // The message goes through "%s" so that a percent sign in it is not read as a format.
  if (!checkcall(args, msg, sizeof msg)) Rf_error("%s", msg);

  const int N = args.N, T = args.T, K = args.K, B = args.B;
  Run run;
  const Carried old = {args.thetachain, args.shiftchain, args.vweightchain, args.tunedscale};
  // Must come before the run, since the chain arrays read here are the ones it overwrites.
  setuprun(&run, args.tobs, args.yobs, N, T, K, B, old);
  Model model = newmodel(args, pnormtab, opt);
  model.amplitude = opt.amplitude;
  const Start start = {run.theta,     run.thetascale,   run.shift,
                       run.vweight,   run.vweightscale, const_cast<double*>(args.vbumpstart),
                       run.vbumpscale};
  const Workspace ws = {run.warped, run.interp, run.lwidth, run.rwidth, run.lastamp, run.curamp};
  // Only with K = 1 does the start come wholly from the data; with more components part of it is
  // carried in, and a zero prior density is then allowed.
  checkstart(model, start, ws, K == 1);

  // The outputs double as the carried-in state, read above; the run
  // overwrites them.
  const Chains out = {const_cast<double*>(args.thetachain),
                      const_cast<double*>(args.shiftchain),
                      const_cast<double*>(args.vweightchain),
                      vbumpchain,
                      const_cast<double*>(args.tunedscale),
                      bestindex,
                      opt.lposts};
  runsampler(model, {args.niter, args.nsweep, args.nburn}, start, ws, withwalk(out, opt), opt);
}

extern "C" void interfaceRC(double* tobs, double* yobs, int* ncurve, int* npoint, int* niter,
                            int* nsweep, int* nburn, int* nbump, double* vbumpstart, int* ncomp,
                            double* priorsd, double* priortab, double* pnormtab, double* thetachain,
                            double* shiftchain, double* vweightchain, double* vbumpchain,
                            double* tunedscale, int* bestindex) {
  // The last four members carry the chain arrays, whose first elements hold the older state when K
  // > 1.
  const CallArgs args = {tobs,       yobs,       *ncurve,      *npoint,    *niter,   *nsweep,
                         *nburn,     *nbump,     *ncomp,       vbumpstart, *priorsd, priortab,
                         thetachain, shiftchain, vweightchain, tunedscale};
  runinterface(args, pnormtab, vbumpchain, bestindex, plainoptions());
}

extern "C" void continueRC(double* tobs, double* yobs, int* ncurve, int* npoint, int* niter,
                           int* nsweep, int* nburn, int* nbump, double* vbumpstart, int* ncomp,
                           double* priorsd, double* priortab, double* pnormtab, double* theta,
                           double* shift, double* vweight, double* thetascale, double* vbumpscale,
                           double* vweightscale, double* thetachain, double* shiftchain,
                           double* vweightchain, double* vbumpchain, double* tunedscale,
                           int* bestindex, int* path, double* lposts, double* weight, int* threads,
                           int* progress, int* adaptshift, int* mvsteps, int* mvonly,
                           double* shiftscales, double* mvcov, double* mvscale, int* carried,
                           double* accrate, int* exactq, int* freeolder, int* compmoves,
                           double* compscales,
                           // amplitude terms
                           int* amplitude, int* logprior, int* exactsum) {
  // The members that hold chains for interfaceRC hold the full starting state here, with
  // thetascale in the place of tunedscale.
  const CallArgs args = {tobs,   yobs,   *ncurve, *npoint,    *niter,   *nsweep,
                         *nburn, *nbump, *ncomp,  vbumpstart, *priorsd, priortab,
                         theta,  shift,  vweight, thetascale};
  const Trailing more = {mvsteps,    mvonly,    shiftscales, mvcov,     mvscale,
                         carried,    accrate,   exactq,      freeolder, compmoves,
                         compscales, amplitude, logprior,    exactsum};
  const EntryOptions opt =
      readoptions(path, lposts, weight, threads, progress, adaptshift, &more, *ncurve, *ncomp);
  char msg[512];
  if (!checkcontinue(args, theta, shift, vweight, thetascale, vbumpscale, vweightscale, msg,
                     sizeof msg)) {
    Rf_error("%s", msg);
  }
  Model model = newmodel(args, pnormtab, opt);
  model.amplitude = opt.amplitude;
  // Points straight at the caller's arrays; amcmc() is documented to copy the starting state, and
  // the chains go to separate arguments.
  const Start start = {theta, thetascale, shift, vweight, vweightscale, vbumpstart, vbumpscale};
  const Workspace ws = newworkspace(args.N, args.T, args.K);
  // A caller's state need not sit at the prior's mode, so a log posterior of 0.0 or -Inf is
  // accepted and only NaN and +Inf are declined.
  checkstart(model, start, ws, false);
  const Chains out = {thetachain, shiftchain, vweightchain, vbumpchain,
                      tunedscale, bestindex,  opt.lposts};
  runsampler(model, {args.niter, args.nsweep, args.nburn}, start, ws, withwalk(out, opt), opt);
}
