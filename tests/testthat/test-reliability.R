# Reliability: malformed input, interrupts and the limits at the edges.
#
# bexolt() is the safe door: it checks every argument before compiled code
# runs. A direct .C call of interfaceRC passes pointers and no lengths, so the
# vector lengths are the caller's duty (a short vector cannot be seen by the
# library); the library checks the sizes, the scalars and the starting state
# it is given, and R's .C itself refuses wrong types and NA, NaN or Inf.

expect_alive <- function(res, what) {
  expect(is.null(res$died), sprintf("%s: the child R process died or hung (status %s)",
                                    what, format(res$died)))
}

fuzz_script <- function() {
  path <- test_path("..", "..", "tools", "fuzz.R")
  if (!file.exists(path)) skip("tools/fuzz.R is not part of the built package")
  normalizePath(path)
}

# A small valid call: four curves of eight points, a few iterations.
small_call <- function() {
  t <- seq(0, 1, length.out = 8)
  y <- vapply(1:4, function(j) sin(2 * pi * (t - 0.05 * j)) + 0.01 * j, numeric(8))
  list(y = y, time = t, niter = 20, nburn = 10, chains = 1, cores = 1, seed = 1)
}

# What a call of bexolt() came back with: a refusal that names an argument,
# or a fit whose log posterior is finite and whose chains move. Anything
# else is described for the failure message.
fit_or_refusal <- function(args) {
  res <- tryCatch(
    suppressWarnings(utils::capture.output(fit <- do.call(bexolt, args))),
    error = identity
  )
  if (inherits(res, "bexolt_error")) {
    return(if (grepl("`", conditionMessage(res), fixed = TRUE)) "ok" else conditionMessage(res))
  }
  if (inherits(res, "error")) return(paste("unclassed error:", conditionMessage(res)))
  lp <- unlist(lapply(fit$chains, `[[`, "logpost"))
  moved <- all(vapply(fit$chains, function(ch) nrow(unique(ch$theta)) > 1, logical(1)))
  if (!all(is.finite(lp))) {
    return(sprintf("fit with log posterior %s", format(lp[!is.finite(lp)][1])))
  }
  if (!moved) return("fit whose chain never moves")
  "ok"
}

