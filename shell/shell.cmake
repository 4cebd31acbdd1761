# The executable varnholt and its tests. One library per folder of src/, each every .cpp in its
# folder, linked upwards in this order (core/tests/layers.sh holds the folders' allowed includes):
#   updater/  the release check, download, signature and replacement (no GTK)
#   assets/   the page's embedded files, their lookup and policy (assets.cmake)
#   app/      the application context and capability, fatal exits, the process, the version
#   crash/    crash reports: the signal-safe capture and the upload (no GTK)
#   gtk/      the window, tray, drag and drop, icon and the GTK main thread
#   bridge/   the page's calls: the WebKit bridge, their routing and the shell's services
#   automation/  what a test run's command line sets, its test hooks and the WebDriver session
#   main/     run(), which wires them to the core, and main()
pkg_check_modules(SHELL_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1
  ayatana-appindicator3-0.1 libnotify)
# The updater's settings. Without a key every update is refused (and no request is made): a
# release build sets the key of the pair it is signed with (Base64 of the minisign .pub text).
set(VARNHOLT_UPDATE_ENDPOINT
  "https://${VARNHOLT_UPDATE_HOST}/quillmoss/varnholt/releases/latest/download/latest.json"
  CACHE STRING "HTTPS address of the update manifest latest.json")
set(VARNHOLT_UPDATE_PUBKEY "" CACHE STRING
  "Release-signing public key: Base64 of the two-line minisign public-key text")

function(varnholt_shell_module name)
  cmake_parse_arguments(M "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/${name}/*.cpp)
  foreach(file ${M_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/src/${name}/${file})
  endforeach()
  add_library(varnholt_shell_${name} STATIC ${srcs})
  target_include_directories(varnholt_shell_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(varnholt_shell_${name} PUBLIC ${M_DEPS})
endfunction()

varnholt_shell_module(updater DEPS varnholt_core PkgConfig::SODIUM Threads::Threads)
# version.cpp is left out: each executable compiles its own (varnholt_version_source below).
varnholt_shell_module(app EXCLUDE version.cpp
  DEPS varnholt_shell_updater varnholt_core varnholt_assets Threads::Threads)
target_compile_definitions(varnholt_shell_app PRIVATE
  VARNHOLT_UPDATE_ENDPOINT="${VARNHOLT_UPDATE_ENDPOINT}"
  VARNHOLT_UPDATE_PUBKEY="${VARNHOLT_UPDATE_PUBKEY}")
varnholt_shell_module(crash DEPS varnholt_shell_app Threads::Threads)
target_compile_definitions(varnholt_shell_crash PRIVATE VARNHOLT_SENTRY_DSN="${SENTRY_DSN}")

varnholt_shell_module(gtk DEPS varnholt_shell_app varnholt_platform PkgConfig::SHELL_GTK)
varnholt_shell_module(bridge DEPS varnholt_shell_gtk varnholt_shell_updater)
varnholt_shell_module(automation DEPS varnholt_shell_bridge)
# GTK's headers trip -Wpedantic in C++ (function-pointer casts in G_CALLBACK).
foreach(lib varnholt_shell_gtk varnholt_shell_bridge varnholt_shell_automation)
  target_compile_options(${lib} PRIVATE -Wno-cast-function-type)
endforeach()

# Everything but main() and the version: what the executables and the tests link.
add_library(varnholt_shell STATIC ${CMAKE_CURRENT_SOURCE_DIR}/src/main/run.cpp)
target_link_libraries(varnholt_shell PUBLIC varnholt_shell_automation varnholt_shell_crash)
target_compile_options(varnholt_shell PRIVATE -Wno-cast-function-type)

# The version an executable reports and updates against is compiled into that executable alone
# (version.cpp), so a second build of the program as another release costs one link.
function(varnholt_version_source target version)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/app/version.cpp)
  target_compile_definitions(${target} PRIVATE VARNHOLT_VERSION="${version}")
endfunction()

add_executable(varnholt ${CMAKE_CURRENT_SOURCE_DIR}/src/main/main.cpp)
target_link_libraries(varnholt PRIVATE varnholt_shell)
varnholt_version_source(varnholt ${PROJECT_VERSION})

if(VARNHOLT_BUILD_TESTS)
  # The tests of each folder above; tests/assets/ is the asset library's own (assets.cmake).
  set(shell_test_globs)
  foreach(dir updater app crash gtk bridge automation main support)
    list(APPEND shell_test_globs ${CMAKE_CURRENT_SOURCE_DIR}/tests/${dir}/*.cpp)
  endforeach()
  file(GLOB shell_test_srcs CONFIGURE_DEPENDS ${shell_test_globs})
  if(shell_test_srcs)
    include(GoogleTest)
    add_executable(test_shell ${shell_test_srcs})
    set_property(GLOBAL APPEND PROPERTY VARNHOLT_CORE_SHELL_TESTS test_shell)
    # tests/support/ holds the shell's own helpers; the core's tests/support/ the shared ones.
    target_include_directories(test_shell PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
      ${PROJECT_SOURCE_DIR}/core/tests)
    target_link_libraries(test_shell PRIVATE varnholt_shell OpenSSL::SSL GTest::gtest_main
      GTest::gmock)
    varnholt_version_source(test_shell ${PROJECT_VERSION})
    target_compile_definitions(test_shell PRIVATE
      VARNHOLT_BINARY="$<TARGET_FILE:varnholt>")
    add_dependencies(test_shell varnholt)
    gtest_discover_tests(test_shell DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS shell TIMEOUT 300 ENVIRONMENT "VARNHOLT_TEST=1")
  endif()

  # The "next release" the end-to-end update installs: this program, reporting the next patch
  # version. Never installed or shipped.
  math(EXPR next_patch "${PROJECT_VERSION_PATCH} + 1")
  add_executable(varnholt-next-release ${CMAKE_CURRENT_SOURCE_DIR}/src/main/main.cpp)
  target_link_libraries(varnholt-next-release PRIVATE varnholt_shell)
  varnholt_version_source(varnholt-next-release
    "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${next_patch}")
endif()
