#ifndef TARVELOCK_HELLO_WORLD_H
#define TARVELOCK_HELLO_WORLD_H

#include <Rcpp.h>  // Rcpp::List

// Builds list(c("foo", "bar"), c(0, 1)). The caller takes over the returned
// handle, which keeps the list preserved until it is destroyed.
Rcpp::List rcpp_hello_world();

#endif  // TARVELOCK_HELLO_WORLD_H