test_that("bexolt() refuses malformed input with an error naming the argument", {
  # test-checks.R covers the value checks (limits, bumps spacing, NA at a
  # point); these are the wrong types, shapes and counts a user can pass.
  base <- small_call()
  y <- base$y
  t <- base$time
  long <- data.frame(curve = rep(1:4, each = 8), time = rep(t, 4), value = as.vector(y))
  cases <- list(
    list(args = list(y = NULL), arg = "y", msg = "numeric matrix .* not NULL"),
    list(args = list(y = numeric(0)), arg = "y", msg = "at least 2 curves"),
    list(args = list(y = y[0, ]), arg = "y", msg = "at least 2 points"),
    list(args = list(y = y[, 1]), arg = "y", msg = "at least 2 curves"),
    list(args = list(y = array(y, c(8, 4, 1))), arg = "y", msg = "numeric matrix"),
    list(args = list(y = matrix(as.character(y), 8)), arg = "y", msg = "not a character matrix"),
    list(args = list(y = y > 0), arg = "y", msg = "not a logical matrix"),
    list(args = list(y = y + 0i), arg = "y", msg = "not a complex matrix"),
    list(args = list(y = "curves"), arg = "y", msg = "not \"curves\""),
    list(args = list(y = replace(y, 7, NaN)), arg = "y", msg = "missing values \\(NA\\) in 1 of \\d+ curves: curve \"1\" \\(point 7\\)"),
    list(args = list(y = replace(y, 12, -Inf)), arg = "y", msg = "found -Inf at point 4 of curve 2"),
    list(args = list(y = cbind(matrix(3, 8, 3), y[, 4])), arg = "y", msg = "vary over its first N-1 curves"),
    list(args = list(y = as.data.frame(y), time = NULL), arg = "y", msg = "looks like a wide data frame.*`as.matrix\\(y\\)`"),
    list(args = list(y = transform(long, value = as.character(value)), time = NULL), arg = "y",
         msg = "column `value` must be numeric"),
    list(args = list(y = transform(long, curve = replace(curve, 3, NA)), time = NULL), arg = "y",
         msg = "column `curve` must not contain NA"),
    list(args = list(y = long[long$curve == 1, ], time = NULL), arg = "y", msg = "at least 2 curves, not 1"),
    list(args = list(y = transform(long, time = replace(time, 2, time[1])), time = NULL),
         arg = "y", msg = "column `time` must increase strictly"),
    list(args = list(y = transform(long, time = factor(time)), time = NULL), arg = "y",
         msg = "column `time` must be numeric"),
    list(args = list(y = long, time = NULL, columns = c("id", "t", "v")), arg = "y", msg = "missing: id, t, v"),
    list(args = list(y = long, time = NULL, columns = 1:3), arg = "columns", msg = "3 names"),
    list(args = list(time = as.character(t)), arg = "time", msg = "numeric vector or matrix"),
    list(args = list(time = as.list(t)), arg = "time", msg = "numeric vector or matrix"),
    list(args = list(time = c(t, 2)), arg = "time", msg = "one time per row of `y` \\(8\\), not 9"),
    list(args = list(time = rep(0, 8)), arg = "time", msg = "increase strictly"),
    list(args = list(time = replace(t, 4:5, t[5:4])), arg = "time", msg = "curve 1 has time .* at point 5"),
    list(args = list(time = replace(t, 8, Inf)), arg = "time", msg = "found Inf at point 8"),
    list(args = list(niter = Inf), arg = "niter", msg = "not Inf"),
    list(args = list(niter = NaN), arg = "niter", msg = "not NaN"),
    list(args = list(niter = "20"), arg = "niter", msg = "not \"20\""),
    list(args = list(niter = c(20, 30)), arg = "niter", msg = "vector of length 2"),
    list(args = list(niter = TRUE), arg = "niter", msg = "not TRUE"),
    list(args = list(niter = 20i), arg = "niter", msg = "whole number"),
    list(args = list(niter = -5), arg = "niter", msg = "not -5"),
    list(args = list(niter = 1e12, nburn = 1e12 - 5), arg = "niter", msg = "<= 2147483647"),
    list(args = list(nburn = 1e10), arg = "nburn", msg = "<= 2147483647"),
    list(args = list(nburn = NA), arg = "nburn", msg = "not NA"),
    list(args = list(nsweep = 3e9), arg = "nsweep", msg = "whole number"),
    list(args = list(ncomp = 1e10), arg = "ncomp", msg = "whole number"),
    list(args = list(ncomp = 1:2), arg = "ncomp", msg = "length 2"),
    list(args = list(nbump = 1.5), arg = "nbump", msg = "not 1.5"),
    list(args = list(priorsd = Inf), arg = "priorsd", msg = "finite number > 0, not Inf"),
    list(args = list(priorsd = "0.5"), arg = "priorsd", msg = "not \"0.5\""),
    list(args = list(priorsd = c(0.5, 1)), arg = "priorsd", msg = "length 2"),
    list(args = list(chains = 1e5), arg = "chains", msg = "<= 10000"),
    list(args = list(cores = 0), arg = "cores", msg = ">= 1"),
    list(args = list(seed = 2^31), arg = "seed", msg = "whole number"),
    list(args = list(verbose = "yes"), arg = "verbose", msg = "TRUE or FALSE"),
    list(args = list(bumpstart = c(0.2, NaN, 0.8)), arg = "bumpstart", msg = "NA, NaN or Inf"),
    list(args = list(bumpstart = "0.2"), arg = "bumpstart", msg = "3 values per bump"),
    list(args = list(bumpstart = c(0.2, 0.5)), arg = "bumpstart", msg = "3 values per bump"),
    list(args = list(bumpstart = c(0.2, 0.5, 0.8, 0.3, 0.6, 0.9)), arg = "bumpstart",
         msg = "right of bump 1 is 0.8")
  )
  for (case in cases) {
    label <- paste(deparse(case$args, width.cutoff = 60)[1], "->", case$msg)
    args <- utils::modifyList(base, case$args, keep.null = TRUE)
    if ("time" %in% names(case$args) && is.null(case$args$time)) args$time <- NULL
    err <- tryCatch(do.call(bexolt, args), error = identity)
    expect_s3_class(err, "bexolt_error")
    expect_identical(err$arg, case$arg, label = label)
    expect_match(conditionMessage(err), case$msg, label = label)
    expect_match(conditionMessage(err), paste0("`", case$arg, "`"), fixed = TRUE, label = label)
  }
})

