#' Growth velocity curves from heights
#'
#' Turns repeated height measurements of children into growth velocity
#' curves, the form in which growth curves are registered: for each child a
#' smoothing spline of height on age ([stats::smooth.spline()] with `df`
#' degrees of freedom) is fitted and its first derivative evaluated at
#' `ages`. The pubertal growth spurt shows as a peak of velocity, at about
#' 11.5 years for the Berkeley girls and 13.5 for the boys, which
#' registration lines up.
#'
#' @param data A data frame with one row per measurement and columns `child`
#'   (the child's id), `age` and `height`, and `sex` when `sex` is given,
#'   such as [berkeley_growth].
#' @param ages Ages at which the velocities are evaluated, increasing and
#'   within every child's range of measured ages.
#' @param df Degrees of freedom of each child's smoothing spline, more than 1
#'   and at most the child's number of distinct ages.
#' @param sex `NULL` for all children, or the values of the `sex` column to
#'   keep (for example `"girl"`).
#' @return A list that [bexolt()] accepts as it is: `time` (the `ages`), `y`
#'   (a matrix of velocities, one row per age and one column per child, in
#'   cm per year when heights are in cm and ages in years, with the
#'   children's ids as column names) and `sex` (the sex of each child, when
#'   `data` has that column).
#' @examples
#' girls <- growth_velocity(berkeley_growth, sex = "girl")
#' matplot(girls$time, girls$y, type = "l", lty = 1, col = "grey40",
#'   xlab = "age (years)", ylab = "growth velocity (cm/year)")
#' # Age of the pubertal peak (the largest velocity after age 8) per girl.
#' later <- girls$time > 8
#' summary(girls$time[later][apply(girls$y[later, ], 2, which.max)])
#' @export
growth_velocity <- function(data, ages = seq(4, 18, length.out = 71), df = 12,
                            sex = NULL) {
  check_growth_data(data, sex)
  if (!is.numeric(ages) || length(ages) < 2L || any(!is.finite(ages)) ||
    any(diff(ages) <= 0)) {
    bexolt_abort(
      sprintf(
        "`ages` must hold at least 2 finite, strictly increasing ages, not %s.",
        describe(ages)
      ),
      "ages"
    )
  }
  df <- check_number(df, "df", min = 1, min_open = TRUE)
  if (!is.null(sex)) data <- children_of_sex(data, sex)
  child <- if (is.factor(data$child)) droplevels(data$child) else
    factor(as.character(data$child), levels = unique(as.character(data$child)))
  ids <- levels(child)
  if (length(ids) < 2L) {
    bexolt_abort(
      sprintf("`data` must hold at least 2 children, not %d.", length(ids)),
      "data"
    )
  }
  rows <- split(seq_len(nrow(data)), child)
  y <- vapply(ids, function(id) {
    child_velocity(data$age[rows[[id]]], data$height[rows[[id]]], id, ages, df)
  }, numeric(length(ages)))
  dim(y) <- c(length(ages), length(ids))
  dimnames(y) <- list(NULL, ids)
  out <- list(time = as.double(ages), y = y)
  if ("sex" %in% names(data)) {
    first <- vapply(rows, `[`, integer(1), 1L)
    s <- data$sex[first]
    out$sex <- if (is.factor(s)) droplevels(s) else factor(s)
    names(out$sex) <- ids
  }
  out
}

# Refuses measurements growth_velocity() cannot use: not a data frame, a
# column missing (`sex` only when `sex` is given), ages or heights that are
# not finite numbers, a measurement of no child.
check_growth_data <- function(data, sex) {
  if (!is.data.frame(data)) {
    bexolt_abort(
      sprintf(
        "`data` must be a data frame with columns child, age and height, not %s.",
        describe(data)
      ),
      "data"
    )
  }
  check_columns(data, c("child", "age", "height", if (!is.null(sex)) "sex"), "data")
  for (col in c("age", "height")) {
    x <- data[[col]]
    if (!is.numeric(x) || any(!is.finite(x))) {
      bexolt_abort(
        sprintf("`data` column `%s` must be numeric without NA, NaN or Inf.", col),
        "data"
      )
    }
  }
  if (anyNA(data$child)) {
    bexolt_abort("`data` column `child` must not contain NA.", "data")
  }
  invisible(TRUE)
}

# The rows of `data` whose `sex` is one of `sex`, which must all occur.
children_of_sex <- function(data, sex) {
  present <- unique(as.character(data$sex))
  if ((!is.character(sex) && !is.factor(sex)) || length(sex) == 0L ||
    !all(as.character(sex) %in% present)) {
    bexolt_abort(
      sprintf(
        "`sex` must be NULL or values of the `sex` column of `data` (%s), not %s.",
        paste(sprintf("\"%s\"", sort(present)), collapse = ", "), describe(sex)
      ),
      "sex"
    )
  }
  data[as.character(data$sex) %in% as.character(sex), , drop = FALSE]
}

# One child's growth velocity at `ages`: the derivative of a smoothing
# spline with `df` degrees of freedom through its heights at `age`.
child_velocity <- function(age, height, id, ages, df) {
  nage <- length(unique(age))
  if (df > nage) {
    bexolt_abort(
      sprintf(
        "`df` (%s) must be at most the number of distinct ages of each child; child \"%s\" has %d.",
        format(df), id, nage
      ),
      "df"
    )
  }
  if (min(ages) < min(age) || max(ages) > max(age)) {
    bexolt_abort(
      sprintf(
        "`ages` must lie within every child's measured ages; child \"%s\" was measured from %s to %s.",
        id, format(min(age)), format(max(age))
      ),
      "ages"
    )
  }
  fit <- stats::smooth.spline(age, height, df = df)
  stats::predict(fit, ages, deriv = 1L)$y
}
