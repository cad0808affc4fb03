#pragma once
// Base of the app's screens: a scene component on the root object of a screen template, which
// also carries the screen's UI document. The screens' own operations come with the screens.
#include "engine/GameObject.h"

namespace TarnSystem {

class TarnUIViewBase : public engine::Component {};

}  // namespace TarnSystem
