#include "numeric/fparith.h"  // first: no fused multiply-adds

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <Rinternals.h>

#include "host/interface.h"
#include "host/limits.h"
#include "host/options.h"
#include "host/rapi.h"
#include "host/run.h"
#include "host/setup.h"
#include "model/likely.h"
#include "model/state.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <utility>

// R's normal distribution function, as stats::pnorm() computes it; declared
// here because Rmath.h renames routines such as runif.
extern "C" double Rf_pnorm5(double x, double mu, double sigma, int lower, int logp);

// runRC(data, start, options): one run of the sampler from three named
// lists, read here once, copied into the run's own memory (nothing R owns is
// written) and checked for length before the run reads them. The outputs are
// sized from the options and returned as a named list.

namespace {

SEXP element(SEXP list, const char* name) {
  if (Rf_isNull(list)) return R_NilValue;
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (Rf_isNull(names)) return R_NilValue;
  for (R_xlen_t i = 0; i < Rf_xlength(list); ++i) {
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  }
  return R_NilValue;
}

bool numeric(SEXP x) { return TYPEOF(x) == REALSXP || TYPEOF(x) == INTSXP || TYPEOF(x) == LGLSXP; }

double at(SEXP x, R_xlen_t i) {
  if (TYPEOF(x) == REALSXP) return REAL(x)[i];
  const int v = TYPEOF(x) == INTSXP ? INTEGER(x)[i] : LOGICAL(x)[i];
  return v == NA_INTEGER ? NA_REAL : v;
}

// `where$name` as n doubles in the run's memory; absent or NULL gives null
// unless the element is required.
double* doubles(SEXP list, const char* where, const char* name, std::size_t n, bool required) {
  SEXP x = element(list, name);
  if (Rf_isNull(x)) {
    if (required) Rf_error("`%s$%s` must be given.", where, name);
    return nullptr;
  }
  if (!numeric(x) || static_cast<std::size_t>(Rf_xlength(x)) != n) {
    Rf_error("`%s$%s` must be a numeric vector of length %.0f, not a %s of length %.0f.", where,
             name, static_cast<double>(n), Rf_type2char(TYPEOF(x)),
             static_cast<double>(Rf_xlength(x)));
  }
  double* out = scratch<double>(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = at(x, static_cast<R_xlen_t>(i));
  return out;
}

// `where$name`, the hops of curves: a numeric vector of rows of K + 2 (the
// curve, 1 to N, then the change of its shift and of its K amplitudes),
// read into the run's memory with the curves counted from 0; absent or
// NULL gives none. *n takes the number of rows.
double* hoptable(SEXP list, const char* where, const char* name, int N, int K, int* n) {
  *n = 0;
  SEXP x = element(list, name);
  if (Rf_isNull(x)) return nullptr;
  const std::size_t width = static_cast<std::size_t>(K) + 2;
  const std::size_t len = numeric(x) ? static_cast<std::size_t>(Rf_xlength(x)) : 0;
  if (len == 0 || len % width != 0 || len / width > static_cast<std::size_t>(kMaxLength)) {
    Rf_error(
        "`%s$%s` must be a numeric vector of rows of %.0f (a curve, then the change of its "
        "shift and amplitudes), not a %s of length %.0f.",
        where, name, static_cast<double>(width), Rf_type2char(TYPEOF(x)),
        static_cast<double>(Rf_xlength(x)));
  }
  double* out = scratch<double>(len);
  for (std::size_t i = 0; i < len; ++i) {
    const double v = at(x, static_cast<R_xlen_t>(i));
    if (!std::isfinite(v)) Rf_error("`%s$%s` must hold finite numbers only.", where, name);
    out[i] = v;
  }
  for (std::size_t r = 0; r < len; r += width) {
    const double j = out[r];
    if (!(j == std::floor(j) && j >= 1 && j <= N)) {
      Rf_error("`%s$%s` must name curves 1 to %d in the first element of each row, not %g.", where,
               name, N, j);
    }
    out[r] = j - 1;
  }
  *n = static_cast<int>(len / width);
  return out;
}

double scalar(SEXP list, const char* where, const char* name) {
  SEXP x = element(list, name);
  if (!numeric(x) || Rf_xlength(x) != 1 || ISNAN(at(x, 0))) {
    Rf_error("`%s$%s` must be one number.", where, name);
  }
  return at(x, 0);
}

int count(SEXP list, const char* where, const char* name) {
  const double v = scalar(list, where, name);
  if (!(v == static_cast<int>(v)))
    Rf_error("`%s$%s` must be a whole number, not %g.", where, name, v);
  return static_cast<int>(v);
}

// The options by name; `run`: the run's length must be among them.
RunOptions readoptions(SEXP options, bool run) {
  if (!Rf_isNull(options) && TYPEOF(options) != VECSXP) Rf_error("`options` must be a named list.");
  SEXP names = Rf_getAttrib(options, R_NamesSymbol);
  const R_xlen_t n = Rf_isNull(options) ? 0 : Rf_xlength(options);
  if (n > 0 && Rf_isNull(names)) Rf_error("`options` must be a named list.");
  RunOptions opt;
  char msg[512];
  for (R_xlen_t i = 0; i < n; ++i) {
    const char* name = CHAR(STRING_ELT(names, i));
    SEXP x = VECTOR_ELT(options, i);
    if (!numeric(x) || Rf_xlength(x) != 1 || ISNAN(at(x, 0))) {
      Rf_error("`%s` must be one number or TRUE or FALSE.", name);
    }
    if (!setoption(&opt, name, at(x, 0), msg, sizeof msg)) Rf_error("%s", msg);
  }
  if (run && !optionscomplete(opt, msg, sizeof msg)) Rf_error("%s", msg);
  return opt;
}

// Phi((i - 301) / 100) for i = 0..600, the normal table of every run.
double* normaltable() {
  double* tab = scratch<double>(601);
  for (int i = 0; i < 601; ++i) tab[i] = Rf_pnorm5((i - 301) / 100.0, 0.0, 1.0, 1, 0);
  return tab;
}

// The rows of a row-major chain as an M x w matrix.
SEXP matrixof(const double* x, std::size_t M, std::size_t w) {
  SEXP m = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(M), static_cast<int>(w)));
  double* o = REAL(m);
  for (std::size_t r = 0; r < M; ++r) {
    for (std::size_t c = 0; c < w; ++c) o[c * M + r] = x[r * w + c];
  }
  UNPROTECT(1);
  return m;
}

