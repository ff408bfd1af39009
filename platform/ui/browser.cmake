# The browser control (nim_comp::CefControl / CefNativeControl) and the engine's manager
# (nim_comp::CefManager) on WebKitGTK: a library of its own, so only programs that show web pages
# load WebKit.
pkg_check_modules(UI_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

sdk_library(ui_browser
  SOURCES
    src/browser/cef_manager.cpp
    src/browser/cef_control.cpp
    src/platform/browser_webkit.cpp
  PUBLIC_LIBS ui
  PRIVATE_LIBS PkgConfig::UI_WEBKIT PkgConfig::UI_GTK PkgConfig::UI_GLIB)
target_include_directories(ui_browser PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/ui)

if(BUILD_TESTS AND TARGET simsvc)
  # WebKit and GTK are not built for ThreadSanitizer: AddressSanitizer only (label gui).
  sdk_test(test_ui_browser SOURCES tests/test_browser.cpp
    LIBS ui_browser ui simsvc PkgConfig::UI_GLIB PkgConfig::UI_DRAW PkgConfig::UI_XML PkgConfig::UI_WEBKIT
         PkgConfig::UI_GTK LABELS gui TIMEOUT 180)
  target_compile_definitions(test_ui_browser PRIVATE ${UI_TEST_DEFS})
endif()
