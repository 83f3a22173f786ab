# Registration methods of the side-by-side benchmark (sourced by run.R).
#
# Every peer method takes a data set (data.R) and returns the warps in
# bexolt's direction: a matrix with one row per observation time and one
# column per curve holding w_j(t), the registered time of curve j's value
# observed at time t (bexolt: y_j(t) = f(w_j(t)); a pure shift s_j is
# w_j(t) = t + s_j). Registered curves are then y_j placed at w_j(t).
#
#   none     no registration, w_j(t) = t.
#   fdasrvf  fdasrvf::time_warping(y, t, lambda = 0), its defaults otherwise
#            (dynamic programming, Karcher mean, centred warps). Its
#            `warping_functions` gamma_j (on [0, 1]) give the aligned curves
#            as f_j(gamma_j(t)), so gamma_j (mapped to time) is the inverse
#            of w_j; w_j is got by interpolating t against gamma_j(t). With
#            this, a data set of pure shifts s_j gives w_j(t) - t = s_j (see
#            check_directions() in run.R).
#   fda      fda::register.fd, continuous registration to the mean: each curve
#            is smoothed (cubic B-splines, a knot at every other observation
#            time, penalty on the second derivative with lambda chosen by GCV
#            over a grid), then register.fd(mean.fd(yfd), yfd, WfdPar) with
#            W in an order-5 B-spline basis of 7 functions, penalty on the
#            first derivative with lambda = 1e-2 times the range cubed
#            (settings below in `fda_settings`). Its `warpfd` h_j gives the
#            registered curves as x_j(h_j(t)), so again w_j = h_j^-1.
#   tf       tf::tf_register(method = "cc") when tf is installed (optional);
#            tf_inv_warps() are already observed-to-aligned time, i.e. w_j.
#
# Peers run on their own library (/work/lib-peers) and never from the
# package: run.R puts that library on .libPaths() for the peer part only.

peer_methods <- c("none", "fdasrvf", "fda", "tf")

# Inverts each column of the monotone map g (values of g_j at times t) back
# onto t: returns h with h_j(g_j(t)) = t, linear between points, constant
# beyond the ends.
invert_warps <- function(g, t) {
  vapply(seq_len(ncol(g)), function(j) {
    stats::approx(g[, j], t, xout = t, ties = mean, rule = 2)$y
  }, numeric(length(t)))
}

method_none <- function(set) {
  list(warp = matrix(set$time, length(set$time), ncol(set$y)), note = "")
}

method_fdasrvf <- function(set) {
  t <- set$time
  fit <- suppressMessages(fdasrvf::time_warping(set$y, t, lambda = 0))
  gamma <- t[1] + diff(range(t)) * fit$warping_functions
  list(warp = invert_warps(gamma, t), note = sprintf("%d iterations", length(fit$qun)))
}

fda_settings <- list(
  order = 4L, knot_every = 2L, smooth_lfd = 2L, gcv_grid = 10^seq(-12, 0, by = 1),
  w_nbasis = 7L, w_order = 5L, w_lfd = 1L, w_lambda = 1e-2
)

method_fda <- function(set, s = fda_settings) {
  t <- set$time
  r <- range(t)
  w <- diff(r)
  breaks <- unique(c(t[seq(1, length(t), by = s$knot_every)], t[length(t)]))
  basis <- fda::create.bspline.basis(r, norder = s$order, breaks = breaks)
  # GCV over lambda, on the scale of the range (a derivative penalty of order
  # m scales with range^(1 - 2m)).
  scale <- w^(2 * s$smooth_lfd - 1)
  gcv <- vapply(s$gcv_grid, function(l) {
    sm <- fda::smooth.basis(t, set$y, fda::fdPar(basis, s$smooth_lfd, l * scale))
    sum(sm$gcv)
  }, numeric(1))
  lambda <- s$gcv_grid[which.min(gcv)] * scale
  yfd <- fda::smooth.basis(t, set$y, fda::fdPar(basis, s$smooth_lfd, lambda))$fd
  N <- ncol(set$y)
  wbasis <- fda::create.bspline.basis(r, s$w_nbasis, s$w_order)
  wfd0 <- fda::fd(matrix(0, s$w_nbasis, N), wbasis)
  wpar <- fda::fdPar(wfd0, s$w_lfd, s$w_lambda * w^(2 * s$w_lfd + 1))
  reg <- NULL
  out <- utils::capture.output(reg <- fda::register.fd(fda::mean.fd(yfd), yfd, wpar, dbglev = 0))
  h <- fda::eval.fd(t, reg$warpfd)
  h <- pmin(pmax(h, r[1]), r[2])
  list(warp = invert_warps(h, t), note = sprintf("smoothing lambda %.1e x range^%d",
    lambda / scale, 2 * s$smooth_lfd - 1))
}

method_tf <- function(set) {
  t <- set$time
  x <- tf::tfd(t(set$y), arg = t)
  reg <- suppressMessages(suppressWarnings(tf::tf_register(x, method = "cc")))
  inv <- tf::tf_inv_warps(reg)
  w <- t(as.matrix(inv, arg = t))
  dimnames(w) <- NULL
  list(warp = w, note = "")
}

run_peer <- function(method, set) {
  f <- switch(method, none = method_none, fdasrvf = method_fdasrvf, fda = method_fda,
    tf = method_tf, stop("unknown peer method ", method))
  started <- proc.time()[["elapsed"]]
  out <- f(set)
  out$seconds <- proc.time()[["elapsed"]] - started
  out
}
