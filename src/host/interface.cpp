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
#include "sampler/compjoint.h"
#include "sampler/curvestep.h"
#include "model/likely.h"
#include "model/state.h"
#include "sampler/compmove.h"
#include "sampler/sampler.h"
#include "sampler/pool.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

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
  double* shiftn = scratch<double>(N);
  copyn(shiftn, start.shift, static_cast<std::size_t>(N > 1 ? N - 1 : 0));
  double* height = nullptr;
  if (model.amplitude == kAmplitudeScale) {
    height = scratch<double>(2 * static_cast<std::size_t>(N));
    copyn(height, start.height, 2 * static_cast<std::size_t>(N));
  }
  const double lp =
      logposteriorh(model, start.theta, start.vweight, start.vbump, shiftn, height, ws, 1.0);
  const bool stuck = std::isnan(lp) || lp == INFINITY || (atmode && (lp == 0.0 || lp == -INFINITY));
  if (!stuck) return;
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

// A carried covariance must be finite and symmetric with a positive
// diagonal, a carried log scale finite, carried shift scales finite and
// positive, carried log scales of the component moves and the curve steps'
// state finite.
void checkcarried(const RunStart& st, const RunSizes& z) {
  if (st.mvscale && !std::isfinite(*st.mvscale)) {
    Rf_error("`mvscale` must be finite, not %g.", *st.mvscale);
  }
  if (st.mvcov) {
    const std::size_t d = z.d;
    for (std::size_t j = 0; j < d; ++j) {
      for (std::size_t k = 0; k <= j; ++k) {
        const double a = st.mvcov[j * d + k], b = st.mvcov[k * d + j];
        if (!std::isfinite(a) || a != b || (j == k && !(a > 0))) {
          Rf_error(
              "`mvcov` must be a finite symmetric matrix with a positive diagonal; element "
              "(%d, %d) is %g.",
              static_cast<int>(j + 1), static_cast<int>(k + 1), a);
        }
      }
    }
  }
  if (st.shiftscales) {
    for (std::size_t i = 0; i < z.shiftscales; ++i) {
      const double v = st.shiftscales[i];
      if (!(std::isfinite(v) && v > 0)) {
        Rf_error("`shiftscales` must be finite and positive; element %d is %g.",
                 static_cast<int>(i + 1), v);
      }
    }
  }
  if (st.height) {
    for (std::size_t e = 0; e < z.heights; ++e) {
      if (!std::isfinite(st.height[e])) {
        Rf_error("The starting offsets and log scales must be finite; element %d is %g.",
                 static_cast<int>(e + 1), st.height[e]);
      }
    }
  }
  if (st.heightscale) {
    const std::size_t n = z.heights / 2;
    for (std::size_t e = 0; e < z.heights; ++e) {
      const double v = st.heightscale[e];
      if (e % n != n - 1 && !(std::isfinite(v) && v > 0)) {
        Rf_error(
            "The offsets' and log scales' proposal scales must be finite and positive; "
            "element %d is %g.",
            static_cast<int>(e + 1), v);
      }
    }
  }
  if (st.curvestate) {
    for (std::size_t j = 0; j < z.curvestate; ++j) {
      if (!std::isfinite(st.curvestate[j])) {
        Rf_error("`curvestate` must be finite; element %d is %g.", static_cast<int>(j + 1),
                 st.curvestate[j]);
      }
    }
  }
  if (st.jointstate) {
    for (std::size_t j = 0; j < z.jointstate; ++j) {
      if (!std::isfinite(st.jointstate[j])) {
        Rf_error("`jointstate` must be finite; element %d is %g.", static_cast<int>(j + 1),
                 st.jointstate[j]);
      }
    }
  }
  if (st.compscales) {
    for (std::size_t j = 0; j < z.compscales; ++j) {
      if (!std::isfinite(st.compscales[j])) {
        Rf_error("`compscales` must be finite; element %d is %g.", static_cast<int>(j + 1),
                 st.compscales[j]);
      }
    }
  }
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

// The sampler's options for a run: the entry's, with what the start carries.
Options carriedoptions(const RunOptions& ro, const RunStart& st) {
  Options o = sampleroptions(ro);
  if (st.compscales) o.compstart = st.compscales;
  if (st.mvcov && st.mvscale) o.mvstart = {st.mvcov, *st.mvscale};
  if (st.shiftscales) o.shiftscales = st.shiftscales;
  if (st.curvestate) o.curvestart = st.curvestate;
  if (st.jointstate) o.jointstart = st.jointstate;
  if (st.hops) {
    o.hops = st.hops;
    o.nhops = st.nhops;
  }
  return o;
}

// Runs the sampler with R's generator state around it.
void runjobs(const Model& model, const Schedule& plan, const Start& start, const Workspace& ws,
             const Chains& out, const RunOptions& ro, const RunStart& st) {
  Job job = {&model, plan, &start, &ws, scratch<double>(model.K), &out, carriedoptions(ro, st)};
  Progress progress = {ro.progress, progressreport, nullptr};
  if (ro.progress > 0) job.opt.progress = &progress;
  if (ro.threads > 1) {
    try {
      job.opt.pool = new Pool(ro.threads);
    } catch (...) {
      job.opt.pool = nullptr;
    }
    if (!job.opt.pool) Rf_error("Could not start %d threads for the run.", ro.threads);
  }
  SEXP cont = PROTECT(R_MakeUnwindCont());
  GetRNGstate();
  R_UnwindProtect(runjob, &job, endjob, &job, cont);
  PutRNGstate();
  UNPROTECT(1);
}

}  // namespace

std::uint32_t* sortscratch(int N, int T) {
  return scratch<std::uint32_t>(2 * static_cast<std::size_t>(N) * static_cast<std::size_t>(T));
}

