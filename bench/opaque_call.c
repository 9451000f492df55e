/* A function the compiler of a body cannot see into: it lives in a unit of
 * its own and is linked into each peer, so a body that calls it may throw
 * as far as the compiler knows, as the bodies authors write do. It does
 * nothing, so that a row that calls it measures the guard around it. */

void bench_opaque_call(void);

void bench_opaque_call(void) {}
