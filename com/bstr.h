// BSTRs: conversion from and to the library's byte strings (system code page,
// CP_ACP), and Bstr, the owner of one BSTR so that no SysFreeString is written
// by hand.
//
// Conversions keep embedded NUL characters (they go by length, not by the
// terminator). A null BSTR is the empty string. Characters the code page cannot
// represent become its default character. Allocation failure throws
// std::bad_alloc; a string too long for the system's conversion functions
// throws std::length_error.
//
// Threads: any; a Bstr belongs to one thread at a time.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <climits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace com {

// A new BSTR holding `text` (system code page) converted to UTF-16; the caller
// owns it.
inline BSTR AllocBstrFromString(const std::string& text) {
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        throw std::length_error("string too long for a BSTR");
    }
    const int bytes = static_cast<int>(text.size());
    const int wide =
        bytes == 0 ? 0 : MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, nullptr, 0);
    BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(wide));
    if (result == nullptr) {
        throw std::bad_alloc();
    }
    if (wide != 0) {
        MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, result, wide);
    }
    return result;
}

// The BSTR's characters in the system code page.
inline std::string StringFromBstr(BSTR value) {
    const UINT length = SysStringLen(value);
    if (length == 0) {
        return std::string();
    }
    if (length > static_cast<UINT>(INT_MAX)) {
        throw std::length_error("BSTR too long for a string");
    }
    const int wide = static_cast<int>(length);
    const int bytes = WideCharToMultiByte(CP_ACP, 0, value, wide, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, value, wide, text.data(), bytes, nullptr, nullptr);
    return text;
}

class Bstr {
  public:
    Bstr() = default;
    // Adopts a BSTR the caller owns.
    explicit Bstr(BSTR adopted) noexcept : value_(adopted) {}
    // Converts from the system code page.
    static Bstr FromString(const std::string& text) { return Bstr(AllocBstrFromString(text)); }
    static Bstr FromWide(const std::wstring& text) {
        if (text.size() > static_cast<std::size_t>(UINT_MAX)) {
            throw std::length_error("string too long for a BSTR");
        }
        BSTR value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (value == nullptr) {
            throw std::bad_alloc();
        }
        return Bstr(value);
    }
    Bstr(Bstr&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    Bstr& operator=(Bstr&& other) noexcept {
        std::swap(value_, other.value_);
        return *this;
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(value_); }

    BSTR Get() const noexcept { return value_; }
    // For an out- or in/out-parameter: the callee may free and replace it.
    BSTR* Address() noexcept { return &value_; }
    BSTR Detach() noexcept { return std::exchange(value_, nullptr); }

    std::string ToString() const { return StringFromBstr(value_); }
    std::wstring ToWide() const { return std::wstring(value_, SysStringLen(value_)); }

  private:
    BSTR value_ = nullptr;
};

}  // namespace com
