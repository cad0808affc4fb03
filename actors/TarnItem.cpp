/*
 * Sets the occupied flag: marking needs a chair, clearing works on every type.
 */
#include "actors/TarnItem.h"

namespace TarnSystem {

void TarnItem::SetOccupied(bool occupied) {
    if (occupied && GetItemType() != ItemType::CHAIR) return;
    _isOccupied = occupied;
}

}  // namespace TarnSystem
