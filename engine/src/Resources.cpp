/*
 * Fetches the resource Store from whichever EngineContext is current.
 */
#include "engine/Resources.h"

#include "engine/EngineContext.h"

namespace engine {

Resources::Store& Resources::Current() { return EngineContext::Current().State<Store>(); }

}  // namespace engine
