#pragma once
// Names of the ten fingerprint slots. The terminals number them 0 to 9 from the left little finger
// across to the right little finger: 0-4 the left hand (little, ring, middle, index, thumb),
// 5-9 the right hand (thumb, index, middle, ring, little).
#include <QString>
#include <optional>

namespace movra {

enum class Hand { left, right };
enum class FingerKind { thumb, index, middle, ring, little };

struct FingerSlot {
    Hand hand;
    FingerKind finger;
};

// Slots 0 to 9; no value for any other number.
std::optional<FingerSlot> finger_slot(int index);
// The slot number of a hand's finger (the reverse of finger_slot).
int finger_index(Hand hand, FingerKind finger);
// "انگشت اشاره راست" and so on; for a number outside 0-9 "انگشت شماره {n}" in Persian digits.
QString finger_name(int index);

} // namespace movra
