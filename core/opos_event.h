// COposEvent: one OPOS event as a value — its kind and the values the kind
// carries. Records are copied into and out of the event queue; a record has no
// thread affinity of its own.
#pragma once

#include <cstdint>
#include <string>

#include "core/opos_numbers.h"

// Event kinds (eventkind::kData, ...) are defined with the other OPOS numbers.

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
