// DispatchClient: a service object created from its ProgID through COM and
// called through IDispatch by name, exactly as an OPOS Control Object does
// (the device check's way in on Windows, check/com_opener.cpp). The header
// carries no COM types, so that code outside com/ can use it.
//
// Creating it tells a class that is not registered apart from one whose
// registration names a server file that is missing, and from one that the
// system could not create for another reason (with the HRESULT).
//
// Threads: the creating thread, which must stay in the single-threaded
// apartment that ComApartment entered; events arrive while Pump runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace com {

// The calling thread in a single-threaded apartment while this lives.
class ComApartment {
  public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    bool Entered() const { return entered_; }

  private:
    bool entered_ = false;
};

struct CreateOutcome {
    enum class Kind { kCreated, kNotRegistered, kServerMissing, kFailed };
    Kind kind = Kind::kFailed;
    std::string clsid;       // "{...}" when the ProgID is registered
    std::string serverPath;  // InprocServer32 of the class, when registered
    std::string text;        // what happened, in words
};

class DispatchClient {
  public:
    static std::unique_ptr<DispatchClient> Create(const std::string& progId,
                                                  CreateOutcome& outcome);
    ~DispatchClient();
    DispatchClient(const DispatchClient&) = delete;
    DispatchClient& operator=(const DispatchClient&) = delete;

    // OpenService with the client's own event object (it counts SOData and
    // answers SOError with "clear").
    int32_t OpenService(const std::string& deviceClass, const std::string& deviceName);
    // A method with numeric arguments (up to two) and a numeric result.
    int32_t Call(const char* method, int32_t first = 0, int32_t second = 0, int count = 0);
    int32_t GetNumber(int32_t index);
    void SetNumber(int32_t index, int32_t value);
    std::string GetString(int32_t index);
    int32_t ReadWeight(int32_t& weight, int32_t timeoutMs);
    int32_t RetrieveStatistics(std::string& document);
    // SOData events received so far.
    long DataEvents() const;
    // Handles the thread's messages (the object's events) for at most `limit`.
    static void Pump(std::chrono::milliseconds limit);

    struct Impl;

  private:
    explicit DispatchClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace com
