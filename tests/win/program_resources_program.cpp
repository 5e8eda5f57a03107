// The resources of a Windows program as Windows itself reads them: the application manifest
// through the resource calls, the version strings through the version library (what Explorer's
// properties and Task Manager show).
//
//   program_resources.exe PROGRAM [Name=Value | #FileVersion=a.b.c.d | #ProductVersion=a.b.c.d]...
//   program_resources.exe --self
//
// With PROGRAM: exit code 0 when its manifest (RT_MANIFEST 1) asks for no elevation, names
// Windows 7 to 11, Common Controls 6 and UTF-8 as the code page, and declares no DPI awareness,
// and when each version string Name has that Value, and the fixed file or product version is
// that one. With --self: exit code 0 when the loader has
// applied this program's own manifest (the same file): Common Controls 6 are the ones loaded,
// and the code page is UTF-8. Each failed check is printed.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "platform/win/wide.h"
#include "program_checks.h"

namespace {

using oak::platform::Narrow;
using oak::platform::Widen;
using oak::test::Check;

// The first element of that local name (namespaces aside) anywhere below `node`.
pugi::xml_node Element(pugi::xml_node node, const char* name) {
  return node.find_node([name](pugi::xml_node n) {
    const char* full = n.name();
    const char* colon = std::strrchr(full, ':');
    return std::strcmp(colon ? colon + 1 : full, name) == 0;
  });
}

void CheckManifest(const std::wstring& program) {
  HMODULE module = LoadLibraryExW(program.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  Check(module != nullptr, "the program can be read as an image");
  if (!module) return;
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
  Check(found != nullptr, "the program has a manifest (RT_MANIFEST 1)");
  if (found) {
    const char* text = static_cast<const char*>(LockResource(LoadResource(module, found)));
    const DWORD size = SizeofResource(module, found);
    pugi::xml_document manifest;
    Check(text && manifest.load_buffer(text, size), "the manifest is XML");
    pugi::xml_node level = Element(manifest, "requestedExecutionLevel");
    Check(std::string(level.attribute("level").value()) == "asInvoker",
          "the manifest asks to run as the invoker");
    std::vector<std::string> systems;
    for (pugi::xml_node os = Element(manifest, "supportedOS"); os;
         os = os.next_sibling(os.name())) {
      systems.push_back(os.attribute("Id").value());
    }
    const char* windows[] = {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",   // 7
                             "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",   // 8
                             "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",   // 8.1
                             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"};  // 10 and 11
    for (const char* id : windows) {
      Check(std::find(systems.begin(), systems.end(), id) != systems.end(),
            std::string("the manifest names the system ") + id);
    }
    pugi::xml_node controls = manifest.find_node([](pugi::xml_node n) {
      return std::strcmp(n.attribute("name").value(), "Microsoft.Windows.Common-Controls") == 0;
    });
    Check(std::string(controls.attribute("version").value()) == "6.0.0.0",
          "the manifest asks for Common Controls 6");
    Check(std::string(Element(manifest, "activeCodePage").child_value()) == "UTF-8",
          "the manifest makes UTF-8 the code page");
    // The windows do not scale themselves yet: declared DPI awareness would show them at the
    // skin's pixel size on a scaled display instead of letting Windows scale them.
    Check(!Element(manifest, "dpiAware") && !Element(manifest, "dpiAwareness"),
          "the manifest declares no DPI awareness");
  }
  FreeLibrary(module);
}

// Name=Value: the version string Name of the program's first translation is Value;
// #FileVersion=a.b.c.d and #ProductVersion=a.b.c.d: the fixed information's numbers are those.
void CheckVersion(const std::wstring& program, const std::string& expected) {
  const size_t equals = expected.find('=');
  const std::wstring name = Widen(expected.substr(0, equals));
  const std::string value = equals == std::string::npos ? "" : expected.substr(equals + 1);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  Check(size != 0, "the program has a version resource");
  if (size == 0) return;
  std::vector<uint8_t> info(size);
  if (!GetFileVersionInfoW(program.c_str(), 0, size, info.data())) {
    Check(false, "the version resource can be read");
    return;
  }
  UINT length = 0;
  if (name[0] == L'#') {
    VS_FIXEDFILEINFO* fixed = nullptr;
    if (!VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
        fixed->dwSignature != VS_FFI_SIGNATURE) {
      Check(false, "the version resource has its fixed information");
      return;
    }
    const bool file = name == L"#FileVersion";
    const DWORD high = file ? fixed->dwFileVersionMS : fixed->dwProductVersionMS;
    const DWORD low = file ? fixed->dwFileVersionLS : fixed->dwProductVersionLS;
    const std::string got = std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) +
                            "." + std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
    Check(got == value,
          "the fixed " + Narrow(name.substr(1)) + " is " + value + " (it is " + got + ")");
    return;
  }
  struct Translation {
    WORD language, codePage;
  }* translations = nullptr;
  if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translations), &length) ||
      length < sizeof(Translation)) {
    Check(false, "the version resource names a translation");
    return;
  }
  wchar_t path[64];
  swprintf(path, 64, L"\\StringFileInfo\\%04x%04x\\", translations->language,
           translations->codePage);
  wchar_t* text = nullptr;
  const bool present =
      VerQueryValueW(info.data(), (path + name).c_str(), reinterpret_cast<void**>(&text), &length);
  const std::string got = present && text ? Narrow(std::wstring(text, wcsnlen(text, length))) : "";
  Check(present && got == value, "the version string " + Narrow(name) + " is \"" + value +
                                     "\" (it is " + (present ? "\"" + got + "\"" : "missing") +
                                     ")");
}