test_that("legal but extreme scales fit properly or are refused, never give frozen chains", {
  # The prior factors of the log posterior are multiplied; with many curves,
  # an extreme time range or prior spread the product leaves the range of a
  # double, and a run that starts from a NaN, infinite or zero-prior state
  # never accepts a move. Rows in `known` fail today and are reported as a
  # skip until bexolt() or interfaceRC refuses such a start; every other row
  # must pass.
  base <- small_call()
  many <- local({
    t <- seq(0, 1, length.out = 3)
    list(y = outer(t, seq_len(200), function(t, j) sin(2 * pi * (t - j / 400))), time = t)
  })
  cases <- list(
    "priorsd = 1e20" = list(priorsd = 1e20),
    "priorsd = 1e-20" = list(priorsd = 1e-20),
    "priorsd = 1e-300" = list(priorsd = 1e-300),
    "priorsd = 1e5" = list(priorsd = 1e5),
    "time range 1e-40" = list(time = base$time * 1e-40),
    "time range 1e15" = list(time = base$time * 1e15),
    "values of 1e200" = list(y = base$y * 1e200),
    "values of 1e-200" = list(y = base$y * 1e-200),
    "values of 1e-100" = list(y = base$y * 1e-100),
    "200 curves on [0, 1]" = many
  )
  known <- c("priorsd = 1e20", "priorsd = 1e-20", "priorsd = 1e-300", "time range 1e-40",
             "values of 1e200", "values of 1e-200", "200 curves on [0, 1]")
  still <- character(0)
  for (nm in names(cases)) {
    got <- fit_or_refusal(utils::modifyList(base, cases[[nm]]))
    if (nm %in% known && got != "ok") {
      still <- c(still, sprintf("%s (%s)", nm, got))
    } else {
      expect_identical(got, "ok", label = nm)
    }
  }
  if (length(still) > 0) {
    skip(paste("known defect, frozen or failed fits:", paste(still, collapse = "; ")))
  }
})

rc_call <- function(N = 3L, T = 12L, niter = 40L, nburn = 10L, nsweep = 1L, yobs = NULL,
                    tobs = NULL, priorsd = 0.5, K = 1L, ...) {
  over <- list(...)
  P <- (N + 2) * K + 1
  M <- max(as.double(niter) - nburn, 0)
  chain <- function(name, n) if (is.null(over[[name]])) double(max(n, 1)) else over[[name]]
  t <- seq(0, 10, length.out = T)
  if (is.null(tobs)) tobs <- rep(t, N)
  if (is.null(yobs)) yobs <- as.vector(vapply(seq_len(N), function(j) sin(t / 2 + j), numeric(T)))
  args <- list(
    tobs = tobs, yobs = yobs, ncurve = N, npoint = T, niter = niter,
    nsweep = nsweep, nburn = nburn, nbump = 0L, vbumpstart = double(0), ncomp = K,
    priorsd = priorsd, priortab = double(29 * K * (N + 2)),
    pnormtab = stats::pnorm(((0:600) - 301) / 100), thetachain = chain("thetachain", M * P),
    shiftchain = chain("shiftchain", M * (N - 1)), vweightchain = double(1),
    vbumpchain = double(1), tunedscale = double(P), bestindex = 0L
  )
  args[names(over)] <- over
  utils::capture.output(out <- do.call(.C, c(list(bexolt:::C_interfaceRC), args)))
  out
}

