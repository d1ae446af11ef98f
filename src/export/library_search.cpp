#include "library_search.h"

#ifdef _WIN32
#include <windows.h>

// Windows would also search the current folder and PATH, where anyone who
// can write to a folder can plant a library under a name that is tried.
void restrict_library_search() {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}
#else
// Elsewhere the loader never looks in the current folder.
void restrict_library_search() {}
#endif
