// Routines that validate their arguments. Each is an ordinary C++ function
// of SEXP arguments: C++ destroys its locals (the Rcpp vectors, the strings)
// before tarvelock's guard turns an exception into an R condition, so a
// failing call leaks nothing.

#include <stdexcept>  // std::invalid_argument
#include <string>

#include "routines.h"

namespace mypkg {

SEXP checked_mean(SEXP x) {
  Rcpp::NumericVector values(x);  // throws Rcpp::not_compatible
  if (values.size() == 0) throw std::invalid_argument("no values");
  return Rcpp::NumericVector::create(Rcpp::mean(values));
}

SEXP greeting(SEXP name) {
  // Throws Rcpp::not_compatible unless `name` is a single string.
  const std::string who = Rcpp::as<std::string>(name);
  if (who.empty()) throw std::invalid_argument("the name is empty");
  return Rcpp::wrap("hello, " + who);
}

SEXP count_na(SEXP x) {
  Rcpp::NumericVector values(x);
  int count = 0;
  for (double value : values) count += ISNAN(value) ? 1 : 0;
  return Rcpp::wrap(count);
}

// Cannot throw, and says so: from C++17 on `noexcept` is part of its type.
SEXP vector_length(SEXP x) noexcept {
  return Rf_ScalarReal(static_cast<double>(Rf_xlength(x)));
}

}  // namespace mypkg