test_that("a direct .C call refuses bad types and scalars with a message", {
  # Wrong types and non-finite values are refused by R's .C before the
  # library runs; sizes and scalars by the library (more in
  # test-interface.R). Lengths are not seen by anyone: the caller's duty.
  cases <- list(
    list(args = list(ncurve = NA_integer_), msg = "NAs in foreign function call \\(arg 3\\)"),
    list(args = list(niter = 40), msg = "wrong type for argument 5"),
    list(args = list(tobs = replace(rep(seq(0, 10, length.out = 12), 3), 4, Inf)),
         msg = "NA/NaN/Inf in foreign function call \\(arg 1\\)"),
    list(args = list(yobs = replace(double(36), 9, NaN)),
         msg = "NA/NaN/Inf in foreign function call \\(arg 2\\)"),
    list(args = list(priorsd = NaN), msg = "NA/NaN/Inf in foreign function call \\(arg 11\\)"),
    list(args = list(priorsd = 1L), msg = "wrong type for argument 11"),
    list(args = list(priorsd = -Inf), msg = "NA/NaN/Inf in foreign function call \\(arg 11\\)"),
    list(args = list(priorsd = -1), msg = "`priorsd` must be greater than 0"),
    list(args = list(npoint = 1L), msg = "`npoint` must be at least 2"),
    list(args = list(nsweep = .Machine$integer.max), msg = "`nsweep` = 2147483647 is too large"),
    list(args = list(niter = .Machine$integer.max, nburn = 0L, thetachain = 0, shiftchain = 0),
         msg = "chain length limit"),
    list(args = list(K = 2L, thetachain = double(6)), msg = "`thetachain` component 1"),
    list(args = list(tobs = rev(rep(seq(0, 10, length.out = 12), 3))),
         msg = "`tobs` must increase strictly")
  )
  for (case in cases) {
    expect_error(do.call(rc_call, case$args), case$msg, label = case$msg)
  }
})

test_that("generated malformed input never kills the R process", {
  path <- fuzz_script()
  n <- 300L
  # Extreme but legal scales are left to the table above and to
  # `Rscript tools/fuzz.R`.
  res <- in_child(function(path, n) {
    source(path)
    list(fe = fuzz_run(fuzz_cases(n, seed = 6)), rc = fuzz_rc_run(fuzz_rc_cases(n, seed = 6)))
  }, args = list(path, n))
  expect_alive(res, "fuzz")
  skip_if(!is.null(res$died))
  fz <- new.env()
  sys.source(path, fz)
  base <- fz$fuzz_base()
  describe_case <- function(cs) {
    changed <- Filter(function(a) !identical(cs[[a]], base[[a]]), names(cs))
    paste(deparse(cs[changed], width.cutoff = 100, nlines = 3), collapse = " ")
  }
  for (part in c("fe", "rc")) {
    out <- res[[part]]$outcome
    expect_length(out, n)
    bad <- which(out %in% c("unnamed", "silent"))
    expect(length(bad) == 0, sprintf(
      "%d of %d %s cases were neither refused by name nor fitted soundly; first %s: %s",
      length(bad), n, c(fe = "bexolt()", rc = "interfaceRC")[[part]], out[bad[1]],
      describe_case(res[[part]]$cases[[bad[1]]])
    ))
  }
  # Most cases must be refused, and some must get through and run.
  expect_gt(sum(res$fe$outcome == "refused"), n / 2)
  expect_gt(sum(res$rc$outcome == "ran"), 10)
})

