/*
 * Forwards to the dynamic loader, with null handles answered here: a symbol lookup yields nullptr
 * and a close does nothing.
 */
#include "platform/macos/mac_libraries.h"

#include <dlfcn.h>

namespace halvoren::macos {

void* DlMacLibraries::open(const char* absolutePath) {
  return dlopen(absolutePath, RTLD_NOW | RTLD_LOCAL);
}

void* DlMacLibraries::symbol(void* library, const char* name) {
  return library ? dlsym(library, name) : nullptr;
}

void DlMacLibraries::close(void* library) {
  if (library) dlclose(library);
}

}  // namespace halvoren::macos
