// The protect-stack mark that lets the guard drop what a throwing body left
// on R's protect stack. Internal; needs only R's headers.

#ifndef TARVELOCK_DETAIL_PROTECT_LEVEL_H
#define TARVELOCK_DETAIL_PROTECT_LEVEL_H

#ifndef TARVELOCK_CALL_GUARD_H
#error \
    "include <tarvelock/call_guard.h>, which includes this header where it belongs"
#endif

namespace tarvelock {
namespace detail {

// Holds R's protect stack at the level the caller left it. A body that throws
// may leave protections behind (a bare Rf_protect before the throw, up to a
// full stack); R's next jump would drop them, but leaving the random-number
// scope and building the condition come first, and an overflow there would
// longjmp out of a destructor or a catch handler while an exception is in
// flight. So the first destructor to run as the stack unwinds drops them.
class protect_level {
 public:
  protect_level() { R_ProtectWithIndex(R_NilValue, &mark_); }
  protect_level(const protect_level&) = delete;
  protect_level& operator=(const protect_level&) = delete;
  protect_level(protect_level&&) = delete;
  protect_level& operator=(protect_level&&) = delete;

  // The normal path: a body that returns keeps the stack balanced, so the
  // mark is on top.
  void release() {
    Rf_unprotect(1);
    held_ = false;
  }

  ~protect_level() {
    if (!held_) return;
    // The body may have left no slot free. Removing one R_NilValue frees one
    // (the search runs down from the top, so it stops at the mark at the
    // latest), which finds the top; everything from the mark up then goes.
    Rf_unprotect_ptr(R_NilValue);
    PROTECT_INDEX top = 0;
    R_ProtectWithIndex(R_NilValue, &top);
    Rf_unprotect(top - mark_ + 1);
  }

 private:
  PROTECT_INDEX mark_ = 0;
  bool held_ = true;
};

// How the guarded body ended. Everything that can leave through R is decided

}  // namespace detail
}  // namespace tarvelock

#endif  // TARVELOCK_DETAIL_PROTECT_LEVEL_H
