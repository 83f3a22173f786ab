# Small fixtures made with the package's simulator. The fits are cached, so a
# test file pays for each at most once.

# `expr` from set.seed(seed) on R's default generator, whatever kind the
# session has (a test may leave another), with the session's generator and
# its kind put back afterwards.
with_seed <- function(seed, expr) {
  withr::with_seed(seed, expr, .rng_kind = "Mersenne-Twister", .rng_normal_kind = "Inversion",
    .rng_sample_kind = "Rejection")
}

# Four curves of 25 points: known shifts and one warp component.
sim_fixture <- function(seed = 11, sigma = 0.03) {
  with_seed(seed, bexolt::simulate_curves(
    ncurve = 4, npoint = 25,
    shift = c(-0.04, 0.02, -0.01, 0.03),
    amp = c(0.4, -0.3, 0.2, -0.3),
    sigma = sigma
  ))
}

fixture_cache <- new.env(parent = emptyenv())

cached <- function(name, make) {
  if (is.null(fixture_cache[[name]])) fixture_cache[[name]] <- make()
  fixture_cache[[name]]
}

# Two chains after the default exploration, one variance bump, one
# component: every part of a fit. Runs this short do not pass the
# convergence checks, so their warnings are muffled here.
small_fit <- function() {
  cached("small_fit", function() {
    suppressWarnings(bexolt::bexolt(sim_fixture(), nbump = 1, niter = 400, nburn = 200,
      chains = 2, cores = 1, seed = 1))
  })
}

# Grown to two components.
grown_fit <- function() {
  cached("grown_fit", function() {
    suppressWarnings(bexolt::bexolt(sim_fixture(), ncomp = 2, nbump = 1, niter = 400,
      nburn = 200, chains = 2, cores = 1, seed = 2))
  })
}

# A plain matrix of curves for argument checks.
check_curves_fixture <- function() {
  sim <- sim_fixture()
  list(y = sim$y, time = sim$time[, 1])
}

same_chains <- function(a, b) {
  identical(lapply(a$chains, `[`, c("theta", "shift", "vweight", "vbump")),
            lapply(b$chains, `[`, c("theta", "shift", "vweight", "vbump")))
}

# Every warning `expr` raises: their messages and first classes.
collect_warnings <- function(expr) {
  messages <- character(0)
  classes <- character(0)
  withCallingHandlers(expr, warning = function(cnd) {
    messages <<- c(messages, conditionMessage(cnd))
    classes <<- c(classes, class(cnd)[1])
    invokeRestart("muffleWarning")
  })
  list(messages = messages, classes = classes)
}

# A fit without stored draws, as fits made before a run had to store some
# could be: `fit` with every stored row removed.
drawless <- function(fit) {
  fit$chains <- lapply(fit$chains, function(ch) {
    for (part in c("theta", "shift", "vweight", "vbump")) ch[[part]] <- ch[[part]][0, , drop = FALSE]
    ch$logpost <- numeric(0)
    ch$bestindex <- 1L
    ch
  })
  fit
}
