#pragma once

#include <gst/gst.h>

#include <utility>

namespace halvoren::rtc {

// Owns one reference to a GstObject (element, pad, bin...).
template <class T>
class GstRef {
 public:
  GstRef() = default;
  // Takes over a reference the caller owns.
  explicit GstRef(T* adopted) : _p(adopted) {}
  GstRef(const GstRef&) = delete;
  GstRef& operator=(const GstRef&) = delete;
  GstRef(GstRef&& o) noexcept : _p(std::exchange(o._p, nullptr)) {}
  GstRef& operator=(GstRef&& o) noexcept {
    if (this != &o) {
      reset();
      _p = std::exchange(o._p, nullptr);
    }
    return *this;
  }
  ~GstRef() { reset(); }

  static GstRef ref(T* borrowed) {
    return GstRef(borrowed ? static_cast<T*>(gst_object_ref(borrowed)) : nullptr);
  }
  T* get() const { return _p; }
  explicit operator bool() const { return _p != nullptr; }
  void reset() {
    if (_p) gst_object_unref(_p);
    _p = nullptr;
  }

 private:
  T* _p = nullptr;
};

}  // namespace halvoren::rtc
