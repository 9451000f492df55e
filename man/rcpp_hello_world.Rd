\name{rcpp_hello_world}
\alias{rcpp_hello_world}
\title{Build the Demonstration List in Native Code}
\description{
  Calls the package's one registered native routine. It builds a fixed list
  in \samp{C++}, inside the random-number scope, and hands it to R.
}
\usage{
rcpp_hello_world()
}
\value{
  An unnamed list of length 2, with no attributes on it or on its elements:
  \enumerate{
    \item the character vector \code{c("foo", "bar")};
    \item the double vector \code{c(0, 1)}.
  }
  It is \code{\link{identical}} to \code{list(c("foo", "bar"), c(0, 1))}, and
  each call returns a new object.
}
\details{
  The routine draws no random numbers, but it enters and leaves the
  random-number scope, so the state of R's generator is unchanged by a call;
  if \code{.Random.seed} did not exist before the call, it does afterwards.

  Should a \samp{C++} exception ever escape the routine, it never crosses
  into R. A standard exception reaches R as an error condition whose class
  vector starts with the exception's \samp{C++} class name followed by
  \code{"C++Error"}, \code{"error"} and \code{"condition"}; an exception of
  any other type as a \code{simpleError} with the message
  \code{"c++ exception (unknown reason)"}; an \pkg{Rcpp} interrupt as R's own
  interrupt; and an R error caught on its way through \samp{C++} as that
  same error.
}
\examples{
x <- rcpp_hello_world()
str(x)
identical(x, list(c("foo", "bar"), c(0, 1)))
}
