// Where R enters the library: the routine table and the initialisation
// routine that registers it. TARVELOCK_CALL_METHOD writes the entry point
// that R calls for each routine, and its number of arguments.

#include <R_ext/Rdynload.h>  // R_CallMethodDef, R_registerRoutines

#include "routines.h"

namespace {

const R_CallMethodDef call_routines[] = {
    TARVELOCK_CALL_METHOD("mypkg_checked_mean", mypkg::checked_mean),
    TARVELOCK_CALL_METHOD("mypkg_greeting", mypkg::greeting),
    TARVELOCK_CALL_METHOD("mypkg_apply_twice", mypkg::apply_twice),
    TARVELOCK_CALL_METHOD("mypkg_wait_for_interrupt",
                          mypkg::wait_for_interrupt),
    TARVELOCK_CALL_METHOD("mypkg_draw_uniforms", mypkg::draw_uniforms),
    TARVELOCK_CALL_METHOD("mypkg_draw_in_blocks", mypkg::draw_in_blocks),
    // These draw nothing, so they go without the random-number scope.
    TARVELOCK_CALL_METHOD_WITHOUT_RNG_SCOPE("mypkg_count_na", mypkg::count_na),
    TARVELOCK_CALL_METHOD_WITHOUT_RNG_SCOPE("mypkg_vector_length",
                                            mypkg::vector_length),
    TARVELOCK_CALL_METHOD_WITHOUT_RNG_SCOPE("mypkg_draws_made",
                                            mypkg::draws_made),
    TARVELOCK_CALL_METHOD_WITHOUT_RNG_SCOPE("mypkg_heap_in_use",
                                            mypkg::heap_in_use),
    TARVELOCK_CALL_METHOD_WITHOUT_RNG_SCOPE("mypkg_exceptions_held",
                                            mypkg::exceptions_held),
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" void R_init_mypkg(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, call_routines, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
