\name{tarvelock-package}
\alias{tarvelock-package}
\alias{tarvelock}
\docType{package}
\title{A Registered 'C++' Routine Behind a Hand-Written Call Guard}
\description{
  \pkg{tarvelock} registers one native routine with R, reached from R through
  \code{\link{rcpp_hello_world}}. The routine is written in \samp{C++} with
  \pkg{Rcpp}; a call guard of the package's own runs it inside the
  random-number scope and turns every \samp{C++} exception that escapes it
  into an R interrupt, a resumed R unwind or an R error condition, so that no
  exception ever crosses into R.
}
\details{
  The guard is also installed as the header
  \file{include/tarvelock/call_guard.h}, so that other compiled code can run
  its own bodies through it.
}
\seealso{
  \code{\link{rcpp_hello_world}}
}
\keyword{package}
