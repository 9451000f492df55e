# Called through the native symbol object that `useDynLib(.registration =
# TRUE)` binds in the namespace, so R does no look-up by name on each call.
rcpp_hello_world <- function() {
  .Call(`_tarvelock_rcpp_hello_world`)
}
