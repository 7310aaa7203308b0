// Owning handles for GLib objects and strings.
#pragma once

#include <glib-object.h>

#include <utility>

namespace orvane::gtk {

// Holds one reference to a GObject (or anything with a matching unref).
template <class T, void (*Unref)(gpointer) = g_object_unref>
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller owns.
    explicit Ref(T* owned) : ptr_(owned) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            reset();
            ptr_ = std::exchange(other.ptr_, nullptr);
        }
        return *this;
    }
    ~Ref() { reset(); }

    T* get() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    void reset() {
        if (ptr_) {
            Unref(ptr_);
            ptr_ = nullptr;
        }
    }

private:
    T* ptr_ = nullptr;
};

// A string GLib allocated.
class GString {
public:
    explicit GString(gchar* owned) : ptr_(owned) {}
    GString(const GString&) = delete;
    GString& operator=(const GString&) = delete;
    ~GString() { g_free(ptr_); }
    const gchar* get() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    gchar* ptr_;
};

class GErrorPtr {
public:
    GErrorPtr() = default;
    GErrorPtr(const GErrorPtr&) = delete;
    GErrorPtr& operator=(const GErrorPtr&) = delete;
    ~GErrorPtr() {
        if (ptr_) g_error_free(ptr_);
    }
    GError** out() { return &ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    const char* message() const { return ptr_ ? ptr_->message : ""; }

private:
    GError* ptr_ = nullptr;
};

}  // namespace orvane::gtk
