# The shop on the headless backend: pre-sale rows and order page, the package filter, the payment
# code's picture, renewal rows and their tick, and the countdown's step and wake-ups.
if(EXISTS ${CMAKE_SOURCE_DIR}/app/shop/CMakeLists.txt)
  pkg_check_modules(BENCH_SHOP_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  sdk_bench(bench_shop SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_shop.cpp LIBS phonedesk_shop PkgConfig::BENCH_SHOP_GLIB)
  target_compile_definitions(bench_shop PRIVATE UI_BENCH_RES="${CMAKE_SOURCE_DIR}/res/")
endif()