SEXP vectorof(const double* x, std::size_t n) {
  SEXP v = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(n)));
  for (std::size_t i = 0; i < n; ++i) REAL(v)[i] = x[i];
  UNPROTECT(1);
  return v;
}

// A named list of the given elements; PROTECTs nothing of its caller's.
SEXP named(std::initializer_list<std::pair<const char*, SEXP>> parts) {
  const R_xlen_t n = static_cast<R_xlen_t>(parts.size());
  SEXP list = PROTECT(Rf_allocVector(VECSXP, n));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, n));
  R_xlen_t i = 0;
  for (const auto& p : parts) {
    SET_VECTOR_ELT(list, i, p.second);
    SET_STRING_ELT(names, i, Rf_mkChar(p.first));
    ++i;
  }
  Rf_setAttrib(list, R_NamesSymbol, names);
  UNPROTECT(2);
  return list;
}

SEXP resolvedoptions(const RunOptions& opt) {
  const int n = optioncount();
  SEXP list = PROTECT(Rf_allocVector(VECSXP, n));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, n));
  for (int i = 0; i < n; ++i) {
    const double v = optionvalue(opt, i);
    SEXP x = optionkind(i) == kOptionFlag    ? Rf_ScalarLogical(v != 0)
             : optionkind(i) == kOptionWhole ? Rf_ScalarInteger(static_cast<int>(v))
                                             : Rf_ScalarReal(v);
    SET_VECTOR_ELT(list, i, x);
    SET_STRING_ELT(names, i, Rf_mkChar(optionname(i)));
  }
  Rf_setAttrib(list, R_NamesSymbol, names);
  UNPROTECT(2);
  return list;
}

