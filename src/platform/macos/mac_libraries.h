#pragma once

namespace halvoren::macos {

// Where the system frameworks come from: opened by absolute path, symbols looked up by name.
// Production uses the dynamic loader; tests hand in a fake that returns recording functions.
class MacLibraries {
 public:
  virtual ~MacLibraries() = default;
  // A handle, or nullptr when the library cannot be opened.
  virtual void* open(const char* absolutePath) = 0;
  // The symbol's address, or nullptr when it is missing.
  virtual void* symbol(void* library, const char* name) = 0;
  virtual void close(void* library) = 0;
};

// dlopen / dlsym / dlclose. On a system without the frameworks every open fails.
class DlMacLibraries final : public MacLibraries {
 public:
  void* open(const char* absolutePath) override;
  void* symbol(void* library, const char* name) override;
  void close(void* library) override;
};

}  // namespace halvoren::macos
