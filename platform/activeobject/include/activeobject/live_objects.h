// A seam of this stand-in library, for tests: how many active objects are
// alive, so that a test can see when its owners let one go. Not part of the
// interface that the system uses.
#pragma once

#include "activeobject/export.h"

namespace varn::activeobject {

// Active objects constructed and not yet destroyed, over the whole process.
AO_API int liveActiveObjects();

}  // namespace varn::activeobject