Model runmodel(const CallArgs& a, double* pnormtab, const RunOptions& opt) {
  Model m = callmodel(a.tobs, a.yobs, a.N, a.T, a.K, a.B, a.priorsd,
                      const_cast<double*>(a.priortab), pnormtab);
  applymodel(opt, &m);
  m.observed = observedpoints(a.observed, a.N, a.T);
  return m;
}

RunSizes runsizes(int N, int K, int B, const RunOptions& opt) {
  RunSizes z;
  const std::size_t n = static_cast<std::size_t>(N), k = static_cast<std::size_t>(K),
                    b = static_cast<std::size_t>(B);
  z.M = opt.niter > opt.nburn ? static_cast<std::size_t>(opt.niter - opt.nburn) : 0;
  z.P = (n + 2) * k + 1;
  z.d = z.P + (opt.amplitude == kAmplitudeScale ? 3 : 1) * (n - 1);
  z.theta = z.M * z.P;
  z.shift = z.M * (n - 1);
  z.vweight = z.M * b;
  z.vbump = z.M * 3 * b;
  z.tunedscale = z.P;
  z.accrate = 2 * n + 10;
  z.shiftscales = n - 1;
  z.mvcov = opt.mvsteps > 0 ? z.d * z.d : 0;
  z.mvscale = opt.mvsteps > 0 ? 1 : 0;
  z.compscales = static_cast<std::size_t>(compkinds(opt.compmoves)) * k;
  z.heights = opt.amplitude == kAmplitudeScale ? 2 * n : 0;
  z.height = z.M * z.heights;
  z.curvestate =
      opt.curvestep
          ? static_cast<std::size_t>(curvestatelength(N, K, opt.amplitude == kAmplitudeScale))
          : 0;
  z.jointstate = opt.compjoint ? static_cast<std::size_t>(compjointlength(K)) : 0;
  z.lposts = opt.lposts ? static_cast<std::size_t>(opt.niter > 0 ? opt.niter : 0) + 1 : 0;
  return z;
}

void runsampler(const CallArgs& args, double* pnormtab, const RunStart& st, const RunOptions& opt,
                const Chains& out) {
  char msg[512];
  const bool given = st.theta != nullptr;
  const bool ok = given ? checkcontinue(args, st.theta, st.shift, st.vweight, st.thetascale,
                                        st.vbumpscale, st.vweightscale, msg, sizeof msg)
                        : checkcall(args, msg, sizeof msg);
  if (!ok) Rf_error("%s", msg);
  checkcarried(st, runsizes(args.N, args.K, args.B, opt));

  const Model model = runmodel(args, pnormtab, opt);
  Start start;
  Workspace ws;
  if (given) {
    start = {const_cast<double*>(st.theta),        const_cast<double*>(st.thetascale),
             const_cast<double*>(st.shift),        const_cast<double*>(st.vweight),
             const_cast<double*>(st.vweightscale), const_cast<double*>(args.vbumpstart),
             const_cast<double*>(st.vbumpscale)};
    ws = newworkspace(args.N, args.T, args.K);
  } else {
    Run run;
    const Carried old = {args.thetachain, args.shiftchain, args.vweightchain, args.tunedscale};
    setuprun(&run, args.tobs, args.yobs, args.N, args.T, args.K, args.B, old);
    start = {run.theta,     run.thetascale,   run.shift,
             run.vweight,   run.vweightscale, const_cast<double*>(args.vbumpstart),
             run.vbumpscale};
    ws = {run.warped, run.interp, run.lwidth, run.rwidth, run.lastamp, run.curamp};
  }
  if (model.sortedsum) ws.order = sortscratch(args.N, args.T);
  const std::size_t nh = 2 * static_cast<std::size_t>(args.N);
  if (model.amplitude == kAmplitudeScale) {
    ws.yscaled = scratch<double>(static_cast<std::size_t>(args.N) * args.T);
    start.height = scratch<double>(nh);
    if (st.height) copyn(start.height, st.height, nh);
    start.heightscale = const_cast<double*>(st.heightscale);
  }
  checkstart(model, start, ws, !given && args.K == 1);

  Chains chains = out;
  if (opt.mvsteps == 0) chains.mvcov = chains.mvscale = nullptr;
  if (opt.compmoves == 0) chains.compscales = nullptr;
  if (!opt.curvestep) chains.curvestate = nullptr;
  if (!opt.compjoint) chains.jointstate = nullptr;
  runjobs(model, {args.niter, args.nsweep, args.nburn}, start, ws, chains, opt, st);
}

extern "C" void interfaceRC(double* tobs, double* yobs, int* ncurve, int* npoint, int* niter,
                            int* nsweep, int* nburn, int* nbump, double* vbumpstart, int* ncomp,
                            double* priorsd, double* priortab, double* pnormtab, double* thetachain,
                            double* shiftchain, double* vweightchain, double* vbumpchain,
                            double* tunedscale, int* bestindex) {
  // The chains double as the carried-in state of K-1 components, which the
  // set-up reads before the run overwrites them.
  const CallArgs args = {tobs,       yobs,       *ncurve,      *npoint,    *niter,   *nsweep,
                         *nburn,     *nbump,     *ncomp,       vbumpstart, *priorsd, priortab,
                         thetachain, shiftchain, vweightchain, tunedscale};
  RunOptions opt;
  opt.niter = *niter;
  opt.nburn = *nburn;
  opt.nsweep = *nsweep;
  const Chains out = {thetachain, shiftchain, vweightchain, vbumpchain,
                      tunedscale, bestindex,  nullptr};
  runsampler(args, pnormtab, RunStart(), opt, out);
}
