/* Preloaded into a program (LD_PRELOAD), refuses the opening of any file whose name ends in uid_map
   with EPERM, as a system does that gives user namespaces but refuses to map their ids (Ubuntu
   24.04 for programs without an AppArmor profile of their own). Every other file opens as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

static int refused(const char* path) {
  const size_t length = path ? strlen(path) : 0;
  return length >= 7 && strcmp(path + length - 7, "uid_map") == 0;
}

// The C library's `symbol` (fopen or fopen64), unless the name is refused.
static FILE* openUnlessRefused(const char* symbol, const char* path, const char* mode) {
  if (refused(path)) {
    errno = EPERM;
    return NULL;
  }
  FILE* (*next)(const char*, const char*) = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, symbol);
  return next(path, mode);
}

FILE* fopen(const char* path, const char* mode) { return openUnlessRefused("fopen", path, mode); }

FILE* fopen64(const char* path, const char* mode) { return openUnlessRefused("fopen64", path, mode); }
