# Libraries of the Windows build. curl, bzip2, pugixml, libsodium and libspng are Debian's sources
# built static by scripts/build-windows-deps.sh, found through CMAKE_FIND_ROOT_PATH; CLI11, utfcpp
# and nlohmann's JSON are the Debian packages' headers, googletest is built here from Debian's
# sources.
set(OAK_ENGINE_ONLY ON CACHE BOOL "" FORCE)

find_package(CURL CONFIG REQUIRED)
find_package(BZip2 REQUIRED)
find_package(pugixml REQUIRED)

# libsodium, static: without SODIUM_STATIC its header declares every function as a DLL import.
# Its random numbers come from advapi32.
find_path(OAK_SODIUM_INCLUDE sodium.h REQUIRED)
find_library(OAK_SODIUM_LIBRARY NAMES libsodium.a REQUIRED)
add_library(oak_sodium INTERFACE)
target_include_directories(oak_sodium SYSTEM INTERFACE ${OAK_SODIUM_INCLUDE})
target_link_libraries(oak_sodium INTERFACE ${OAK_SODIUM_LIBRARY} advapi32)
target_compile_definitions(oak_sodium INTERFACE SODIUM_STATIC)

find_path(OAK_UTF8CPP_INCLUDE utf8cpp/utf8.h REQUIRED)
add_library(utf8cpp INTERFACE)
target_include_directories(utf8cpp SYSTEM INTERFACE ${OAK_UTF8CPP_INCLUDE})
find_path(OAK_CLI11_INCLUDE CLI/CLI.hpp REQUIRED)
add_library(oak_cli11 INTERFACE)
target_include_directories(oak_cli11 SYSTEM INTERFACE ${OAK_CLI11_INCLUDE})
add_library(CLI11::CLI11 ALIAS oak_cli11)
find_path(OAK_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp REQUIRED)
add_library(oak_nlohmann_json INTERFACE)
target_include_directories(oak_nlohmann_json SYSTEM INTERFACE ${OAK_NLOHMANN_JSON_INCLUDE})
add_library(nlohmann_json::nlohmann_json ALIAS oak_nlohmann_json)

set(OAK_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "googletest's sources (Debian package googletest)")
if(NOT EXISTS ${OAK_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "googletest's sources are missing in ${OAK_GOOGLETEST_SOURCE}: run scripts/install-deps.sh")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${OAK_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# Windows' wide-character APIs throughout, Windows 7 and later.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

# The programs players download carry no symbols.
string(APPEND CMAKE_EXE_LINKER_FLAGS_RELEASE " -s")

# The resources of the Windows programs, given once every target is defined: every program gets
# the application manifest (resources/windows/oakhelm.manifest), the launcher and the headless
# front-end also a version resource with the project's version.
function(oak_windows_program_resources)
  set(generated ${CMAKE_BINARY_DIR}/windows-resources)
  set(manifest ${PROJECT_SOURCE_DIR}/resources/windows/oakhelm.manifest)
  file(WRITE ${generated}/manifest.rc.in "1 24 \"${manifest}\"\n")
  configure_file(${generated}/manifest.rc.in ${generated}/manifest.rc COPYONLY)
  set(OAK_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0")
  if(PROJECT_VERSION_PATCH)
    set(OAK_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  endif()
  foreach(program IN ITEMS "oakhelm-launcher;Oakhelm launcher" "oakhelm-update;Oakhelm update")
    list(GET program 0 OAK_PROGRAM)
    list(GET program 1 OAK_DESCRIPTION)
    if(TARGET ${OAK_PROGRAM})
      configure_file(${PROJECT_SOURCE_DIR}/resources/windows/version.rc.in
                     ${generated}/${OAK_PROGRAM}-version.rc @ONLY)
      target_sources(${OAK_PROGRAM} PRIVATE ${generated}/${OAK_PROGRAM}-version.rc)
    endif()
  endforeach()

  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(below DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${below})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        target_sources(${target} PRIVATE ${generated}/manifest.rc)
        set_source_files_properties(${generated}/manifest.rc TARGET_DIRECTORY ${target}
                                    PROPERTIES OBJECT_DEPENDS ${manifest})
      endif()
    endforeach()
  endwhile()
endfunction()