// The sizes and scalars of `data`, checked.
CallArgs readsizes(SEXP data, const RunOptions& opt) {
  CallArgs a = {};
  a.N = count(data, "data", "ncurve");
  a.T = count(data, "data", "npoint");
  a.K = count(data, "data", "ncomp");
  a.B = count(data, "data", "nbump");
  a.priorsd = scalar(data, "data", "priorsd");
  a.shiftbound = opt.shiftbound;
  a.niter = opt.niter > 0 ? opt.niter : 0;
  a.nburn = opt.nburn > 0 ? opt.nburn : 0;
  a.nsweep = opt.nsweep > 0 ? opt.nsweep : 0;
  char msg[512];
  if (!checksizes(a, msg, sizeof msg)) Rf_error("%s", msg);
  return a;
}

// `data$observed`, which of the N*T points were observed (TRUE or nonzero)
// and which are missing, as the run's flags; absent, NULL or all observed
// gives null, a run without missing points. Each curve needs two observed
// points.
const unsigned char* observedflags(SEXP data, int N, int T) {
  SEXP x = element(data, "observed");
  if (Rf_isNull(x)) return nullptr;
  const std::size_t NT = static_cast<std::size_t>(N) * static_cast<std::size_t>(T);
  if (!numeric(x) || static_cast<std::size_t>(Rf_xlength(x)) != NT) {
    Rf_error("`data$observed` must be a logical vector of length %.0f, not a %s of length %.0f.",
             static_cast<double>(NT), Rf_type2char(TYPEOF(x)), static_cast<double>(Rf_xlength(x)));
  }
  unsigned char* flags = scratch<unsigned char>(NT);
  bool all = true;
  for (std::size_t e = 0; e < NT; ++e) {
    const double v = at(x, static_cast<R_xlen_t>(e));
    if (ISNAN(v)) Rf_error("`data$observed` must not be NA.");
    flags[e] = v != 0;
    all = all && flags[e];
  }
  if (all) return nullptr;
  for (int j = 0; j < N; ++j) {
    int n = 0;
    for (int i = 0; i < T; ++i) n += flags[static_cast<std::size_t>(j) * T + i];
    if (n < 2) {
      Rf_error("`data$observed`: curve %d has %d observed points; each curve needs at least 2.",
               j + 1, n);
    }
  }
  return flags;
}

// The curves and prior tables of `data`, for the sizes in `a`.
void readdata(SEXP data, CallArgs* a) {
  const std::size_t N = static_cast<std::size_t>(a->N), K = static_cast<std::size_t>(a->K);
  const std::size_t NT = N * static_cast<std::size_t>(a->T);
  a->tobs = doubles(data, "data", "tobs", NT, true);
  a->yobs = doubles(data, "data", "yobs", NT, true);
  a->priortab = doubles(data, "data", "priortab", (kBins + kEdges) * K * (N + 2), true);
  a->observed = observedflags(data, a->N, a->T);
}

// The rows of an M x w matrix `draws$name` as a row-major copy.
double* rows(SEXP draws, const char* name, std::size_t M, std::size_t w) {
  SEXP x = element(draws, name);
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  const bool ok = numeric(x) && Rf_length(dim) == 2 &&
                  static_cast<std::size_t>(INTEGER(dim)[0]) == M &&
                  static_cast<std::size_t>(INTEGER(dim)[1]) == w;
  if (!ok) {
    Rf_error("`draws$%s` must be a numeric matrix of %.0f rows and %.0f columns.", name,
             static_cast<double>(M), static_cast<double>(w));
  }
  double* out = scratch<double>(M * w);
  for (std::size_t r = 0; r < M; ++r) {
    for (std::size_t c = 0; c < w; ++c) out[r * w + c] = at(x, static_cast<R_xlen_t>(c * M + r));
  }
  return out;
}

