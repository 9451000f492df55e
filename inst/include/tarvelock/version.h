// The version of tarvelock's header, the same as the package's DESCRIPTION,
// so that an author can test for a feature in `#if`.

#ifndef TARVELOCK_VERSION_H
#define TARVELOCK_VERSION_H

#ifndef TARVELOCK_CALL_GUARD_H
#error \
    "include <tarvelock/call_guard.h>, which includes this header where it belongs"
#endif

#define TARVELOCK_VERSION_MAJOR 0
#define TARVELOCK_VERSION_MINOR 2
#define TARVELOCK_VERSION_PATCH 0
#define TARVELOCK_VERSION "0.2.0"

#endif  // TARVELOCK_VERSION_H
