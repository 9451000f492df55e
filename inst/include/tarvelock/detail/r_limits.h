// What R cannot hold in a condition (a class name R cannot dispatch on, a
// message longer than an R string) and the message cut to fit. Internal; needs
// only the standard headers.

#ifndef TARVELOCK_DETAIL_R_LIMITS_H
#define TARVELOCK_DETAIL_R_LIMITS_H

#ifndef TARVELOCK_CALL_GUARD_H
#error \
    "include <tarvelock/call_guard.h>, which includes this header where it belongs"
#endif

namespace tarvelock {
namespace detail {

// R's method dispatch on a condition copies the method's name and the
// class name into a buffer of 512 bytes, and a longer class name is an
// error in every method call on the condition ("class name too long in
// 'conditionMessage'"). A C++ class name longer than this stays out of the
// class vector, and the condition carries it as `cppclass` instead.
constexpr int max_class_name = 255;

// The longest string R holds is INT_MAX bytes, since R counts a string's
// bytes in an int. A longer message is cut to its first megabyte.
constexpr std::size_t max_message = INT_MAX;
constexpr std::size_t kept_of_cut_message = std::size_t{1} << 20;

// Not std::to_string: its digit table is a GNU unique symbol, which would
// keep the library mapped after dyn.unload().
inline std::string decimal(std::size_t n) {
  constexpr std::size_t base = 10;
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + n % base));
    n /= base;
  } while (n > 0);
  return digits;
}

// An overlong message cut to its first megabyte, with a note of its length.
inline std::string cut_message(const char* message, std::size_t length) {
  return std::string(message, kept_of_cut_message) +
         " [message cut: " + decimal(length) +
         " bytes, more than R's limit of 2^31-1]";
}

}  // namespace detail
}  // namespace tarvelock

#endif  // TARVELOCK_DETAIL_R_LIMITS_H