// The identities of the assemblies in the process's activation context, which the loader made
// of the program's manifest, like Microsoft.Windows.Common-Controls,...,version="6.0.0.0".
std::vector<std::string> ActiveAssemblies() {
  std::vector<std::string> names;
  // No handle and no flags: the process's default context.
  SIZE_T needed = 0;
  QueryActCtxW(0, nullptr, nullptr, ActivationContextDetailedInformation, nullptr, 0, &needed);
  std::vector<uint8_t> buffer(
      std::max<SIZE_T>(needed, sizeof(ACTIVATION_CONTEXT_DETAILED_INFORMATION)));
  if (!QueryActCtxW(0, nullptr, nullptr, ActivationContextDetailedInformation, buffer.data(),
                    buffer.size(), nullptr)) {
    return names;
  }
  const DWORD count =
      reinterpret_cast<ACTIVATION_CONTEXT_DETAILED_INFORMATION*>(buffer.data())->ulAssemblyCount;
  for (DWORD i = 1; i <= count; ++i) {
    needed = 0;
    QueryActCtxW(0, nullptr, &i, AssemblyDetailedInformationInActivationContext, nullptr, 0,
                 &needed);
    buffer.assign(needed, 0);
    auto* assembly =
        reinterpret_cast<ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(buffer.data());
    if (needed &&
        QueryActCtxW(0, nullptr, &i, AssemblyDetailedInformationInActivationContext, buffer.data(),
                     needed, nullptr) &&
        assembly->lpAssemblyEncodedAssemblyIdentity) {
      names.push_back(Narrow(assembly->lpAssemblyEncodedAssemblyIdentity));
    }
  }
  return names;
}

// What the loader did with this program's own manifest.
void CheckSelf() {
  Check(GetACP() == CP_UTF8, "the code page is UTF-8 (it is " + std::to_string(GetACP()) + ")");
  std::string found;
  for (const std::string& assembly : ActiveAssemblies()) {
    if (assembly.find("Microsoft.Windows.Common-Controls") != std::string::npos) found = assembly;
  }
  Check(found.find("version=\"6.") != std::string::npos,
        "Common Controls 6 are in the activation context (found: \"" + found + "\")");
  // And the loader takes them from there instead of the system folder's older ones.
  wchar_t loaded[MAX_PATH] = {};
  wchar_t system[MAX_PATH] = {};
  GetModuleFileNameW(LoadLibraryW(L"comctl32.dll"), loaded, MAX_PATH);
  GetSystemDirectoryW(system, MAX_PATH);
  Check(lstrcmpiW(loaded, (std::wstring(system) + L"\\comctl32.dll").c_str()) != 0,
        "comctl32.dll is not the system folder's (it is " + Narrow(loaded) + ")");
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 2) {
    std::printf("usage: program_resources.exe PROGRAM [Name=Value]... | --self\n");
    return 2;
  }
  const std::wstring program = argv[1];
  if (program == L"--self") {
    CheckSelf();
  } else {
    CheckManifest(program);
    for (int i = 2; i < argc; ++i) CheckVersion(program, Narrow(argv[i]));
  }
  return oak::test::ExitCode();
}
