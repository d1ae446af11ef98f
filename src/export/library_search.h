#pragma once

// Makes libraries that anything loads by bare name come only from the
// program's own folder and the system's. Called first thing in main, before
// anything loads one.
void restrict_library_search();
