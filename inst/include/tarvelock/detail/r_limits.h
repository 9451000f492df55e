// What R cannot hold in a condition (a class name R cannot dispatch on, a
// message longer than an R string) and the stand-in exception for a message
// cut to fit. Internal; needs only the standard headers.

#ifndef TARVELOCK_DETAIL_R_LIMITS_H
#define TARVELOCK_DETAIL_R_LIMITS_H

#ifndef TARVELOCK_CALL_GUARD_H
#error \
    "include <tarvelock/call_guard.h>, which includes this header where it belongs"
#endif

namespace tarvelock {
namespace detail {

// class name into a buffer of 512 bytes, and a longer class name is an
// error in every method call on the condition ("class name too long in
// 'conditionMessage'"). A C++ class name longer than this stays out of the
// class vector, and the condition carries it as `cppclass` instead.
constexpr int max_class_name = 255;

// The longest string R holds is INT_MAX bytes; Rcpp's builder would ask R
// for a longer one, and R's error would leave the builder's own copy of the
// message behind. A longer message is cut to its first megabyte.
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

// Its vtable is emitted in every unit that throws it, and the linker keeps
// one per library (what clang's -Wweak-vtables points out): a header-only
// class has no unit of its own to anchor it in, and with hidden visibility
// no library shares it with another.
class cut_message : public std::exception {
 public:
  explicit cut_message(const char* message)
      : text_(std::string(message, kept_of_cut_message) +
              " [message cut: " + decimal(std::strlen(message)) +
              " bytes, more than R's limit of 2^31-1]") {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// What one of Rcpp's condition builders is asked for. The builder runs under

}  // namespace detail
}  // namespace tarvelock

#endif  // TARVELOCK_DETAIL_R_LIMITS_H
