/* A small Windows program with the resources a launcher carries (icons, version information, a
   manifest, a string table, named data), linked by mingw as the launcher is: the resources are
   followed by the base relocations. */
#include <windows.h>

int main(void) {
  return LoadStringA(GetModuleHandleA(NULL), 7, NULL, 0) >= 0 ? 0 : 1;
}
