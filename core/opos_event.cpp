/*
 * Fills and reads back one event record whose three numbers and one string mean something
 * different for each kind. The setters go through Make, which fills the slots in argument order,
 * and the getters read the same slots once Expect has checked the kind. A setter and its getter
 * must therefore agree on the slots.
 */
#include "core/opos_event.h"

#include <utility>

#include "diag/errors.h"

COposEvent COposEvent::AutoDisableNotice() {
    COposEvent notice;
    // Sets the kind alone, so the numbers stay 0 and the text empty. The getters all throw on this
    // record; only Kind() identifies it.
    notice.m_Kind = eventkind::kAutoDisable;
    return notice;
}

void COposEvent::Make(int32_t kind, int32_t v1, int32_t v2, int32_t v3, std::string text) {
    // Overwrites every field, so a reused record keeps nothing of its former kind: SetError(5, 6,
    // 7) after SetData leaves 5, 6, 7 and an empty text.
    m_Kind = kind;
    m_Values[0] = v1;
    m_Values[1] = v2;
    m_Values[2] = v3;
    m_Text = std::move(text);
}

void COposEvent::Expect(int32_t kind, const char* message) const {
    if (m_Kind != kind) {
        throw OposEventError(message);
    }
}

void COposEvent::SetData(int32_t status, std::string data) {
    Make(eventkind::kData, status, 0, 0, std::move(data));
}

void COposEvent::SetDirectIO(int32_t eventNumber, int32_t data, std::string text) {
    Make(eventkind::kDirectIO, eventNumber, data, 0, std::move(text));
}

void COposEvent::SetError(int32_t resultCode, int32_t resultCodeExtended, int32_t errorLocus) {
    Make(eventkind::kError, resultCode, resultCodeExtended, errorLocus, std::string());
}

void COposEvent::SetOutputComplete(int32_t outputId) {
    Make(eventkind::kOutputComplete, outputId, 0, 0, std::string());
}

void COposEvent::SetStatusUpdate(int32_t status) {
    Make(eventkind::kStatusUpdate, status, 0, 0, std::string());
}

COposEvent::DataValues COposEvent::GetData() const {
    Expect(eventkind::kData, "Invalid Data Event");
    return {m_Values[0], m_Text};
}

COposEvent::DirectIOValues COposEvent::GetDirectIO() const {
    Expect(eventkind::kDirectIO, "Invalid DirectIO Event");
    return {m_Values[0], m_Values[1], m_Text};
}

COposEvent::ErrorValues COposEvent::GetError() const {
    Expect(eventkind::kError, "Invalid Error Event");
    return {m_Values[0], m_Values[1], m_Values[2]};
}

int32_t COposEvent::GetOutputComplete() const {
    Expect(eventkind::kOutputComplete, "Invalid OutputComplete Event");
    return m_Values[0];
}

int32_t COposEvent::GetStatusUpdate() const {
    Expect(eventkind::kStatusUpdate, "Invalid StatusUpdate Event");
    return m_Values[0];
}