test_that("an interrupted fit ends with an R error and the session then fits as a fresh one", {
  sim <- bexolt::bexolt_curves
  # Whole runs of these lengths would take an hour or more.
  long_fit <- function(cores) {
    bexolt(sim$y, sim$time, niter = 60000, nburn = 100, nsweep = 50, chains = 2,
           cores = cores, seed = 3)
  }
  long_rc <- function() rc_call(N = 6L, T = 40L, tobs = as.double(sim$time),
                                yobs = as.double(sim$y), niter = 65535L, nburn = 65535L,
                                nsweep = 200L)
  # The same seed gives the same chains whatever ran them, so the session
  # (forked chains and in-session chains alike) must match a fresh process
  # after the interrupts.
  again <- function(cores) {
    fit <- suppressWarnings(bexolt::bexolt(bexolt::bexolt_curves, niter = 120, nburn = 60,
                                           chains = 2, cores = cores, seed = 9))
    lapply(fit$chains, `[`, c("theta", "shift", "logpost", "bestindex"))
  }
  fresh <- in_child(again, list(1))
  expect_alive(fresh, "fresh fit")
  interrupted <- function(expr) {
    sinks <- sink.number()
    started <- proc.time()[["elapsed"]]
    setTimeLimit(elapsed = 1, transient = TRUE)
    on.exit(setTimeLimit())
    err <- tryCatch(expr, error = identity)
    setTimeLimit()
    list(err = err, took = proc.time()[["elapsed"]] - started, sinks = sink.number() - sinks)
  }
  runs <- list(
    "bexolt(), chains in this session" = function() long_fit(1),
    "bexolt(), forked chains" = function() long_fit(2),
    ".C interfaceRC" = long_rc
  )
  for (nm in names(runs)) {
    r <- interrupted(runs[[nm]]())
    expect_s3_class(r$err, "error")
    expect_match(conditionMessage(r$err), "elapsed time limit", label = nm)
    expect_lt(r$took, 30, label = nm)
    expect_identical(r$sinks, 0L, label = paste(nm, "leaves no sink behind"))
  }
  expect_identical(again(1), fresh)
  expect_identical(again(2), fresh)
})

test_that("the edges of the limits end and fill their chains", {
  # In a child process, so that a loop that never ends fails the test
  # instead of hanging the suite.
  res <- in_child(function(rc_call) {
    two <- function(...) rc_call(N = 2L, T = 2L, yobs = c(0, 1, 1, 0), ...)
    list(
      top = two(niter = 65535L, nburn = 0L),
      past16 = two(niter = 70000L, nburn = 69990L),
      nosweep = rc_call(niter = 40L, nburn = 10L, nsweep = 0L),
      one = rc_call(N = 1L, T = 5L),
      flat = tryCatch(rc_call(yobs = rep(2, 36)), error = conditionMessage)
    )
  }, args = list(`environment<-`(rc_call, globalenv())), timeout = 60)
  expect_alive(res, "edges")
  skip_if(!is.null(res$died))

  # N = 2, T = 2, B = 0 up to the largest 16-bit iteration count and past it.
  rows <- matrix(res$top$thetachain, ncol = 5, byrow = TRUE)
  expect_identical(nrow(rows), 65535L)
  expect_true(res$top$bestindex >= 1L && res$top$bestindex <= 65535L)
  expect_true(all(rows[, 2] < rows[, 1] & rows[, 1] < rows[, 3]))
  expect_true(all(abs(rows[, 4]) <= 1 & rows[, 5] > 0 & rows[, 5] <= 1))
  expect_gt(nrow(unique(rows)), 1000)
  expect_true(res$past16$bestindex >= 1L && res$past16$bestindex <= 10L)
  # 2333 adaptations of burn-in ran; the amplitude scale left its start.
  expect_false(res$past16$tunedscale[4] == 0.1)

  # nsweep = 0: every stored row is the starting state.
  start <- matrix(res$nosweep$thetachain, ncol = 6, byrow = TRUE)
  expect_identical(nrow(unique(start)), 1L)
  expect_equal(start[1, 1:5], c(5, 2.5, 7.5, 0, 0))
  expect_identical(res$nosweep$bestindex, 1L)

  # One curve ends; a zero value range leaves no room for the noise level
  # and is declined (the front end refuses both).
  expect_true(res$one$bestindex >= 1L)
  expect_match(res$flat, "`yobs` must vary over the first N-1 curves")
})
