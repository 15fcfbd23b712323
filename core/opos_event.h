// COposEvent: one OPOS event as a value — its kind and the values the kind
// carries. Records are copied into and out of the event queue; a record has no
// thread affinity of its own.
#pragma once

#include <cstdint>
#include <string>

// Event kinds. The five OPOS kinds are single bits, so sets of kinds fit in a
// mask (0 to kAll).
namespace eventkind {
constexpr int32_t kAutoDisable = -1;  // made up by the delivery thread, never queued
constexpr int32_t kNone = 0;          // a default-constructed record
constexpr int32_t kData = 1;
constexpr int32_t kDirectIO = 2;
constexpr int32_t kError = 4;
constexpr int32_t kOutputComplete = 8;
constexpr int32_t kStatusUpdate = 16;
constexpr int32_t kAll = 31;
}  // namespace eventkind

class COposEvent {
  public:
    struct DataValues {
        int32_t status;
        std::string data;
    };
    struct DirectIOValues {
        int32_t eventNumber;
        int32_t data;
        std::string text;
    };
    struct ErrorValues {
        int32_t resultCode;
        int32_t resultCodeExtended;
        int32_t errorLocus;
    };

    // Kind 0, all numbers 0, empty string.
    COposEvent() = default;

    // The auto-disable notice (kind -1) that the delivery thread hands to its
    // owner before any event when a Data event was queued under AutoDisable.
    static COposEvent AutoDisableNotice();

    int32_t Kind() const { return m_Kind; }

    // Each setter makes the record that kind; values the kind does not use are
    // set to 0 (numbers) or emptied (string).
    void SetData(int32_t status, std::string data);
    void SetDirectIO(int32_t eventNumber, int32_t data, std::string text);
    void SetError(int32_t resultCode, int32_t resultCodeExtended, int32_t errorLocus);
    void SetOutputComplete(int32_t outputId);
    void SetStatusUpdate(int32_t status);

    // Each getter throws OposEventError ("Invalid <Kind> Event") when the
    // record holds another kind.
    DataValues GetData() const;
    DirectIOValues GetDirectIO() const;
    ErrorValues GetError() const;
    int32_t GetOutputComplete() const;
    int32_t GetStatusUpdate() const;

  private:
    void Make(int32_t kind, int32_t v1, int32_t v2, int32_t v3, std::string text);
    void Expect(int32_t kind, const char* message) const;

    int32_t m_Kind = eventkind::kNone;
    int32_t m_Values[3] = {0, 0, 0};
    std::string m_Text;
};
