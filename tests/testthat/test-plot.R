# ---- plot.bexolt_fit() --------------------------------------------------------

test_that("every view draws on a file device and par() is restored", {
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit({
    grDevices::dev.off()
    unlink(file)
  })
  before <- graphics::par(c("mfrow", "mar"))
  views <- list("curves", "warps", "trace", "density", c("curves", "warps", "trace", "density"))
  for (fit in list(small_fit(), grown_fit())) {
    for (which in views) {
      pars <- if (any(c("trace", "density") %in% which)) c("shift[1]", "weight[1]", "c[1]")
      expect_no_error(plot(fit, which = which, pars = pars))
    }
  }
  expect_no_error(plot(grown_fit(), estimate = "mean", ndraws = 20))
  expect_no_error(plot(small_fit(), pars = "sigma"))
  expect_identical(graphics::par(c("mfrow", "mar")), before)
  expect_gt(file.size(file), 0)
})

test_that("plot() refuses unknown views and arguments its views do not use", {
  fit <- small_fit()
  cases <- list(
    list(args = list(which = "hist"), arg = "which", msg = "`which`"),
    list(args = list(which = "trace", pars = "nope"), arg = "pars", msg = "`pars` must name"),
    list(args = list(which = "curves", pars = "sigma"), arg = "pars",
      msg = "`pars` is used only by the \"trace\" and \"density\" views"),
    list(args = list(which = "trace", level = 0.5), arg = "level", msg = "`level` is used only by the \"warps\" view"),
    list(args = list(which = "curves", ndraws = 10), arg = "ndraws", msg = "`ndraws` is used only by"),
    list(args = list(which = "density", estimate = "mean"), arg = "estimate", msg = "`estimate` is used only by"),
    list(args = list(labels = c(t = "age")), arg = "labels", msg = "`labels` must be a character vector")
  )
  for (case in cases) {
    err <- tryCatch(do.call(plot, c(list(fit), case$args)), error = identity)
    expect_s3_class(err, "bexolt_error")
    expect_identical(err$arg, case$arg, label = case$msg)
    expect_match(conditionMessage(err), case$msg, label = case$msg)
  }
})

test_that("the axes carry the user's column names or the labels given", {
  sim <- sim_fixture()
  long <- data.frame(
    id = rep(1:4, each = 25), age = as.vector(sim$time), height = as.vector(sim$y)
  )
  fit <- suppressWarnings(bexolt(long, columns = c("id", "age", "height"), niter = 40,
    nburn = 20, chains = 1, seed = 1))
  # The strings drawn, from the device's display list.
  seen <- function(...) {
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    grDevices::dev.control("enable")
    plot(fit, ...)
    strings <- function(x) {
      if (is.character(x)) {
        return(x)
      }
      if (is.list(x) || is.pairlist(x)) unlist(lapply(as.list(x), strings), use.names = FALSE)
    }
    strings(grDevices::recordPlot()[[1]])
  }
  expect_true(all(c("age", "height", "registered age", "warped age - age") %in% seen()))
  expect_true(all(c("years", "cm", "warped years - years") %in%
    seen(labels = c(time = "years", value = "cm"))))
  expect_identical(fit$model$labels, c(time = "age", value = "height"))
})

test_that("with many curves the warps panel is a spaghetti plot with the median and a band", {
  sim <- with_seed(2, simulate_curves(ncurve = 14, npoint = 20))
  fit <- suppressWarnings(bexolt(sim, niter = 20, chains = 1, cores = 1, explore = FALSE, seed = 1))
  texts <- function(f, ...) {
    file <- tempfile(fileext = ".pdf")
    grDevices::pdf(file)
    on.exit({
      grDevices::dev.off()
      unlink(file)
    })
    grDevices::dev.control("enable")
    f(...)
    unlist(lapply(grDevices::recordPlot()[[1]], function(item) {
      Filter(is.character, unlist(item[[2]], recursive = TRUE))
    }))
  }
  many <- texts(plot, fit, which = "warps")
  expect_true(any(grepl("Warps of 14 curves", many)))
  expect_true("median" %in% many)
  few <- texts(plot, small_fit(), which = "warps")
  expect_true(any(grepl("Warps with 90% bands", few)))
  expect_false(any(grepl("Warps of", few)))
})

test_that("chains get distinct colourblind-safe colours and the user's scheme comes back", {
  skip_if_not_installed("bayesplot")
  skip_if_not_installed("ggplot2")
  bayesplot::color_scheme_set("teal")
  on.exit(bayesplot::color_scheme_set("blue"))
  before <- bayesplot::color_scheme_get()
  fit <- small_fit()
  four <- fit
  four$chains <- c(fit$chains, fit$chains)
  p <- bexolt:::chain_plot(four, "trace", "sigma", NULL)
  cols <- unique(ggplot2::ggplot_build(p)$data[[1]]$colour)
  expect_length(cols, 4L)
  expect_true(all(toupper(cols) %in% bexolt:::chain_scheme))
  expect_identical(bayesplot::color_scheme_get(), before)
  # Colours given by the user are used instead.
  p <- bexolt:::chain_plot(fit, "trace", "sigma", c("#111111", "#222222"))
  expect_true(all(unique(ggplot2::ggplot_build(p)$data[[1]]$colour) %in% c("#111111", "#222222")))
  expect_identical(bayesplot::color_scheme_get(), before)
})