// Columns from..from+w-1 of the rows of 2w doubles, as an M x w matrix.
SEXP part(const double* x, std::size_t M, std::size_t w, std::size_t from) {
  SEXP m = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(M), static_cast<int>(w)));
  double* o = REAL(m);
  for (std::size_t r = 0; r < M; ++r) {
    for (std::size_t c = 0; c < w; ++c) o[c * M + r] = x[r * 2 * w + from + c];
  }
  UNPROTECT(1);
  return m;
}

// `where$offset` and `where$logscale`, the N-1 free terms each, in the
// height layout (2N, the last curve's slots 0); null when both are absent
// (or `scales` and either is: scales come as a pair).
double* freeheights(SEXP list, const char* where, int N, bool scales) {
  const std::size_t n = static_cast<std::size_t>(N);
  const double* a = doubles(list, where, "offset", n - 1, false);
  const double* l = doubles(list, where, "logscale", n - 1, false);
  if (!a && !l) return nullptr;
  if (!a || !l) {
    if (scales) return nullptr;
    Rf_error("`%s` must give both `offset` and `logscale`, or neither.", where);
  }
  double* h = scratch<double>(2 * n);
  for (int i = 0; i < N - 1; ++i) {
    h[offset_at(N, i)] = a[i];
    h[logscale_at(N, i)] = l[i];
  }
  return h;
}

}  // namespace

extern "C" SEXP logpostRC(SEXP data, SEXP draws, SEXP options) {
  const RunOptions opt = readoptions(options, false);
  CallArgs a = readsizes(data, opt);
  readdata(data, &a);
  SEXP theta = element(draws, "theta");
  if (!Rf_isMatrix(theta)) Rf_error("`draws$theta` must be a matrix.");
  const std::size_t M = static_cast<std::size_t>(Rf_nrows(theta));
  const int N = a.N, K = a.K, B = a.B;
  const RunSizes z = runsizes(N, K, B, opt);
  const double* th = rows(draws, "theta", M, z.P);
  const double* sh = rows(draws, "shift", M, static_cast<std::size_t>(N - 1));
  const double* vw = rows(draws, "vweight", M, static_cast<std::size_t>(B));
  const double* vb = rows(draws, "vbump", M, 3 * static_cast<std::size_t>(B));
  SEXP out = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(M)));
  double* lp = REAL(out);
  const Model md = runmodel(a, normaltable(), opt);
  double* shift = scratch<double>(static_cast<std::size_t>(N));
  Workspace ws = newworkspace(N, a.T, K);
  if (md.sortedsum) ws.order = sortscratch(N, a.T);
  // The height terms: the draws' offsets and log scales (M x N; the last
  // column is derived again).
  const std::size_t n = static_cast<std::size_t>(N);
  const double* off = z.heights ? rows(draws, "offset", M, n) : nullptr;
  const double* ls = z.heights ? rows(draws, "logscale", M, n) : nullptr;
  double* height = z.heights ? scratch<double>(2 * n) : nullptr;
  if (z.heights) ws.yscaled = scratch<double>(n * static_cast<std::size_t>(a.T));
  for (std::size_t r = 0; r < M; ++r) {
    for (int i = 0; i < N - 1; ++i) shift[i] = sh[r * (N - 1) + i];
    for (int i = 0; height && i < N - 1; ++i) {
      height[offset_at(N, i)] = off[r * n + i];
      height[logscale_at(N, i)] = ls[r * n + i];
    }
    lp[r] = logposteriorh(md, const_cast<double*>(th + r * z.P), const_cast<double*>(vw + r * B),
                          const_cast<double*>(vb + r * 3 * B), shift, height, ws, opt.weight);
  }
  UNPROTECT(1);
  return out;
}

