# The executable varnholt and its tests. Plain logic (tray model, permissions, crash reports,
# application context) lives in varnholt_shell_base, free of GTK; the window, tray, bridge and
# services in varnholt_shell_gtk.
pkg_check_modules(SHELL_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1
  ayatana-appindicator3-0.1 libnotify)

set(SENTRY_DSN "" CACHE STRING
  "Crash-report endpoint built into varnholt (the SENTRY_DSN variable overrides it)")
# The updater's settings. Without a key every update is refused (and no request is made): a
# release build sets the key of the pair it is signed with (Base64 of the minisign .pub text).
set(VARNHOLT_UPDATE_ENDPOINT
  "https://${VARNHOLT_UPDATE_HOST}/quillmoss/varnholt/releases/latest/download/latest.json"
  CACHE STRING "HTTPS address of the update manifest latest.json")
set(VARNHOLT_UPDATE_PUBKEY "" CACHE STRING
  "Release-signing public key: Base64 of the two-line minisign public-key text")

file(GLOB shell_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
list(FILTER shell_srcs EXCLUDE REGEX "/(main|assets|version)\\.cpp$")
set(shell_gtk_srcs ${shell_srcs})
list(FILTER shell_gtk_srcs INCLUDE REGEX "/gtk_[^/]*\\.cpp$")
list(FILTER shell_srcs EXCLUDE REGEX "/gtk_[^/]*\\.cpp$")

add_library(varnholt_shell_base STATIC ${shell_srcs})
target_include_directories(varnholt_shell_base PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(varnholt_shell_base PUBLIC varnholt_core varnholt_assets CURL::libcurl
  PkgConfig::SODIUM Threads::Threads)
target_compile_definitions(varnholt_shell_base PRIVATE
  VARNHOLT_SENTRY_DSN="${SENTRY_DSN}"
  VARNHOLT_UPDATE_ENDPOINT="${VARNHOLT_UPDATE_ENDPOINT}"
  VARNHOLT_UPDATE_PUBKEY="${VARNHOLT_UPDATE_PUBKEY}")

add_library(varnholt_shell_gtk STATIC ${shell_gtk_srcs})
target_link_libraries(varnholt_shell_gtk PUBLIC varnholt_shell_base PkgConfig::SHELL_GTK)
# GTK's headers trip -Wpedantic in C++ (function-pointer casts in G_CALLBACK).
target_compile_options(varnholt_shell_gtk PRIVATE -Wno-cast-function-type)

# The version an executable reports and updates against is compiled into that executable alone
# (version.cpp), so a second build of the program as another release costs one link.
function(varnholt_version_source target version)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/version.cpp)
  target_compile_definitions(${target} PRIVATE VARNHOLT_VERSION="${version}")
endfunction()

add_executable(varnholt ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(varnholt PRIVATE varnholt_shell_gtk)
varnholt_version_source(varnholt ${PROJECT_VERSION})

if(VARNHOLT_BUILD_TESTS)
  file(GLOB shell_test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  list(FILTER shell_test_srcs EXCLUDE REGEX "/assets_test\\.cpp$")
  if(shell_test_srcs)
    include(GoogleTest)
    add_executable(test_shell ${shell_test_srcs})
    target_link_libraries(test_shell PRIVATE varnholt_shell_gtk OpenSSL::SSL GTest::gtest_main
      GTest::gmock)
    varnholt_version_source(test_shell ${PROJECT_VERSION})
    target_compile_definitions(test_shell PRIVATE
      VARNHOLT_BINARY="$<TARGET_FILE:varnholt>")
    add_dependencies(test_shell varnholt)
    gtest_discover_tests(test_shell DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 ENVIRONMENT "VARNHOLT_TEST=1")
  endif()

  # The "next release" the end-to-end update installs: this program, reporting the next patch
  # version. Never installed or shipped.
  math(EXPR next_patch "${PROJECT_VERSION_PATCH} + 1")
  add_executable(varnholt-next-release ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp)
  target_link_libraries(varnholt-next-release PRIVATE varnholt_shell_gtk)
  varnholt_version_source(varnholt-next-release
    "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${next_patch}")
endif()
