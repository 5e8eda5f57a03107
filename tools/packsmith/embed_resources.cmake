# oak_embed_default_resources(<target>): after <target> is linked, stamps the default settings
# record and message tables into its output with the freshly built packsmith.
#
# Kept apart from tools/packsmith/CMakeLists.txt so that a directory processed before tools/ can
# include this file and call the function: add_custom_command(TARGET ... POST_BUILD) must be
# called from the directory that creates the target. The packsmith target itself may be defined
# later; it is resolved when the build system is generated.
include_guard(GLOBAL)

set(OAK_DEFAULT_UPDATE_URL "http://127.0.0.1:8570/" CACHE STRING
    "Update server address stamped into the built launchers (must end with /)")
set(OAK_DEFAULT_GAME_PATH "system\\l2.exe" CACHE STRING
    "Game executable relative to the launcher's folder, backslash between folders")
set(OAK_DEFAULT_SHORTCUT_NAME "Lineage 2 Oakhelm" CACHE STRING
    "Desktop shortcut name stamped into the built launchers")
set(OAK_DEFAULT_SKIP_SHORTCUT "0" CACHE STRING "1: the built launchers write no desktop shortcut")
set(OAK_DEFAULT_BACKUP "0" CACHE STRING "1: the built launchers empty the folder backup/ before a deep check")
get_filename_component(_oak_messages "${CMAKE_CURRENT_LIST_DIR}/../../resources/messages.txt" ABSOLUTE)
set(OAK_DEFAULT_MESSAGES "${_oak_messages}" CACHE FILEPATH
    "Messages file stamped into the built launchers")

# A cross build cannot run the packsmith it builds: it names one built for this machine.
set(OAK_PACKSMITH "" CACHE FILEPATH "packsmith built for the build machine (cross builds)")

function(oak_embed_default_resources target)
  if(OAK_PACKSMITH)
    set(packsmith ${OAK_PACKSMITH})
  else()
    set(packsmith packsmith)
    add_dependencies(${target} packsmith)
  endif()
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${packsmith} settings $<TARGET_FILE:${target}>
            --url ${OAK_DEFAULT_UPDATE_URL}
            --game-path ${OAK_DEFAULT_GAME_PATH}
            --shortcut ${OAK_DEFAULT_SHORTCUT_NAME}
            --skip-shortcut ${OAK_DEFAULT_SKIP_SHORTCUT}
            --backup ${OAK_DEFAULT_BACKUP}
    COMMAND ${packsmith} strings $<TARGET_FILE:${target}> ${OAK_DEFAULT_MESSAGES}
    COMMENT "Stamping the default settings and message tables into ${target}"
    VERBATIM)
  # A changed messages file relinks the target, which runs the stamping again.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${OAK_DEFAULT_MESSAGES})
endfunction()

# The launcher with its window also carries the display font, the image pack and the layout.
# The skin is painted by this build (tools/skingen, target oak_default_skin).
set(OAK_DEFAULT_FONT "/usr/share/fonts/opentype/ebgaramond/EBGaramond12-Regular.otf" CACHE FILEPATH
    "Font stamped into the built launcher under the name entry 0 of the message tables gives")
set(OAK_DEFAULT_FONT_NAME "EBGaramond" CACHE STRING "Resource name of the font")
get_filename_component(_oak_layout "${CMAKE_CURRENT_LIST_DIR}/../../resources/layout.json" ABSOLUTE)
set(OAK_DEFAULT_LAYOUT "${_oak_layout}" CACHE FILEPATH "Layout stamped into the built launcher")

function(oak_embed_launcher_resources target)
  oak_embed_default_resources(${target})
  add_dependencies(${target} oak_default_skin)
  set(skin ${CMAKE_BINARY_DIR}/skin)
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND packsmith font $<TARGET_FILE:${target}> ${OAK_DEFAULT_FONT} --name ${OAK_DEFAULT_FONT_NAME}
    COMMAND packsmith pack $<TARGET_FILE:${target}> ${skin}/pack
    COMMAND packsmith layout $<TARGET_FILE:${target}> ${OAK_DEFAULT_LAYOUT} ${skin}/layout
    COMMAND packsmith icon $<TARGET_FILE:${target}> ${skin}/icon.png
    COMMENT "Stamping the font, the default skin, the layout and the icon into ${target}"
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${OAK_DEFAULT_LAYOUT})
endfunction()
