// ComPtr<T>: the owner of one reference to a COM interface, so that no
// Release is written by hand. Copying adds a reference, moving hands it over.
//
//     com::ComPtr<IDispatch> dispatch;
//     HRESULT hr = unknown->QueryInterface(IID_IDispatch, dispatch.PutVoid());
//
// Threads: like the interface it holds (an apartment object's pointer stays on
// the apartment's thread).
#pragma once

#include <unknwn.h>

#include <utility>

namespace com {

template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    // Adopts a reference the caller already owns (as an out-parameter gives it).
    explicit ComPtr(T* adopted) noexcept : p_(adopted) {}
    ComPtr(const ComPtr& other) noexcept : p_(other.p_) {
        if (p_ != nullptr) {
            p_->AddRef();
        }
    }
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComPtr() { Reset(); }

    // Takes a reference of its own to `shared`.
    static ComPtr Share(T* shared) noexcept {
        if (shared != nullptr) {
            shared->AddRef();
        }
        return ComPtr(shared);
    }

    T* Get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // For an out-parameter: releases what is held and gives the slot.
    T** Put() noexcept {
        Reset();
        return &p_;
    }
    void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

    // Gives the reference to the caller.
    T* Detach() noexcept { return std::exchange(p_, nullptr); }
    void Reset() noexcept {
        if (T* old = std::exchange(p_, nullptr)) {
            old->Release();
        }
    }

    // QueryInterface into another owner.
    template <class U>
    HRESULT As(REFIID iid, ComPtr<U>& out) const noexcept {
        if (p_ == nullptr) {
            out.Reset();
            return E_POINTER;
        }
        return p_->QueryInterface(iid, out.PutVoid());
    }

  private:
    T* p_ = nullptr;
};

}  // namespace com
