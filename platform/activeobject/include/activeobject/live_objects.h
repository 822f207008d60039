// Seams of this stand-in library, for tests: how many active objects are
// alive, so that a test can see when its owners let one go, and the one made
// last, so that a test can hold its lock. Not part of the interface that the
// system uses.
#pragma once

#include <memory>

#include "activeobject/IActiveObject.h"
#include "activeobject/export.h"

namespace varn::activeobject {

// Active objects constructed and not yet destroyed, over the whole process.
AO_API int liveActiveObjects();

// The active object that the factory made last, while anything still holds
// it; empty otherwise. Safe from any thread.
AO_API std::shared_ptr<IActiveObject> lastActiveObject();

}  // namespace varn::activeobject