extern "C" SEXP runRC(SEXP data, SEXP start, SEXP options) {
  const RunOptions opt = readoptions(options, true);
  CallArgs a = readsizes(data, opt);
  const RunSizes z = runsizes(a.N, a.K, a.B, opt);
  if (z.mvcov > static_cast<std::size_t>(kMaxLength)) {
    Rf_error("The random walk over %.0f parameters needs a covariance of more than %lld elements.",
             static_cast<double>(z.d), kMaxLength);
  }
  const std::size_t N = static_cast<std::size_t>(a.N);
  const std::size_t K = static_cast<std::size_t>(a.K), B = static_cast<std::size_t>(a.B);
  readdata(data, &a);
  a.vbumpstart = doubles(start, "start", "vbump", 3 * B, true);

  // The chains, sized for the run; with the data-derived start of K > 1 the
  // older state goes in their first elements, as interfaceRC takes it.
  Chains out = {scratch<double>(z.theta),
                scratch<double>(z.shift),
                scratch<double>(z.vweight),
                scratch<double>(z.vbump),
                scratch<double>(z.tunedscale),
                scratch<int>(1),
                nullptr};
  a.thetachain = out.theta;
  a.shiftchain = out.shift;
  a.vweightchain = out.vweight;
  a.tunedscale = out.tunedscale;

  RunStart st;
  SEXP older = element(start, "older");
  const std::size_t P = z.P, P1 = (N + 2) * (K - 1) + 1;
  if (!Rf_isNull(element(start, "theta"))) {
    st.theta = doubles(start, "start", "theta", P, true);
    st.shift = doubles(start, "start", "shift", N - 1, true);
    st.vweight = doubles(start, "start", "vweight", B, true);
    st.thetascale = doubles(start, "start", "thetascale", P, true);
    st.vbumpscale = doubles(start, "start", "vbumpscale", 3 * B, true);
    st.vweightscale = doubles(start, "start", "vweightscale", B, true);
  } else if (a.K > 1) {
    if (Rf_isNull(older)) Rf_error("`start$older` must give the state of K-1 components.");
    // The chains hold at least the older state's length: the set-up reads it
    // from there.
    double* theta = doubles(older, "start$older", "theta", P1, true);
    double* shift = doubles(older, "start$older", "shift", N - 1, true);
    double* vweight = doubles(older, "start$older", "vweight", B, true);
    double* scale = doubles(older, "start$older", "scale", P1, true);
    a.thetachain = theta;
    a.shiftchain = shift;
    a.vweightchain = vweight;
    a.tunedscale = scale;
  }
  SEXP adapt = element(start, "adapt");
  st.shiftscales = N > 1 ? doubles(adapt, "start$adapt", "shift", N - 1, false) : nullptr;
  if (opt.mvsteps > 0) {
    st.mvcov = doubles(adapt, "start$adapt", "mvcov", z.d * z.d, false);
    st.mvscale = doubles(adapt, "start$adapt", "mvscale", 1, false);
    if (!st.mvcov != !st.mvscale) {
      Rf_error("`start$adapt` must carry both `mvcov` and `mvscale`, or neither.");
    }
  }
  if (opt.compmoves > 0) st.compscales = doubles(adapt, "start$adapt", "comp", z.compscales, false);
  if (z.heights > 0) {
    st.height = freeheights(start, "start", N, false);
    st.heightscale = freeheights(adapt, "start$adapt", N, true);
  }
  if (opt.curvestep) st.curvestate = doubles(adapt, "start$adapt", "curve", z.curvestate, false);
  if (opt.compjoint) st.jointstate = doubles(adapt, "start$adapt", "joint", z.jointstate, false);
  st.hops = hoptable(adapt, "start$adapt", "hop", a.N, a.K, &st.nhops);

  out.lposts = z.lposts ? scratch<double>(z.lposts) : nullptr;
  out.accrate = scratch<double>(z.accrate);
  out.shiftscales = scratch<double>(z.shiftscales);
  out.mvcov = z.mvcov ? scratch<double>(z.mvcov) : nullptr;
  out.mvscale = z.mvscale ? scratch<double>(1) : nullptr;
  out.compscales = z.compscales ? scratch<double>(z.compscales) : nullptr;
  out.height = z.height ? scratch<double>(z.height) : nullptr;
  out.heightscales = z.heights ? scratch<double>(z.heights) : nullptr;
  out.curvestate = z.curvestate ? scratch<double>(z.curvestate) : nullptr;
  out.jointstate = z.jointstate ? scratch<double>(z.jointstate) : nullptr;

  runsampler(a, normaltable(), st, opt, out);

  // The set-up has read the older state; what the run wrote is in `out`.
  SEXP theta = PROTECT(matrixof(out.theta, z.M, P));
  SEXP shift = PROTECT(matrixof(out.shift, z.M, N - 1));
  SEXP vweight = PROTECT(matrixof(out.vweight, z.M, B));
  SEXP vbump = PROTECT(matrixof(out.vbump, z.M, 3 * B));
  SEXP tuned = PROTECT(z.M > 0 ? vectorof(out.tunedscale, P) : R_NilValue);
  SEXP best = PROTECT(Rf_ScalarInteger(*out.bestindex));
  SEXP mvcov = PROTECT(out.mvcov ? matrixof(out.mvcov, z.d, z.d) : R_NilValue);
  SEXP mvscale = PROTECT(out.mvscale ? Rf_ScalarReal(*out.mvscale) : R_NilValue);
  SEXP comp = PROTECT(out.compscales ? vectorof(out.compscales, z.compscales) : R_NilValue);
  SEXP curve = PROTECT(out.curvestate ? vectorof(out.curvestate, z.curvestate) : R_NilValue);
  SEXP joint = PROTECT(out.jointstate ? vectorof(out.jointstate, z.jointstate) : R_NilValue);
  SEXP shifts = PROTECT(vectorof(out.shiftscales, z.shiftscales));
  // The hops as the run was given them: a continued run hops as this one did.
  SEXP hops = PROTECT(st.hops ? element(adapt, "hop") : R_NilValue);
  // The height terms: offsets and log scales as M x N chains, and the free
  // ones' proposal scales (N-1 each).
  const std::size_t nh = z.heights / 2;
  SEXP offset = PROTECT(z.heights ? part(out.height, z.M, nh, 0) : R_NilValue);
  SEXP logscale = PROTECT(z.heights ? part(out.height, z.M, nh, nh) : R_NilValue);
  SEXP offsetsc = PROTECT(z.heights ? vectorof(out.heightscales, nh - 1) : R_NilValue);
  SEXP logscalesc = PROTECT(z.heights ? vectorof(out.heightscales + nh, nh - 1) : R_NilValue);
  SEXP carried = PROTECT(named({{"shift", shifts},
                                {"mvcov", mvcov},
                                {"mvscale", mvscale},
                                {"comp", comp},
                                {"curve", curve},
                                {"joint", joint},
                                {"offset", offsetsc},
                                {"logscale", logscalesc},
                                {"hop", hops}}));
  SEXP accrate = PROTECT(vectorof(out.accrate, z.accrate));
  SEXP lposts = PROTECT(out.lposts ? vectorof(out.lposts, z.lposts) : R_NilValue);
  SEXP resolved = PROTECT(resolvedoptions(opt));
  SEXP res = named({{"theta", theta},
                    {"shift", shift},
                    {"vweight", vweight},
                    {"vbump", vbump},
                    {"tunedscale", tuned},
                    {"bestindex", best},
                    {"adapt", carried},
                    {"accrate", accrate},
                    {"lposts", lposts},
                    {"options", resolved},
                    {"offset", offset},
                    {"logscale", logscale}});
  UNPROTECT(21);
  return res;
}
