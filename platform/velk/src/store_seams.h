// A seam of the store for its own tests (not installed): failures that a
// test cannot make happen on a real disk.
#pragma once

#include <functional>

#include "velk/export.h"

namespace velk::testing {

// The next `count` flushes of the store's folder after a rename fail as if
// the disk had failed (EIO); 0 ends that. Off Windows only: there the rename
// itself is written through and no folder is flushed. For another process
// (a program run by a test), VELK_FAIL_FOLDER_SYNC=1 in its environment
// makes every flush fail.
VELK_API void failFolderSyncs(int count);

// For a program run by a test: VELK_SLOW_FLUSH_MS=N in its environment
// makes every flush of an append last N ms more (at most 10 s), as on a
// slow disk, so that a kill lands while the program writes. Off Windows.

// Calls `hook` in each read without the writers' lock (refresh(), and the
// read of useFile()) after the file was opened and before it is read, as
// another process's writer could change it then; none ends that. Called
// with the store's mutex held: the hook must not call the store.
VELK_API void onReaderOpened(std::function<void()> hook);

}  // namespace velk::testing
